/*
 * Fills TestPrograms from TestProgramFiles, with each file going to the row of the same index.
 */
#include "workdir/test_program_files.h"

#include <cstring>
#include <string>

#include "platform/files.h"
#include "workdir/image_file.h"
#include "workdir/test_programs.h"

void LoadTestPrograms()
{
    // Zeroing first leaves 0 after a short file's bytes.
    std::memset(TestPrograms, 0, sizeof TestPrograms);
    for (int i = 0; i < kTestProgramCount; i++) {
        const TTestProgramFile& file = TestProgramFiles[i];
        ReadImageFile(WorkPath(std::string(file.Folder) + file.FileName), TestPrograms[i], kTestProgramSize);
    }
}
