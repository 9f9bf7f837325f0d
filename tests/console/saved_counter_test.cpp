// The serial counter on the disk: its lock is a file of the working directory that only the
// operator (or the station's group, where the operators share the folder) can open, so no
// other user of the machine can hold a run up by locking what they may read; while another
// process holds it the message names that process. An option.cfg that is rejected or linked to
// another file is never written over: the programs say which file and why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_lock.h"
#include "platform/file_open.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/locked_folder.h"
#include "platform/runtime_folder.h"
#include "platform/user_names.h"
#include "records/option_settings.h"
#include "records/rejected_options.h"
#include "records/saved_serial_counter.h"
#include "tests/support/handed_lock.h"
#include "tests/support/planted_files.h"
#include "tests/support/work_dir.h"

namespace {

using Image = std::vector<uint8_t>;

// Another user of the machine, and a group that is not this process's.
constexpr uid_t kOtherUser = 4242;
constexpr uid_t kOperator = 4246;
constexpr gid_t kStationGroup = 4250;

Image SettingsImage(uint32_t counter)
{
    TOptionSettings s;
    uint32_t ignored = 0;
    OptionsFromImage("Tavo", nullptr, 0, s, ignored);
    s.SerialMode = 1;
    s.SerialCounter = counter;
    uint8_t image[kOptionSettingsSize];
    SettingsToBytes(s, image);
    return Image(image, image + sizeof image);
}

Image FileBytes(const std::string& path) { return ReadFileBytes(path, kMaxDataFileBytes); }

// Runs `call` in a forked child that holds on until the object goes; answers what the child
// said once it was ready.
class Child {
public:
    explicit Child(const std::function<std::string()>& call)
    {
        int said[2];
        if (::pipe2(said, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(said[0]);
            const std::string answer = call();
            (void)!::write(said[1], answer.data(), answer.size());
            ::close(said[1]);
            for (;;)
                ::pause();
        }
        ::close(said[1]);
        char buf[512];
        const ssize_t n = pid_ > 0 ? ::read(said[0], buf, sizeof buf) : -1;
        ::close(said[0]);
        answer_ = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "<no answer>";
    }
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    const std::string& Answer() const { return answer_; }

private:
    pid_t pid_ = -1;
    std::string answer_;
};

class SavedCounter : public testing::Test {
protected:
    void SetUp() override
    {
        // A held lock is reported at once: the test never waits for it.
        SetCounterLockWait(0);
        platform::SetMachineRuntimeGroup(kStationGroup);
        dir = std::filesystem::current_path().string();
        lockFile = dir + "/" + kCounterLockFile;
    }
    void TearDown() override
    {
        SetCounterLockWait(platform::TLockedFolder::DefaultWaitMs);
        platform::SetMachineRuntimeGroup(-1);
    }
    // What taking one number says: the number, or the error's text.
    static std::string Take()
    {
        uint32_t counter = 0;
        TOptionSettings s;
        uint32_t ignored = 0;
        OptionsFromImage("Tavo", nullptr, 0, s, ignored);
        try {
            return std::to_string(TakeSavedSerialNumbers(1, counter, s, false));
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    // What the exit's write says: "saved", or the error's text.
    static std::string Save()
    {
        uint32_t counter = 7;
        TOptionSettings s;
        uint32_t ignored = 0;
        OptionsFromImage("Tavo", nullptr, 0, s, ignored);
        try {
            WriteOptionsKeepingCounter(s, counter, false, false);
            return "saved";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    testsupport::ScopedWorkDir work;
    std::string dir, lockFile;
};

// The lock file is the operator's alone (0600), and a lock another user takes on the working
// directory, which they may read, holds nothing up (it held START and produce for 10 s, then
// failed them). As root the other user is one, and cannot even open the lock file.
TEST_F(SavedCounter, NoOtherUserCanHoldTheCounterUp)
{
    work.Write("option.cfg", SettingsImage(0x10));
    ASSERT_EQ(Take(), "16");
    struct stat st{};
    ASSERT_EQ(::lstat(lockFile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const std::string lockPath = lockFile;
    const std::string folder = dir;
    Child other([&] {
        if (!testsupport::AsStationUser())
            return std::string("<cannot become another user>");
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || ::flock(fd, LOCK_SH | LOCK_NB) != 0)
            return std::string("<cannot lock the folder>");
        const int lock = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW);
        return std::string(lock >= 0 ? "opened the lock file" : std::strerror(errno));
    });
    EXPECT_EQ(other.Answer(), ::geteuid() == 0 ? "Permission denied" : "opened the lock file");
    EXPECT_EQ(Take(), "17");
    EXPECT_EQ(Save(), "saved");
}

// While another process holds the counter's lock (here a program that inherited it from a
// process that has ended), the message says the lock file is held and by which process of
// which user, not that a file cannot be opened; option.cfg stays as it was.
TEST_F(SavedCounter, WhileTheLockIsHeldTheMessageNamesTheHolder)
{
    work.Write("option.cfg", SettingsImage(0x10));
    ASSERT_EQ(Take(), "16");
    const Image before = FileBytes("option.cfg");
    testsupport::HandedOnLock other(lockFile);
    ASSERT_GT(other.Heir(), 0);
    const std::string held = "The lock file " + lockFile + " is held by process " + std::to_string(other.Heir()) +
                             " (sleep) of user " + platform::EffectiveUserName() + " (waited ";
    for (const std::string& said : {Take(), Save()}) {
        EXPECT_EQ(said.rfind(held, 0), 0u) << said;
        EXPECT_EQ(said.find("Cannot open"), std::string::npos) << said;
    }
    EXPECT_EQ(FileBytes("option.cfg"), before);
}

// A lock file that another user could open, or that is no file of its own, is refused by its
// name and why; option.cfg and whatever a link points to stay as they were.
TEST_F(SavedCounter, ALockFileOthersCouldOpenIsRefusedByName)
{
    work.Write("option.cfg", SettingsImage(0x10));
    const Image before = FileBytes("option.cfg");
    const std::string victim = dir + "/victim";
    struct Case {
        const char* What;
        std::function<void()> Make;
        std::string Why;
        bool NeedsRoot;
    };
    const auto file = [this](mode_t mode, uid_t owner) {
        return [this, mode, owner] {
            const int fd = ::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::fchmod(fd, mode), 0);
            ASSERT_EQ(::fchown(fd, owner, static_cast<gid_t>(-1)), 0);
            ::close(fd);
        };
    };
    const std::string me = platform::EffectiveUserName();
    const std::string myGroup = platform::GroupName(::getegid());
    const Case cases[] = {
        {"a symbolic link", [&] { testsupport::Plant(testsupport::Planted::SymbolicLink, lockFile, victim); },
         "a symbolic link", false},
        {"a link to nothing", [&] { testsupport::Plant(testsupport::Planted::DanglingLink, lockFile, victim); },
         "a symbolic link", false},
        {"a FIFO", [&] { testsupport::Plant(testsupport::Planted::Fifo, lockFile, victim); }, "a FIFO", false},
        {"a hard link", [&] { testsupport::Plant(testsupport::Planted::HardLink, lockFile, victim); },
         "a file with another hard link", false},
        {"open to others", file(0644, ::geteuid()), "open to other users (mode 644)", false},
        {"open to a group not the station's", file(0640, ::geteuid()),
         "open to the group " + myGroup + " (mode 640)", false},
        {"another user's", file(0600, kOtherUser), "belongs to user 4242: remove it, and the next run makes it anew",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        if (c.NeedsRoot && ::geteuid() != 0)
            continue;
        std::filesystem::remove(lockFile);
        std::filesystem::remove(victim);
        c.Make();
        const std::string refused = "Cannot open file " + lockFile + " (" + c.Why + ")";
        // The check before any command says it already.
        try {
            CheckOptionsFileWritable();
            ADD_FAILURE() << "the check passed a refused lock file";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), refused);
        }
        EXPECT_EQ(Take(), refused);
        EXPECT_EQ(Save(), refused);
        EXPECT_EQ(FileBytes("option.cfg"), before);
        if (std::filesystem::exists(victim)) {
            EXPECT_TRUE(testsupport::VictimUntouched(victim));
        }
    }
}

// A working directory the station's operators share (the station's group, which may write it)
// takes a lock file of the group's, 0660, which every member locks; a folder of another group
// keeps the lock file the operator's alone.
TEST_F(SavedCounter, AFolderOfTheStationsGroupSharesTheLockWithTheGroup)
{
    platform::SetMachineRuntimeGroup(::getegid());
    ASSERT_EQ(::chmod(dir.c_str(), 0770), 0);
    work.Write("option.cfg", SettingsImage(0x10));
    ASSERT_EQ(Take(), "16");
    struct stat st{};
    ASSERT_EQ(::lstat(lockFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, ::getegid());
    if (::geteuid() == 0) {
        // Another member made it: locked all the same.
        ASSERT_EQ(::chown(lockFile.c_str(), kOperator, ::getegid()), 0);
        EXPECT_EQ(Take(), "17");
    }
    // The folder is no longer the group's to write: a file open to the group is refused.
    ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);
    EXPECT_EQ(Take().rfind("Cannot open file " + lockFile + " (", 0), 0u);
}

// Becomes an operator of the station's group: its own user and group, the station's group
// besides, and the umask most systems give (022). False where it cannot.
bool AsOperator(uid_t user)
{
    const gid_t groups[] = {kStationGroup};
    ::umask(022);
    return ::setgroups(1, groups) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0;
}

// The rights and group of a file of the working directory: "664 4250", or "missing".
std::string RightsOf(const std::string& path)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0)
        return "missing";
    char text[32];
    std::snprintf(text, sizeof text, "%o %u", static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_gid));
    return text;
}

// A working directory the station's group shares (group mastrel, which may write it, with and
// without the setgid bit), two operators of the group with the umask 022 taking turns: each
// takes the next number, saves at its exit, appends to the per-port log the other made and locks
// a simulated device's lock file the other made, as START, produce, OPTION's OK and the exit do.
// option.cfg, the log and the lock files are the group's (0664, 0664, 0660, 0660). Before,
// option.cfg and the logs were made 0644, a device's lock file 0600: after the first
// operator's run every run of the second was refused ("Cannot create file option.cfg
// (Permission denied): the serial counter cannot be saved"). A lock file another user keeps to
// itself names its owner and the mend (it said only "(Permission denied)").
TEST_F(SavedCounter, AFolderOfTheStationsGroupServesEveryOperatorInTurn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the two operators are this test's processes made other users with setuid";
    constexpr uid_t kSecondOperator = 4247;
    const std::string log = dir + "/QM417_LOG_0.txt";
    const std::string cfg = dir + "/option.cfg";
    const std::string nodeLock = dir + "/node.lock";
    for (mode_t folderMode : {02775, 0775}) {
        SCOPED_TRACE(folderMode == 02775 ? "setgid folder" : "folder without setgid");
        for (const std::string& name : {cfg, log, lockFile, nodeLock})
            std::filesystem::remove(name);
        ASSERT_EQ(::chown(dir.c_str(), 0, kStationGroup), 0);
        ASSERT_EQ(::chmod(dir.c_str(), folderMode), 0);
        const auto turn = [&](uid_t user) {
            Child op([&] {
                if (!AsOperator(user))
                    return std::string("<cannot become an operator>");
                std::string said;
                try {
                    CheckOptionsFileWritable();
                    said = "writable";
                } catch (const std::exception& e) {
                    said = e.what();
                }
                said += " | " + Take();
                said += " | " + Save() + " | ";
                try {
                    platform::TWrittenFile out(log, platform::WriteOpen::Append);
                    said += out.Write("line of " + std::to_string(user) + "\n") ? "logged" : "not logged";
                } catch (const std::exception& e) {
                    said += e.what();
                }
                // A simulated device's lock file, made where missing by the first run on it.
                const platform::DeviceLockResult device =
                    platform::TakeDeviceLock({{nodeLock, O_RDWR | O_CREAT | O_NOFOLLOW}}, platform::DeviceLockMode::Exclusive);
                said += device.Hold ? " | device" : " | no device (" + std::string(std::strerror(device.Error)) + ")";
                return said;
            });
            return op.Answer();
        };
        // The first takes 0 from a folder without option.cfg; Save() writes its counter of 7,
        // never one the file holds further on.
        EXPECT_EQ(turn(kOperator), "writable | 0 | saved | logged | device");
        EXPECT_EQ(turn(kSecondOperator), "writable | 7 | saved | logged | device");
        EXPECT_EQ(turn(kOperator), "writable | 8 | saved | logged | device");
        const std::string group = " " + std::to_string(kStationGroup);
        EXPECT_EQ(RightsOf(cfg), "664" + group);
        EXPECT_EQ(RightsOf(log), "664" + group);
        EXPECT_EQ(RightsOf(lockFile), "660" + group);
        EXPECT_EQ(RightsOf(nodeLock), "660" + group);
        EXPECT_EQ(testsupport::FileText(log), "line of 4246\nline of 4247\nline of 4246\n");
    }

    // A folder the operators do not share in the station's group: the second operator meets the
    // first's lock file, kept to its owner, and is told whose it is and what to do.
    ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    for (const std::string& name : {cfg, log, lockFile})
        std::filesystem::remove(name);
    Child first([&] { return AsOperator(kOperator) ? Take() : std::string("<cannot become an operator>"); });
    ASSERT_EQ(first.Answer(), "0");
    Child second([&] { return AsOperator(kSecondOperator) ? Take() : std::string("<cannot become an operator>"); });
    EXPECT_EQ(second.Answer(), "Cannot open file " + lockFile +
                                   " (belongs to user 4246: remove it, and the next run makes it anew)");
}

// A damaged option.cfg (a size word, a signature, cut short, bytes of something else) is never
// written over by the writes of START, produce, OPTION or the exit: they refuse with the file's
// name and why, and its bytes stay. The station keeps such a file under another name, never over
// one kept before.
TEST_F(SavedCounter, ARejectedOptionsFileIsNeverWrittenOver)
{
    Image wrongSize = SettingsImage(500);
    wrongSize[0] = 0x40;   // 8000
    wrongSize[1] = 0x1F;
    Image noSignature = SettingsImage(500);
    noSignature[576] = noSignature[577] = 0;
    const Image whole = SettingsImage(500);
    const Image cut(whole.begin(), whole.begin() + 4000);
    Image noise(kOptionSettingsSize);
    std::mt19937 rng(49);
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>(rng());
    noise[0] = 0x11;   // a size word that is certainly wrong
    struct Case {
        const char* What;
        Image File;
        std::string Why;
    };
    const Case cases[] = {
        {"size word 8000", wrongSize, "its size word is 8000, not 8636"},
        {"signature 00 00", noSignature, "its bytes 576 and 577 are 00 00, not 55 AA"},
        {"cut to 4000 bytes", cut, "it holds 4000 bytes, fewer than the record's 8636"},
        {"random bytes", noise, "its size word is " + std::to_string(noise[0] | noise[1] << 8 | noise[2] << 16 |
                                                                     static_cast<uint32_t>(noise[3]) << 24) +
                                    ", not 8636"},
    };
    std::vector<std::string> kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        work.Write("option.cfg", c.File);
        const std::string text = "The settings file " + dir + "/option.cfg is rejected: " + c.Why;
        EXPECT_EQ(Take(), text + "; it is kept as it is and not written over");
        EXPECT_EQ(Save(), text + "; it is kept as it is and not written over");
        EXPECT_EQ(FileBytes("option.cfg"), c.File);
        TOptionSettings s;
        uint32_t counter = 0;
        const TOptionsLoad load = LoadOptions("Tavo", s, counter);
        ASSERT_TRUE(load.Rejected);
        EXPECT_EQ(RejectedOptionsText(load.Why), text);
        const std::string name = kept.empty() ? "option.cfg.rejected" : "option.cfg.rejected." + std::to_string(kept.size());
        EXPECT_EQ(KeepRejectedOptions(load.Why), text + ".\nIt is kept as " + dir + "/" + name +
                                                      ". The default settings apply, and the serial counter restarts "
                                                      "at Start Value.");
        EXPECT_FALSE(NameTaken("option.cfg"));
        kept.push_back(name);
        for (size_t i = 0; i < kept.size(); i++)
            EXPECT_EQ(FileBytes(kept[i]), cases[i].File) << kept[i];
    }
    // With the file kept, the defaults are written as the exit writes them.
    EXPECT_EQ(Save(), "saved");
}

// Two working directories whose option.cfg is one file (a symbolic or a hard link): neither
// reads, takes a number from or writes over it; each says which file and why, and the shared
// file keeps its counter. Before, both took the number it held and replaced the link.
TEST_F(SavedCounter, ALinkedOptionsFileIsRefusedByName)
{
    const std::string shared = dir + "/shared.cfg";
    const Image image = SettingsImage(100);
    for (testsupport::Planted how : {testsupport::Planted::SymbolicLink, testsupport::Planted::HardLink}) {
        const char* why = how == testsupport::Planted::SymbolicLink ? "a symbolic link" : "a file with another hard link";
        SCOPED_TRACE(why);
        std::filesystem::remove("option.cfg");
        work.Write("shared.cfg", image);
        ASSERT_EQ(how == testsupport::Planted::SymbolicLink ? ::symlink(shared.c_str(), "option.cfg")
                                                            : ::link(shared.c_str(), "option.cfg"),
                  0);
        EXPECT_EQ(Take(), std::string("Cannot create file option.cfg (") + why + ")");
        EXPECT_EQ(Save(), std::string("Cannot create file option.cfg (") + why + ")");
        TOptionSettings s;
        uint32_t counter = 0;
        try {
            LoadOptions("Tavo", s, counter);
            ADD_FAILURE() << "loaded through the link";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Cannot open file option.cfg (") + why + ")");
        }
        try {
            CheckOptionsFileWritable();
            ADD_FAILURE() << "a linked option.cfg passed the check";
        } catch (const EFileRefused& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Cannot create file option.cfg (") + why + ")");
        }
        EXPECT_EQ(FileBytes(shared), image);
        struct stat st{};
        ASSERT_EQ(::lstat("option.cfg", &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), how == testsupport::Planted::SymbolicLink);
    }
}

// Whatever else than a file of its own holds option.cfg's name (a link, also to nothing or to a
// FIFO, a FIFO, a folder) is never read for a number and never written over, by START's take
// nor by the writes after OPTION and at the exit: each refuses with the name and why, and the
// name keeps what it held. Before, the writes after OPTION and at the exit replaced a FIFO
// without a word. A folder is refused by the write itself, with the system's reason.
TEST_F(SavedCounter, WhatIsNoFileOfItsOwnUnderTheNameIsNeverWrittenOver)
{
    const std::string victim = dir + "/victim";
    for (const testsupport::PlantCase& plant : testsupport::WritePlants()) {
        SCOPED_TRACE(plant.Name);
        std::filesystem::remove_all("option.cfg");
        std::filesystem::remove(victim);
        testsupport::Plant(plant.What, dir + "/option.cfg", victim);
        struct stat before{};
        ASSERT_EQ(::lstat("option.cfg", &before), 0);
        const std::string refused = plant.What == testsupport::Planted::Folder
                                        ? "Stream write error option.cfg (Is a directory)"
                                        : std::string("Cannot create file option.cfg (") + plant.Reason + ")";
        EXPECT_EQ(Take(), refused);
        EXPECT_EQ(Save(), refused);
        struct stat after{};
        ASSERT_EQ(::lstat("option.cfg", &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ((after.st_mode & S_IFMT), (before.st_mode & S_IFMT));
        EXPECT_TRUE(testsupport::VictimUntouched(victim));
    }
}

// A refused lock file's mend is to remove it. A program that was waiting on the removed file
// when its holder let go takes the lock on the file the name holds then, made anew: it never
// holds a lock that the next program, which makes the file again, does not see (two would take
// numbers at once).
TEST_F(SavedCounter, ALockFileRemovedWhileAProgramWaitsIsNotLockedTwice)
{
    const std::string name = kCounterLockFile;
    platform::TLockedFolder first;
    first.Take(dir, name);
    // How many descriptors of this process have the lock file open.
    const auto openings = [this] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(entry.path(), ec).string().rfind(lockFile, 0) == 0)
                n++;
        }
        return n;
    };
    const int before = openings();
    platform::TLockedFolder waiter;
    std::string said = "locked";
    std::thread waiting([&] {
        try {
            waiter.Take(dir, name, 60000);
        } catch (const std::exception& e) {
            said = e.what();
        }
    });
    // Once the waiter has the file open, it is removed and its holder lets go.
    for (int i = 0; i < 10000000 && openings() == before; i++)
        std::this_thread::yield();
    ASSERT_EQ(::unlink(lockFile.c_str()), 0);
    first.Release();
    waiting.join();
    ASSERT_EQ(said, "locked");
    // The waiter holds the lock of the file under the name: another program is held off.
    platform::TLockedFolder next;
    try {
        next.Take(dir, name, 0);
        ADD_FAILURE() << "a second program took the lock the waiter holds";
    } catch (const platform::ELockHeld&) {
    }
}

} // namespace
