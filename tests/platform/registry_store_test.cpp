// The settings store trusts only a folder of the user's own, never writes through what is
// planted in it, and never lands in the working directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "platform/file_open.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "tests/support/planted_files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/work_dir.h"

namespace {

using testsupport::Planted;

const char* const kStoreText = "UsbFlags\tOld\tbinary\t01\n";

class RegistryStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = (work.Path() / "state").string();
        ::mkdir(folder_.c_str(), 0700);
        platform::SetRegistryStorePath(Store());
        platform::SetMessageSink(&messages);
    }
    void TearDown() override
    {
        platform::SetRegistryStorePath("");
        platform::SetMessageSink(nullptr);
    }
    std::string Store() const { return folder_ + "/registry"; }
    void WriteStore() const { std::ofstream(Store()) << kStoreText; }
    bool WriteValue()
    {
        platform::TRegistryKey key;
        return key.Open("UsbFlags", true) && key.WriteBinary("New", {0x01});
    }
    bool ReadOld()
    {
        platform::TRegistryKey key;
        std::vector<uint8_t> data;
        return key.Open("UsbFlags", false) && key.ReadValue("Old", data);
    }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::ScopedWorkDir work;
    platform::RecordingMessageSink messages;
    std::string folder_;
};

// A folder someone else owns or may write in is not used at all: nothing is read from it and
// nothing written, and standard error says why once.
TEST_F(RegistryStore, AFolderOfAnotherUserOrWritableByOthersIsNotUsed)
{
    struct Case {
        const char* name;
        mode_t mode;
        bool otherOwner;
        const char* why;
    };
    const Case cases[] = {
        {"foreign", 0700, true, "belongs to user 4242"},
        {"group-writable", 0770, false, "may be written by others"},
        {"world-writable", 0777, false, "may be written by others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        folder_ = (work.Path() / c.name).string();
        ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
        platform::SetRegistryStorePath(Store());
        WriteStore();
        ASSERT_TRUE(ReadOld());   // while it is private
        const auto names = Names();
        ASSERT_EQ(::chmod(folder_.c_str(), c.mode), 0);
        if (c.otherOwner && ::chown(folder_.c_str(), 4242, 4242) != 0)
            GTEST_SKIP() << "cannot give a folder to another user here (not root)";
        testing::internal::CaptureStderr();
        EXPECT_FALSE(WriteValue());
        EXPECT_FALSE(ReadOld());
        EXPECT_FALSE(WriteValue());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "The settings store is not used: its folder " + folder_ + " " + c.why + ".\n");
        EXPECT_EQ(testsupport::FileText(Store()), kStoreText);
        EXPECT_EQ(Names(), names);
    }
}

// The lock beside the store is never opened through a plant: the file behind it is untouched,
// the change is not made, and the operator is told once.
TEST_F(RegistryStore, APlantedLockIsRefusedAndTheFileBehindItUntouched)
{
    int n = 0;
    for (const testsupport::PlantCase& c : testsupport::WritePlants()) {
        SCOPED_TRACE(c.Name);
        folder_ = (work.Path() / ("store" + std::to_string(++n))).string();
        ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
        platform::SetRegistryStorePath(Store());
        WriteStore();
        messages.Clear();
        const std::string victim = (work.Path() / ("victim" + std::to_string(n))).string();
        testsupport::Plant(c.What, Store() + ".lock", victim);
        EXPECT_FALSE(WriteValue());
        EXPECT_FALSE(WriteValue());
        EXPECT_TRUE(testsupport::VictimUntouched(victim));
        EXPECT_EQ(testsupport::FileText(Store()), kStoreText);
        EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Cannot create file " + Store() + ".lock (" + c.Reason + ")"});
    }
}

// The store's own name and the names its temporary files once had: a link there is replaced
// or left alone, never written through.
TEST_F(RegistryStore, TheStoreIsNeverWrittenThroughALink)
{
    const std::string victim = (work.Path() / "victim").string();
    testsupport::Plant(Planted::SymbolicLink, Store() + ".new", victim);
    EXPECT_TRUE(WriteValue());
    EXPECT_TRUE(testsupport::VictimUntouched(victim));
    std::filesystem::remove(Store());
    std::filesystem::create_symlink(victim, Store());
    EXPECT_TRUE(WriteValue());
    EXPECT_TRUE(testsupport::VictimUntouched(victim));
    EXPECT_FALSE(std::filesystem::is_symlink(Store()));
}

// The store's folder is opened once per use and used through its descriptor. A user whose HOME
// a store run as root uses (as "sudo -E" runs it) may exchange the folder for a link to
// another folder right after the check: the lock, the load, the temporary file and the rename
// still happen in the folder that was checked, and the other folder is left alone.
TEST_F(RegistryStore, AFolderExchangedForALinkAfterItsCheckIsNotFollowed)
{
    static std::string exchangeWith;   // the link the hook exchanges the checked folder with
    WriteStore();
    const std::string elsewhere = (work.Path() / "elsewhere").string();
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    std::ofstream(elsewhere + "/registry") << "Victim\tKept\tbinary\t01\n";
    const std::string link = (work.Path() / "link").string();
    ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
    platform::TRegistryKey key;
    ASSERT_TRUE(key.Open("UsbFlags", true));

    platform::SetCheckedHook([](const std::string& path) {
        if (!exchangeWith.empty()) {
            ASSERT_EQ(::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, std::exchange(exchangeWith, "").c_str(),
                                  RENAME_EXCHANGE),
                      0);
        }
    });
    exchangeWith = link;
    EXPECT_TRUE(key.WriteBinary("New", {0x02}));
    platform::SetCheckedHook(nullptr);
    EXPECT_TRUE(exchangeWith.empty()) << "the hook did not run";

    // The store's name is a link now, and "link" the checked folder, which got the change.
    EXPECT_TRUE(std::filesystem::is_symlink(folder_));
    EXPECT_EQ(testsupport::FileText(link + "/registry"), std::string(kStoreText) + "UsbFlags\tNew\tbinary\t02\n");
    EXPECT_EQ(testsupport::FileText(elsewhere + "/registry"), "Victim\tKept\tbinary\t01\n");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(elsewhere))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"registry"});
    // And the next use refuses the link in the folder's place.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteValue());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The settings store is not used: its folder " + folder_ + " is a symbolic link.\n");
}

// Without an absolute HOME the store lies in the home folder of the user's account entry,
// never below the working directory.
TEST(RegistryStorePath, AnUnsetOrRelativeHomeNeverMeansTheWorkingDirectory)
{
    platform::SetRegistryStorePath("");
    testsupport::ScopedEnv state("XDG_STATE_HOME"), home("HOME");
    state.Set(nullptr);
    const passwd* entry = ::getpwuid(::geteuid());
    const std::string account = entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/'
                                    ? std::string(entry->pw_dir) + "/.local/state/mastrel/registry"
                                    : std::string();
    struct Case {
        const char* home;
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, account},
        {"", account},
        {".", account},
        {"relative/home", account},
        {"/home/operator", "/home/operator/.local/state/mastrel/registry"},
        {"/home/operator/", "/home/operator/.local/state/mastrel/registry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home ? c.home : "(unset)");
        home.Set(c.home);
        const std::string path = platform::RegistryStorePath();
        EXPECT_EQ(path, c.expected);
        EXPECT_TRUE(path.empty() || path[0] == '/');
    }
    state.Set("/var/state");
    EXPECT_EQ(platform::RegistryStorePath(), "/var/state/mastrel/registry");
    state.Set("relative");
    home.Set("/h");
    EXPECT_EQ(platform::RegistryStorePath(), "/h/.local/state/mastrel/registry");
}

// Run as root with a user's HOME (sudo keeps it) or XDG_STATE_HOME ("sudo -E" keeps it), the
// store is the running user's own, its home from the password database, and nothing is made in
// the other user's home: root's folders there would keep its owner's own programs from making
// ~/.local. (As another user than root, a root folder plays the other user's home.)
TEST(RegistryStorePath, AnotherUsersHomeIsPassedOverAndNothingIsMadeInIt)
{
    testsupport::ScopedWorkDir work;
    platform::SetRegistryStorePath("");
    testsupport::ScopedEnv state("XDG_STATE_HOME"), home("HOME");
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_TRUE(entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/');
    const std::string own = std::string(entry->pw_dir) + "/.local/state/mastrel/registry";
    const bool root = ::geteuid() == 0;
    const std::string carol = root ? (work.Path() / "carol").string() : std::string("/usr");
    if (root) {
        ASSERT_EQ(::mkdir(carol.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((carol + "/state").c_str(), 0755), 0);
        ASSERT_EQ(::chown((carol + "/state").c_str(), 4242, 4242), 0);
        ASSERT_EQ(::chown(carol.c_str(), 4242, 4242), 0);
    }
    state.Set(nullptr);
    home.Set(carol);
    EXPECT_EQ(platform::RegistryStorePath(), own);
    if (!root)
        return;
    state.Set(carol + "/state");
    EXPECT_EQ(platform::RegistryStorePath(), own);

    // A place below the other user's home that is not there yet (a state folder named by the
    // environment): the store's walk makes nothing in that home, and the store is not used.
    platform::TPrivateFolder folder;
    EXPECT_FALSE(folder.Open(carol + "/.local/state/mastrel", true));
    EXPECT_EQ(folder.Why(), "would be made in a folder of user 4242");
    platform::SetRegistryStorePath(carol + "/.local/state/mastrel/registry");
    testing::internal::CaptureStderr();
    platform::TRegistryKey key;
    EXPECT_FALSE(key.Open("UsbFlags", true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "The settings store is not used: its folder " + carol +
                                                          "/.local/state/mastrel would be made in a folder of "
                                                          "user 4242.\n");
    platform::SetRegistryStorePath("");
    EXPECT_FALSE(std::filesystem::exists(carol + "/.local"));
    // In a folder of its own, or root's, it is made as before.
    EXPECT_TRUE(folder.Open((work.Path() / "mine/state/mastrel").string(), true));
}

} // namespace
