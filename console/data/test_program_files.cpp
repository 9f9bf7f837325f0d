/*
 * Zeroes TestPrograms, then reads each listed test program file from the working directory into
 * its kTestProgramSize-byte slot, in table order.
 */
#include "console/data/test_program_files.h"

#include <cstring>
#include <string>

#include "console/data/image_file.h"
#include "device/test_programs.h"
#include "platform/files.h"

void LoadTestPrograms()
{
    std::memset(TestPrograms, 0, sizeof TestPrograms);
    for (int i = 0; i < kTestProgramCount; i++) {
        const TTestProgramFile& file = TestProgramFiles[i];
        ReadImageFile(WorkPath(std::string(file.Folder) + file.FileName), TestPrograms[i], kTestProgramSize);
    }
}
