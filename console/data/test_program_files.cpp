#include "console/data/test_program_files.h"

#include <cstring>
#include <string>

#include "device/test_programs.h"
#include "platform/files.h"

void LoadTestPrograms()
{
    std::memset(TestPrograms, 0, sizeof TestPrograms);
    for (int i = 0; i < kTestProgramCount; i++) {
        const TTestProgramFile& file = TestProgramFiles[i];
        std::vector<uint8_t> bytes =
            ReadFileBytes(WorkPath(std::string(file.Folder) + file.FileName), kTestProgramSize);
        std::memcpy(TestPrograms[i], bytes.data(), bytes.size());
    }
}
