// A program started in a folder that is no working directory: the missing file's own message
// first, then what the folder is and how to lay one out.
#include <gtest/gtest.h>

#include <stdexcept>

#include "console/station/work_dir_check.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "tests/support/work_dir.h"

namespace {

const char kNoWorkDir[] = "The folder F is not a working directory of Mastrel: it holds no 740flash.des. mastrel-kit "
                          "DIR lays one out in DIR (Vendor.cfg, 740flash.des, the brand icons, the test programs and "
                          "images), and DIR is then the folder to work in.";

TEST(WorkDirCheck, AFolderWithoutTheDescriptionFileIsNamedAsNone)
{
    testsupport::ScopedWorkDir work;
    EXPECT_EQ(NotWorkingDirectoryText("The folder F"), kNoWorkDir);
    // Any letter case is the station's name for it; a folder of that name is no file, and is
    // said to be one.
    work.Write("740FLASH.DES/x", "");
    EXPECT_EQ(NotWorkingDirectoryText("The folder F"),
              "The folder F is not a working directory of Mastrel: its 740FLASH.DES is a folder, not the flash "
              "description file. mastrel-kit DIR lays one out in DIR (Vendor.cfg, 740flash.des, the brand icons, "
              "the test programs and images), and DIR is then the folder to work in.");
    work.Remove("740FLASH.DES/x");
    work.Remove("740FLASH.DES");
    work.Write("740FLASH.DES", "// parts\r\n");
    EXPECT_EQ(NotWorkingDirectoryText("The folder F"), "");
}

// The exception box: the platform's message first (its place below it, where it has one),
// then the caller's line.
TEST(WorkDirCheck, TheExceptionBoxShowsTheLineBelowTheMessage)
{
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink scoped(sink);
    ShowException(EFOpenError("Tavo.ico"), kNoWorkDir);
    ShowException(platform::EPlaced<std::runtime_error>("'x' is not a valid integer value", "740flash.des, line 3"),
                  "below");
    ShowException(EFOpenError("Tavo.ico"), "");
    const std::vector<platform::MessageRequest> shown = sink.Messages();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].Kind, platform::MessageKind::Exception);
    EXPECT_EQ(shown[0].Text, "Cannot open file Tavo.ico");
    EXPECT_EQ(shown[0].Where, kNoWorkDir);
    EXPECT_EQ(shown[1].Where, "740flash.des, line 3\nbelow");
    EXPECT_EQ(shown[2].Where, "");
}

} // namespace
