/*
 * Writes `data` as data.bin into a folder beside the image, runs genisoimage over that folder and
 * reads the finished image back; the folder stays after the call.
 */
#include "tests/support/iso_maker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/fs_judges.h"
#include "tests/support/run_command.h"

namespace testsupport {

std::vector<uint8_t> MakeIsoImage(const std::string& path, const std::vector<uint8_t>& data)
{
    const std::string tree = path + ".tree";
    std::filesystem::create_directories(tree);
    {
        std::ofstream out(tree + "/data.bin", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    const CommandRun r = RunCommand(ShellQuote(ToolPath("genisoimage")) + " -quiet -J -R -V MASTRELCD -o " +
                                    ShellQuote(path) + " " + ShellQuote(tree) + " 2>&1");
    // EXPECT_EQ does not stop the test, so the image is still read; where none was made the stream
    // fails and the answer is empty.
    EXPECT_EQ(r.Code, 0) << r.Out;
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace testsupport
