// How the programs open files: readers take only regular files and never wait on a FIFO or a
// device; writers never go through a link or into anything but a regular file of its own;
// files written whole are replaced through a temporary file of their own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "platform/file_open.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "tests/support/deadline.h"
#include "tests/support/planted_files.h"
#include "tests/support/work_dir.h"

namespace {

using testsupport::Planted;

class FileOpen : public ::testing::Test {
protected:
    testsupport::ScopedWorkDir work;
};

// The message of the exception `f` raises, or "" when it raises none of that type.
template <typename E, typename F>
std::string Raised(F f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

// Every reader refuses what is not a regular file, at once and with the reason; a link to a
// regular file is read (an operator may link a preload file into place).
TEST_F(FileOpen, ReadersTakeOnlyRegularFilesAndNeverWait)
{
    std::ofstream("regular.bin") << "12345";
    std::filesystem::create_symlink("regular.bin", "linked.bin");
    ::mkfifo("fifo.bin", 0666);                           // no writer: a blocking open would wait
    std::filesystem::create_symlink("fifo.bin", "linked-fifo.bin");
    std::filesystem::create_directory("folder.bin");
    std::filesystem::create_symlink("/dev/null", "device.bin");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/socket.bin", work.Path().c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    struct Case {
        const char* name;
        const char* reason;   // "" when it is read
    };
    const Case cases[] = {
        {"regular.bin", ""},    {"linked.bin", ""},         {"fifo.bin", "a FIFO"}, {"linked-fifo.bin", "a FIFO"},
        {"folder.bin", "a folder"}, {"device.bin", "a device"}, {"socket.bin", "a socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        // What each reader raises, one line each, against one deadline: a reader that waits
        // fails here within seconds.
        const std::string refusals = testsupport::AnswerWithin([&] {
            return Raised<EFOpenError>([&] { ReadFileBytes(name, 10); }) + "\n" +
                   Raised<EFOpenError>([&] { ReadBoundedFile(name, 10); }) + "\n" +
                   Raised<EFOpenError>([&] { OpenedFileSize(name); }) + "\n" +
                   Raised<EFOpenError>([&] { platform::TReadOnlyFile file(name); });
        });
        const std::string refused = *c.reason ? "Cannot open file " + name + " (" + c.reason + ")" : "";
        EXPECT_EQ(refusals, refused + "\n" + refused + "\n" + refused + "\n" + refused);
        if (!*c.reason) {
            EXPECT_EQ(ReadFileBytes(name, 10), (std::vector<uint8_t>{'1', '2', '3', '4', '5'}));
            EXPECT_EQ(OpenedFileSize(name), 5);
            platform::TReadOnlyFile file(name);
            EXPECT_EQ(file.Size(), 5);
        }
        // FileExists answers for what is there, so callers go on to refuse it.
        EXPECT_EQ(FileExists(name), name != "folder.bin");
    }
    ::close(sock);
}

// Readers look at the kind before they open: a FIFO or a device node under a read name is
// refused without ever being opened (a device's driver acts on an open: a tape rewinds, a
// watchdog starts). inotify reports every open of the plant's inode, and none may come.
TEST_F(FileOpen, ReadersRefuseAPlantWithoutOpeningIt)
{
    ASSERT_EQ(::mkfifo("fifo.bin", 0666), 0);
    std::filesystem::create_symlink("fifo.bin", "linked-fifo.bin");
    std::vector<std::pair<std::string, std::string>> plants = {{"fifo.bin", "fifo.bin"},
                                                               {"linked-fifo.bin", "fifo.bin"}};
    // A device node of our own (the null device's numbers), where this user may make one.
    if (::mknod("null.dev", S_IFCHR | 0666, ::makedev(1, 3)) == 0)
        plants.push_back({"null.dev", "null.dev"});
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> readers = {
        {"ReadFileBytes", [](const std::string& n) { ReadFileBytes(n, 10); }},
        {"ReadBoundedFile", [](const std::string& n) { ReadBoundedFile(n, 10); }},
        {"OpenedFileSize", [](const std::string& n) { OpenedFileSize(n); }},
        {"TReadOnlyFile", [](const std::string& n) { platform::TReadOnlyFile file(n); }},
    };
    for (const auto& [name, target] : plants) {
        for (const auto& [reader, read] : readers) {
            SCOPED_TRACE(name + " " + reader);
            const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(::inotify_add_watch(watch, target.c_str(), IN_OPEN), 0);
            const std::string answer = testsupport::AnswerWithin([&] { return Raised<EFOpenError>([&] { read(name); }); });
            EXPECT_EQ(answer.rfind("Cannot open file " + name + " (", 0), 0u) << answer;
            char events[4096];
            EXPECT_EQ(::read(watch, events, sizeof events), -1) << "the plant was opened";
            ::close(watch);
        }
    }
}

// Between the look and the open the name may be given to something else: the reader opens the
// inode it looked at, never the name again, so the replacement is never reached (inotify
// reports every open of its inode, and none may come: a FIFO's writer would wake, a terminal
// master would be made) and the file looked at is read whole.
TEST_F(FileOpen, AFileReplacedBetweenTheLookAndTheOpenIsNotReached)
{
    static std::string replacement;   // what the hook renames over the file looked at
    ASSERT_EQ(::mkfifo("fifo.spare", 0666), 0);
    std::ofstream("other.spare") << "67890";
    platform::SetCheckedHook([](const std::string& path) {
        if (!replacement.empty())
            std::filesystem::rename(std::exchange(replacement, ""), path);
    });
    const std::vector<std::pair<const char*, std::function<std::string()>>> readers = {
        {"ReadFileBytes",
         [] {
             const std::vector<uint8_t> bytes = ReadFileBytes("data.bin", 10);
             return std::string(bytes.begin(), bytes.end());
         }},
        {"ReadBoundedText", [] { return ReadBoundedText("data.bin", 10); }},
        {"NoFollowAt",
         [] {
             const int fd = platform::OpenFileForReadingNoFollowAt(AT_FDCWD, "data.bin", "data.bin");
             char buf[16];
             const ssize_t n = ::read(fd, buf, sizeof buf);
             ::close(fd);
             return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
         }},
    };
    for (const char* spare : {"fifo.spare", "other.spare"}) {
        for (const auto& [reader, read] : readers) {
            SCOPED_TRACE(std::string(spare) + " " + reader);
            std::ofstream("data.bin") << "12345";
            const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(::inotify_add_watch(watch, spare, IN_OPEN), 0);
            replacement = spare;
            EXPECT_EQ(testsupport::AnswerWithin([&] {
                          std::string got;
                          try {
                              got = read();
                          } catch (const EFOpenError& e) {
                              got = e.what();
                          }
                          return got;
                      }),
                      "12345");
            char events[4096];
            EXPECT_EQ(::read(watch, events, sizeof events), -1) << "the replacement was opened";
            ::close(watch);
            // The child renamed the spare over data.bin: it goes back for the next case.
            std::filesystem::rename("data.bin", spare);
            replacement.clear();
        }
    }
    platform::SetCheckedHook(nullptr);
}

TEST_F(FileOpen, ABoundedReadRefusesALargerFileBeforeReadingIt)
{
    std::ofstream("big.des") << std::string(101, 'x');
    std::ofstream("fits.des") << std::string(100, 'y');
    EXPECT_EQ(Raised<EFOpenError>([] { ReadBoundedText("big.des", 100); }),
              "Cannot open file big.des (larger than 100 bytes)");
    EXPECT_EQ(ReadBoundedText("fits.des", 100), std::string(100, 'y'));
    EXPECT_EQ(kMaxDataFileBytes, 1 << 20);
}

// Writers: each plant is refused with its reason, and the file behind it keeps its bytes;
// append or truncate, a regular file of its own is written.
TEST_F(FileOpen, WritersRefuseEveryPlantAndLeaveTheFileBehindAlone)
{
    int n = 0;
    for (const testsupport::PlantCase& c : testsupport::WritePlants()) {
        for (platform::WriteOpen how : {platform::WriteOpen::Append, platform::WriteOpen::Truncate}) {
            SCOPED_TRACE(std::string(c.Name) + (how == platform::WriteOpen::Append ? " append" : " truncate"));
            const std::string name = "log" + std::to_string(++n) + ".txt";
            const std::string victim = "victim" + std::to_string(n);
            testsupport::Plant(c.What, name, victim);
            // Against a deadline: a writer that waits on a FIFO fails here within seconds.
            EXPECT_EQ(testsupport::AnswerWithin(
                          [&] { return Raised<EFileRefused>([&] { platform::TWrittenFile f(name, how); }); }),
                      "Cannot create file " + name + " (" + c.Reason + ")");
            EXPECT_TRUE(testsupport::VictimUntouched(victim));
        }
    }

    bool existed = true;
    {
        platform::TWrittenFile made("own.txt", platform::WriteOpen::Append, &existed);
        EXPECT_FALSE(existed);
        EXPECT_TRUE(made.Write("one\n"));
    }
    {
        platform::TWrittenFile again("own.txt", platform::WriteOpen::Append, &existed);
        EXPECT_TRUE(existed);
        EXPECT_TRUE(again.Write("two\n"));
    }
    EXPECT_EQ(testsupport::FileText("own.txt"), "one\ntwo\n");
    {
        platform::TWrittenFile emptied("own.txt", platform::WriteOpen::Truncate, &existed);
        EXPECT_TRUE(existed);
        EXPECT_TRUE(emptied.Write("three\n"));
    }
    EXPECT_EQ(testsupport::FileText("own.txt"), "three\n");
    // A folder that is not there: a file that cannot be made, not a refusal.
    try {
        platform::TWrittenFile f("missing/x.txt", platform::WriteOpen::Append);
        ADD_FAILURE() << "made a file in a missing folder";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(dynamic_cast<const EFileRefused*>(&e), nullptr);
        EXPECT_EQ(std::string(e.what()), "Cannot create file missing/x.txt (No such file or directory)");
    }
}

// A file written whole goes through a temporary file of its own: links planted under the file's
// name or under the name a temporary file once had are replaced or left alone, never followed.
TEST_F(FileOpen, ReplacingNeverWritesThroughAPlant)
{
    const uint8_t data[] = {'n', 'e', 'w'};
    for (Planted what : {Planted::SymbolicLink, Planted::HardLink, Planted::DanglingLink, Planted::Fifo,
                         Planted::LinkToFifo}) {
        const std::string name = "option" + std::to_string(static_cast<int>(what)) + ".cfg";
        const std::string victim = "victim" + std::to_string(static_cast<int>(what));
        SCOPED_TRACE(name);
        // Under the file's own name: the name now holds a regular file with the new bytes.
        testsupport::Plant(what, name, victim);
        WriteFileReplacing(name, data, sizeof data);
        EXPECT_TRUE(testsupport::VictimUntouched(victim));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(name)));
        EXPECT_EQ(testsupport::FileText(name), "new");
    }
    // Under the old fixed temporary name: left as it was.
    testsupport::Plant(Planted::SymbolicLink, "kept.cfg.new", "victim-new");
    WriteFileReplacing("kept.cfg", data, sizeof data);
    EXPECT_TRUE(testsupport::VictimUntouched("victim-new"));
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status("kept.cfg.new")));
    EXPECT_EQ(testsupport::FileText("kept.cfg"), "new");
}

// Making a file only where its name is free: whatever holds the name (a file, a folder, any
// link, a FIFO) stays exactly as it was, and no temporary file is left behind.
TEST_F(FileOpen, WritingIfAbsentLeavesWhateverHoldsTheName)
{
    const uint8_t data[] = {'k', 'i', 't'};
    for (Planted what : {Planted::SymbolicLink, Planted::HardLink, Planted::DanglingLink, Planted::Fifo,
                         Planted::Folder, Planted::LinkToFifo}) {
        const std::string name = "image" + std::to_string(static_cast<int>(what)) + ".bin";
        const std::string victim = "victim" + std::to_string(static_cast<int>(what));
        SCOPED_TRACE(name);
        testsupport::Plant(what, name, victim);
        const auto before = std::filesystem::symlink_status(name).type();
        EXPECT_FALSE(WriteFileIfAbsent(name, data, sizeof data));
        EXPECT_TRUE(testsupport::VictimUntouched(victim));
        EXPECT_EQ(std::filesystem::symlink_status(name).type(), before);
    }
    std::ofstream("operator.bin") << "maker's";
    EXPECT_FALSE(WriteFileIfAbsent("operator.bin", data, sizeof data));
    EXPECT_EQ(testsupport::FileText("operator.bin"), "maker's");

    EXPECT_TRUE(WriteFileIfAbsent("new.bin", data, sizeof data));
    EXPECT_EQ(testsupport::FileText("new.bin"), "kit");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status("new.bin")));
    for (const auto& entry : std::filesystem::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
    EXPECT_THROW(WriteFileIfAbsent("no-such-folder/new.bin", data, sizeof data), EFCreateError);
}

TEST_F(FileOpen, ARefusalIsShownOncePerFile)
{
    platform::RecordingMessageSink messages;
    platform::SetMessageSink(&messages);
    platform::ShowFileRefusalOnce("a.txt", "first a");
    platform::ShowFileRefusalOnce("a.txt", "second a");
    platform::ShowFileRefusalOnce((work.Path() / "a.txt").string(), "a by its full path");
    platform::ShowFileRefusalOnce("b.txt", "first b");
    EXPECT_EQ(messages.Texts(), (std::vector<std::string>{"first a", "first b"}));
    platform::SetMessageSink(nullptr);
}

// The folders the programs keep their own files in: this user's own, written by no one else.
// (Root may write anything; the test relies on ownership and mode bits, not on a refused write.)
TEST_F(FileOpen, APrivateFolderIsOwnedByTheUserAndWrittenByNoOneElse)
{
    struct Case {
        const char* name;
        mode_t mode;
        bool otherOwner;
        const char* why;   // "" for a private folder
    };
    const Case cases[] = {
        {"own", 0700, false, ""},
        {"readable", 0755, false, ""},
        {"group-writable", 0770, false, "may be written by others"},
        {"world-writable", 0703, false, "may be written by others"},
        {"sticky-tmp", 01777, false, "may be written by others"},
        {"foreign", 0700, true, "belongs to user 4242"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::mkdir(c.name, 0700), 0);
        ASSERT_EQ(::chmod(c.name, c.mode), 0);
        if (c.otherOwner && ::chown(c.name, 4242, 4242) != 0)
            GTEST_SKIP() << "cannot give a folder to another user here (not root)";
        std::string why;
        EXPECT_EQ(platform::IsPrivateFolder(c.name, &why), *c.why == '\0');
        EXPECT_EQ(why, c.why);
    }
    std::filesystem::create_directory_symlink("own", "link");
    std::ofstream("file") << "x";
    std::string why;
    EXPECT_FALSE(platform::IsPrivateFolder("link", &why));
    EXPECT_EQ(why, "is a symbolic link");
    EXPECT_FALSE(platform::IsPrivateFolder("file", &why));
    EXPECT_EQ(why, "is not a folder");
    EXPECT_FALSE(platform::IsPrivateFolder("none", &why));
    EXPECT_EQ(why, "is missing");
}

// A private folder is reached through no link that anyone but root and this user may change: a
// link in a folder of this user's own is followed (as a system's "/home -> var/home" is), one in
// a folder others may write in (its group included, though the folder is this user's own) or
// another user owns is not, and the folder itself is never a link. Missing folders are made
// (mode 0700) only when asked.
TEST_F(FileOpen, APrivateFolderIsReachedThroughNoLinkOthersMayChange)
{
    ASSERT_EQ(::mkdir("target", 0700), 0);
    ASSERT_EQ(::mkdir("target/store", 0700), 0);
    std::ofstream("target/file") << "x";
    for (const char* folder : {"mine", "shared", "open", "foreign"}) {
        ASSERT_EQ(::mkdir(folder, 0700), 0);
        ASSERT_EQ(::symlink("../target", (std::string(folder) + "/link").c_str()), 0);
    }
    ASSERT_EQ(::symlink("loop", "mine/loop"), 0);
    ASSERT_EQ(::chmod("shared", 0770), 0);  // this user's own, but its group may swap the link
    ASSERT_EQ(::chmod("open", 01777), 0);   // as /tmp is
    const bool foreign = ::chown("foreign", 4242, 4242) == 0;   // root may give it away
    struct Case {
        std::string path;
        const char* why;   // "" for a private folder reached
    };
    const std::vector<Case> cases = {
        {"mine/link/store", ""},
        {(work.Path() / "mine/link/store").string(), ""},
        {"mine/link/../target/store", ""},
        {"shared/link/store", "is reached through a symbolic link that others may change"},
        {"open/link/store", "is reached through a symbolic link that others may change"},
        {"mine/link", "is a symbolic link"},
        {"mine/none/store", "is missing"},
        {"mine/link/file/store", "cannot be reached (not a folder on the way)"},
        {"mine/link/file", "is not a folder"},
        {"mine/loop/store", "is reached through too many symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        platform::TPrivateFolder folder;
        EXPECT_EQ(folder.Open(c.path, false), *c.why == '\0');
        EXPECT_EQ(folder.Why(), c.why);
        EXPECT_EQ(folder.IsOpen(), *c.why == '\0');
    }
    if (foreign) {
        platform::TPrivateFolder folder;
        EXPECT_FALSE(folder.Open("foreign/link/store", false));
        EXPECT_EQ(folder.Why(), "is reached through a symbolic link that others may change");
    }
    // Made where missing, below a link of this user's own; the descriptor is the made folder's.
    platform::TPrivateFolder made;
    ASSERT_TRUE(made.Open("mine/link/made/deeper", true));
    struct stat st{};
    ASSERT_EQ(::stat("target/made/deeper", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    struct stat held{};
    ASSERT_EQ(::fstat(made.Fd(), &held), 0);
    EXPECT_EQ(held.st_ino, st.st_ino);
    EXPECT_EQ(made.PathOf("registry"), "mine/link/made/deeper/registry");
}

// A folder kept by root for a group (the station's machine-wide runtime folder, made by the
// install with mode 3770): root's, written by no one outside the group, and sticky where the
// group may write; never made, never a link. Needs root to own the folders.
TEST_F(FileOpen, AGroupFolderIsRootsAndWrittenByNoOneOutsideItsGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the folders must be root's";
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        const char* why;   // "" for a folder of group trust
    };
    const Case cases[] = {
        {"installed", 03770, 0, ""},
        {"not-group-writable", 0750, 0, ""},
        {"not-sticky", 02770, 0, "may be written by its group but is not sticky"},
        {"world-writable", 03777, 0, "may be written by others"},
        {"tmp-like", 01777, 0, "may be written by others"},
        {"an-operators", 03770, 4243, "belongs to user 4243, not to root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::mkdir(c.name, 0700), 0);
        ASSERT_EQ(::chown(c.name, c.owner, 4250), 0);
        ASSERT_EQ(::chmod(c.name, c.mode), 0);
        platform::TPrivateFolder folder;
        EXPECT_EQ(folder.Open(c.name, false, platform::TFolderTrust::Group), *c.why == '\0');
        EXPECT_EQ(folder.Why(), c.why);
        if (folder.IsOpen()) {
            EXPECT_EQ(folder.Trust(), platform::TFolderTrust::Group);
            EXPECT_EQ(folder.Group(), 4250u);
        }
        // What is root's own is still no private folder of root's when its group may write.
        EXPECT_EQ(platform::IsPrivateFolder(c.name), (c.mode & 022) == 0 && c.owner == 0) << c.name;
    }
    std::filesystem::create_directory_symlink("installed", "link");
    platform::TPrivateFolder folder;
    EXPECT_FALSE(folder.Open("link", false, platform::TFolderTrust::Group));
    EXPECT_EQ(folder.Why(), "is a symbolic link");
    // The install makes it; a program never does.
    EXPECT_FALSE(folder.Open("missing", true, platform::TFolderTrust::Group));
    EXPECT_EQ(folder.Why(), "is missing");
    EXPECT_FALSE(std::filesystem::exists("missing"));
}

// A file of the programs' own folders that may only be read (another operator's lock file) is
// read as a written file is opened: each plant is refused with a writer's reason, at once, and
// a regular file of one link is opened.
TEST_F(FileOpen, AnOwnFileReadWithoutFollowingRefusesEveryPlant)
{
    int n = 0;
    for (const testsupport::PlantCase& c : testsupport::WritePlants()) {
        SCOPED_TRACE(c.Name);
        const std::string name = "held" + std::to_string(++n) + ".lock";
        testsupport::Plant(c.What, name, "victim" + std::to_string(n));
        const auto open = [&] { ::close(platform::OpenFileForReadingNoFollowAt(AT_FDCWD, name, name)); };
        EXPECT_EQ(testsupport::AnswerWithin([&] { return Raised<EFOpenError>(open); }),
                  "Cannot open file " + name + " (" + c.Reason + ")");
    }
    std::ofstream("own.lock") << "1 2\n";
    const int fd = platform::OpenFileForReadingNoFollowAt(AT_FDCWD, "own.lock", "own.lock");
    char buf[8] = {};
    EXPECT_EQ(::read(fd, buf, sizeof buf), 4);
    ::close(fd);
    EXPECT_EQ(Raised<EFOpenError>([] { platform::OpenFileForReadingNoFollowAt(AT_FDCWD, "none.lock", "none.lock"); }),
              "Cannot open file none.lock");
}

} // namespace
