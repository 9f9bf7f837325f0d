#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "platform/file_open.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "tests/support/deadline.h"
#include "tests/support/planted_files.h"

namespace {

using Lines = std::vector<std::string>;

TEST(SplitLines, BreaksLikeTheStringList)
{
    struct Case {
        std::string text;
        Lines lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\rc", {"a", "b", "c"}},
        {"a\nb", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\n\r", {"a", ""}},          // LF then CR: the CR makes an empty line
        {"\n", {""}},
        {std::string("a\nb\0c\n", 6), {"a", "b"}}, // a NUL ends the text
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitLines(c.text), c.lines) << testing::PrintToString(c.text);
}

TEST(StationPath, TurnsBackslashesIntoSlashes)
{
    EXPECT_EQ(StationPath(".\\740A_load_module\\pr_x.bin"), "./740A_load_module/pr_x.bin");
    EXPECT_EQ(StationPath("option.cfg"), "option.cfg");
}

class FilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() /
              ("mastrel-files-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(FilesTest, ReadsBoundedAndReportsMissingFiles)
{
    std::string path = (dir / "f.bin").string();
    std::ofstream(path, std::ios::binary) << "abcdef";
    EXPECT_EQ(ReadFileBytes(path, 4), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(ReadFileText(path), "abcdef");
    EXPECT_TRUE(FileExists(path));
    EXPECT_FALSE(FileExists((dir / "none").string()));
    try {
        ReadFileBytes((dir / "none").string(), 10);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + (dir / "none").string());
    }
}

TEST_F(FilesTest, AFileThatCannotBeReadIsNeverAShortFile)
{
    // A folder opens on Linux but is no file: it cannot be opened as one.
    const std::string folder = (dir / "pr_erase.bin").string();
    std::filesystem::create_directory(folder);
    EXPECT_THROW(ReadFileBytes(folder, 512), EFOpenError);
    EXPECT_THROW(ReadFileText(folder), EFOpenError);

    // A file whose read fails (the start of this process's memory is not mapped: EIO).
    try {
        ReadFileBytes("/proc/self/mem", 512);
        FAIL() << "a failed read passed for an empty file";
    } catch (const EReadError& e) {
        EXPECT_EQ(std::string(e.what()), "Stream read error /proc/self/mem");
    }

    // An empty file is read as empty.
    const std::string empty = (dir / "empty.bin").string();
    std::ofstream(empty, std::ios::binary).close();
    EXPECT_TRUE(ReadFileBytes(empty, 512).empty());
}

TEST_F(FilesTest, ReplacingKeepsTheOldFileWhenTheNewCannotBeMade)
{
    std::string path = (dir / "option.cfg").string();
    const uint8_t first[] = {1, 2, 3};
    WriteFileReplacing(path, first, sizeof first);
    EXPECT_EQ(ReadFileBytes(path, 100), (std::vector<uint8_t>{1, 2, 3}));
    const uint8_t second[] = {9};
    WriteFileReplacing(path, second, sizeof second);
    EXPECT_EQ(ReadFileBytes(path, 100), (std::vector<uint8_t>{9}));
    // No temporary file stays behind.
    size_t names = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names += e.path().filename() != "option.cfg";
    EXPECT_EQ(names, 0u);

    // A folder that is not there cannot take the new file.
    EXPECT_THROW(WriteFileReplacing((dir / "missing" / "option.cfg").string(), first, sizeof first), EFCreateError);
    // A name that cannot be replaced by a file: the temporary file is removed again.
    std::filesystem::create_directories(dir / "folder.cfg" / "inside");
    EXPECT_THROW(WriteFileReplacing((dir / "folder.cfg").string(), first, sizeof first), EWriteError);
    names = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names += e.path().filename() != "option.cfg" && e.path().filename() != "folder.cfg";
    EXPECT_EQ(names, 0u);
    EXPECT_EQ(ReadFileBytes(path, 100), (std::vector<uint8_t>{9}));
}

// A file that cannot be made or written is said with the system's reason, by every writer: the
// operator learns what to mend (before: "Cannot create file option.cfg" and nothing more).
TEST_F(FilesTest, WhatCannotBeWrittenIsSaidWithTheSystemsReason)
{
    const uint8_t bytes[] = {1};
    using Writer = std::function<void(const std::string&)>;
    const std::pair<const char*, Writer> writers[] = {
        {"replacing", [&](const std::string& p) { WriteFileReplacing(p, bytes, sizeof bytes); }},
        {"if absent", [&](const std::string& p) { WriteFileIfAbsent(p, bytes, sizeof bytes); }},
        {"appended", [](const std::string& p) { platform::TWrittenFile f(p, platform::WriteOpen::Append); }},
    };
    auto said = [](const Writer& write, const std::string& path) {
        try {
            write(path);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("<written>");
    };
    const std::string missing = (dir / "missing" / "option.cfg").string();
    for (const auto& [name, write] : writers)
        EXPECT_EQ(said(write, missing), "Cannot create file " + missing + " (No such file or directory)") << name;
    // A name that cannot be replaced by a file.
    std::filesystem::create_directories(dir / "folder.cfg" / "inside");
    EXPECT_EQ(said(writers[0].second, (dir / "folder.cfg").string()),
              "Stream write error " + (dir / "folder.cfg").string() + " (Is a directory)");

    // A folder this user may not write (root's, for an unprivileged user).
    const std::string locked = (dir / "locked").string();
    std::filesystem::create_directory(locked);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(locked.c_str(), ::geteuid() == 0 ? 0755 : 0555), 0);
    const std::string answers = testsupport::AnswerWithin([&] {
        if (!testsupport::AsStationUser())
            return std::string("<cannot become the station's user>");
        std::string texts;
        for (const auto& [name, write] : writers)
            texts += said(write, locked + "/option.cfg") + "\n";
        return texts;
    });
    const std::string expected = "Cannot create file " + locked + "/option.cfg (Permission denied)\n";
    EXPECT_EQ(answers, expected + expected + expected);
}

// The working directory is read without regard to letter case: the exact name first, then
// the one name of that folder that matches it.
TEST_F(FilesTest, NamesAreLookedUpWithoutRegardToCase)
{
    const std::string d = dir.string();
    std::filesystem::create_directories(dir / "740a_LOAD_module");
    std::ofstream(dir / "740a_LOAD_module" / "PR_ERASE.BIN") << "x";
    std::ofstream(dir / "VENDOR.CFG") << "x";
    std::ofstream(dir / "Option.cfg") << "x";
    std::ofstream(dir / "Exact.txt") << "x";
    std::ofstream(dir / "EXACT.TXT") << "x";
    struct Case {
        std::string asked, found;
    };
    const Case cases[] = {
        {d + "/Vendor.cfg", d + "/VENDOR.CFG"},
        {d + "/option.cfg", d + "/Option.cfg"},
        {d + "/740A_load_module/pr_erase.bin", d + "/740a_LOAD_module/PR_ERASE.BIN"},
        {d + "/./740A_load_module//pr_erase.bin", d + "/./740a_LOAD_module//PR_ERASE.BIN"},
        // The exact name wins over names that differ in case only.
        {d + "/Exact.txt", d + "/Exact.txt"},
        {d + "/EXACT.TXT", d + "/EXACT.TXT"},
        // Nothing matches: the rest stays as given (a file to be made keeps its name).
        {d + "/740A_load_module/pr_write00.bin", d + "/740a_LOAD_module/pr_write00.bin"},
        {d + "/740B_load_module/pr_erase.bin", d + "/740B_load_module/pr_erase.bin"},
        {d + "/option.cf", d + "/option.cf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchPathNoCase(c.asked), c.found) << c.asked;
    // Relative to the working directory, as the station names its files.
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    EXPECT_EQ(WorkPath(".\\740A_Load_Module\\Pr_Erase.bin"), "./740a_LOAD_module/PR_ERASE.BIN");
    EXPECT_EQ(WorkPath("vendor.CFG"), "VENDOR.CFG");
    EXPECT_EQ(WorkPath("QM417_LOG_0.txt"), "QM417_LOG_0.txt");
    std::filesystem::current_path(old);
}

TEST_F(FilesTest, TwoNamesThatMatchOnlyWithoutCaseAreAnError)
{
    std::ofstream(dir / "VENDOR.CFG") << "x";
    std::ofstream(dir / "vendor.cfg") << "x";
    std::filesystem::create_directories(dir / "740C_load_module");
    std::filesystem::create_directories(dir / "740c_load_module");
    const std::string d = dir.string();
    try {
        MatchPathNoCase(d + "/Vendor.cfg");
        FAIL() << "a tie was resolved";
    } catch (const EAmbiguousFileName& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Ambiguous file name " + d + "/Vendor.cfg: " + d + "/VENDOR.CFG and " + d + "/vendor.cfg");
    }
    EXPECT_THROW(MatchPathNoCase(d + "/740C_Load_Module/pr_erase.bin"), EAmbiguousFileName);
    // An exact name is no tie.
    EXPECT_EQ(MatchPathNoCase(d + "/vendor.cfg"), d + "/vendor.cfg");
    EXPECT_EQ(MatchPathNoCase(d + "/740c_load_module/x"), d + "/740c_load_module/x");
}

TEST_F(FilesTest, OpenedFileSizeAnswersTheSizeOfAFileThatOpens)
{
    const std::filesystem::path big = dir / "big.iso";
    std::ofstream(big).close();
    std::filesystem::resize_file(big, 838860801);   // sparse: beyond any 32-bit size
    EXPECT_EQ(OpenedFileSize(big.string()), 838860801);
    std::ofstream(dir / "empty").close();
    EXPECT_EQ(OpenedFileSize((dir / "empty").string()), 0);
    EXPECT_THROW(OpenedFileSize((dir / "none").string()), EFOpenError);
    EXPECT_THROW(OpenedFileSize(dir.string()), EFOpenError);   // a folder is no file
}

TEST_F(FilesTest, TheWorkingDirectoryIsReadAndChanged)
{
    const std::string before = GetCurrentDir();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(SetCurrentDir(dir.string()));
    EXPECT_EQ(std::filesystem::path(GetCurrentDir()), std::filesystem::canonical(dir));
    EXPECT_FALSE(SetCurrentDir((dir / "none").string()));
    EXPECT_FALSE(SetCurrentDir(""));
    EXPECT_EQ(std::filesystem::path(GetCurrentDir()), std::filesystem::canonical(dir));
    ASSERT_TRUE(SetCurrentDir(before));
    EXPECT_EQ(GetCurrentDir(), before);
}

} // namespace
