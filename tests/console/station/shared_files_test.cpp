// START's shared files, the USB flag in the settings store and the data-compare program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "console/station/data_compare.h"
#include "console/station/preload_file.h"
#include "console/station/shared_files.h"
#include "console/station/usb_flag.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/support/deadline.h"
#include "tests/support/iso_maker.h"
#include "tests/support/work_dir.h"
#include "workdir/firmware_images.h"

namespace {

TEST(PreloadFile, ReadsInChunksAndNothingPastTheEnd)
{
    testsupport::ScopedWorkDir work;
    std::vector<uint8_t> bytes(5000);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<uint8_t>(i * 7);
    work.Write("data.bin", bytes);
    TPreloadFile file("data.bin");
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetSize(), 5000);
    EXPECT_EQ(file.GetFileName(), "data.bin");
    EXPECT_NE(file.GetFileDate(), -1);
    std::vector<uint8_t> back;
    uint8_t chunk[2048];
    for (int64_t offset : {0, 2048, 4096}) {
        const int32_t n = file.Read(offset, chunk, sizeof chunk);
        EXPECT_EQ(n, offset == 4096 ? 904 : 2048);
        back.insert(back.end(), chunk, chunk + n);
    }
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(file.Read(6144, chunk, sizeof chunk), 0);
    EXPECT_EQ(file.Read(5000, chunk, sizeof chunk), 0);
    EXPECT_EQ(file.Read(-1, chunk, sizeof chunk), 0);

    work.Write("empty.bin", std::vector<uint8_t>{});
    TPreloadFile empty("empty.bin");
    EXPECT_EQ(empty.GetSize(), 0);
    EXPECT_EQ(empty.Read(0, chunk, sizeof chunk), 0);
    EXPECT_THROW(TPreloadFile("missing.bin"), EFOpenError);
}

TEST(PreloadFile, ReadsOnlyTheFileAsItWasOpened)
{
    testsupport::ScopedWorkDir work;
    work.Write("data.bin", std::vector<uint8_t>(6000, 0x11));
    uint8_t chunk[2048];
    {
        // Cut after the opening: the read comes back short.
        TPreloadFile file("data.bin");
        std::filesystem::resize_file(work.Path() / "data.bin", 3000);
        EXPECT_EQ(file.GetSize(), 6000);
        EXPECT_LT(file.Read(2048, chunk, sizeof chunk), 2048);
    }
    {
        // Written over in place with the same size: nothing is read any more.
        const auto path = work.Path() / "data.bin";
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(24));
        TPreloadFile file("data.bin");
        EXPECT_EQ(file.Read(0, chunk, sizeof chunk), 2048);
        std::fstream(work.Path() / "data.bin", std::ios::in | std::ios::out | std::ios::binary).write("x", 1);
        EXPECT_EQ(file.Read(0, chunk, sizeof chunk), 0);
    }
    // 2 GiB and more (sparse): refused at the opening, naming the file and why.
    std::filesystem::resize_file(work.Path() / "data.bin", 2ll << 30);
    try {
        TPreloadFile file("data.bin");
        ADD_FAILURE() << "opened";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file data.bin (2 GB or larger)");
    }
}

TEST(SharedFiles, AtMostTenPreloadFilesAndAMissingOneEndsTheOpening)
{
    testsupport::ScopedWorkDir work;
    TOptionSettings s;
    s.PreloadCount = 12;
    for (int i = 0; i < 12; i++) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        work.Write(name, "file " + std::to_string(i));
        SetFieldText(s.PreloadNames[i], name);
    }
    OpenPreloadFiles(s);
    EXPECT_EQ(PreloadCount.load(), 10);
    for (int i = 0; i < kPreloadFileSlots; i++) {
        ASSERT_NE(PreloadFiles[i], nullptr) << i;
        EXPECT_EQ(PreloadFiles[i]->GetSize(), 6);
    }

    work.Remove("f3.txt");
    EXPECT_THROW(OpenPreloadFiles(s), EFOpenError);
    EXPECT_EQ(PreloadCount.load(), 0);   // no worker writes a partial set
    EXPECT_EQ(PreloadFiles[3], nullptr);

    s.PreloadCount = 0;
    OpenPreloadFiles(s);
    EXPECT_EQ(PreloadCount.load(), 0);
    for (ISharedFile* f : PreloadFiles)
        EXPECT_EQ(f, nullptr);

    // The ISO image only when asked, and a missing one raises.
    work.Write(LedCodeFileName(s.IdleLed, s.BusyLed), std::vector<uint8_t>(512, 0x22));
    SetFieldText(s.CdromFile, "image.iso");
    s.CdromAutorun = 0;
    OpenStartFiles(s);
    EXPECT_EQ(CdromImage, nullptr);
    s.CdromAutorun = 1;
    EXPECT_THROW(OpenStartFiles(s), EFOpenError);
    const std::vector<uint8_t> iso = testsupport::MakeIsoImage("image.iso", std::vector<uint8_t>(4096, 0x20));
    OpenStartFiles(s);
    ASSERT_NE(CdromImage, nullptr);
    EXPECT_EQ(CdromImage->GetSize(), static_cast<int64_t>(iso.size()));
    CloseSharedFiles();
    EXPECT_EQ(CdromImage, nullptr);
}

// The files past the tenth are named before the run, in list order, with why and what to do;
// ten or fewer give no word.
TEST(SharedFiles, PreloadFilesPastTheTenthAreNamedBeforeTheRun)
{
    TOptionSettings s;
    for (int i = 0; i < 40; i++)
        SetFieldText(s.PreloadNames[i], "files/f" + std::to_string(i) + ".txt");
    const std::string head = "A disk takes at most ten preload files: the first ten of the list are written, and "
                             "these are not: ";
    const std::string tail = ". Take them off the list in OPTION, or put them in place of others, to have them "
                             "written.";
    struct Case {
        uint32_t Count;
        std::string Says;
    };
    const Case cases[] = {
        {0, ""},
        {10, ""},
        {11, head + "files/f10.txt" + tail},
        {12, head + "files/f10.txt, files/f11.txt" + tail},
        // A count past the record's forty names is held to them, as the opening holds it.
        {1000, head + "files/f10.txt, files/f11.txt, files/f12.txt, files/f13.txt, files/f14.txt, files/f15.txt, "
                      "files/f16.txt, files/f17.txt, files/f18.txt, files/f19.txt, files/f20.txt, files/f21.txt, "
                      "files/f22.txt, files/f23.txt, files/f24.txt, files/f25.txt, files/f26.txt, files/f27.txt, "
                      "files/f28.txt, files/f29.txt, files/f30.txt, files/f31.txt, files/f32.txt, files/f33.txt, "
                      "files/f34.txt, files/f35.txt, files/f36.txt, files/f37.txt, files/f38.txt, files/f39.txt" +
                   tail},
    };
    for (const Case& c : cases) {
        s.PreloadCount = c.Count;
        EXPECT_EQ(PreloadLeftOutText(s), c.Says) << c.Count;
    }
}

// A preload file or the ISO image that is not there is refused with the system's reason after
// the name.
TEST(SharedFiles, AMissingPreloadFileOrImageIsRefusedWithTheReason)
{
    testsupport::ScopedWorkDir work;
    TOptionSettings s;
    s.PreloadCount = 1;
    SetFieldText(s.PreloadNames[0], "gone/readme.txt");
    try {
        OpenPreloadFiles(s);
        ADD_FAILURE() << "opened";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file gone/readme.txt (No such file or directory)");
    }
    s.PreloadCount = 0;
    s.CdromAutorun = 1;
    SetFieldText(s.CdromFile, "tavo.iso");
    try {
        OpenCdromImage(s);
        ADD_FAILURE() << "opened";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file tavo.iso (No such file or directory)");
    }
    // A file in a folder that cannot be searched: the system's word for that.
    if (::geteuid() != 0) {
        std::filesystem::create_directory(work.Path() / "locked");
        work.Write("locked/data.bin", "data");
        std::filesystem::permissions(work.Path() / "locked", std::filesystem::perms::none);
        s.PreloadCount = 1;
        SetFieldText(s.PreloadNames[0], "locked/data.bin");
        try {
            OpenPreloadFiles(s);
            ADD_FAILURE() << "opened";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file locked/data.bin (Permission denied)");
        }
        std::filesystem::permissions(work.Path() / "locked", std::filesystem::perms::owner_all);
    }
    CloseSharedFiles();
}

// A preload count larger than the paths the list names (a slot within the count left empty) is
// said as such, before any file is opened; it was "Cannot open file  (No such file or
// directory)", with an empty name. Also past the tenth path, which no disk takes.
TEST(SharedFiles, AListNamingFewerFilesThanItsCountSaysSo)
{
    testsupport::ScopedWorkDir work;
    work.Write("a.txt", "a");
    TOptionSettings s;
    SetFieldText(s.PreloadNames[0], "a.txt");
    SetFieldText(s.PreloadNames[1], "missing.txt");   // never looked for: the list is refused first
    const struct {
        uint32_t Count;
        uint32_t Names;
    } cases[] = {{3, 2}, {12, 2}};
    for (const auto& c : cases) {
        s.PreloadCount = c.Count;
        try {
            OpenPreloadFiles(s);
            ADD_FAILURE() << "opened";
        } catch (const EStreamError& e) {
            EXPECT_EQ(std::string(e.what()), "The preload list names " + std::to_string(c.Names) + " of the " +
                                                 std::to_string(c.Count) +
                                                 " files its count gives: set the list again in OPTION.");
        }
        EXPECT_EQ(PreloadCount.load(), 0);
    }
    s.PreloadCount = 1;
    OpenPreloadFiles(s);
    EXPECT_EQ(PreloadCount.load(), 1);
    CloseSharedFiles();
}

// A preload file or ISO image that is a FIFO or a device, or a link to one, is refused at START
// with the reason, at once (no read waits on it); a link to a regular file is read.
TEST(SharedFiles, APreloadFileOrImageMustBeARegularFile)
{
    testsupport::ScopedWorkDir work;
    work.Write("real.bin", "real data");
    testsupport::MakeIsoImage("real.iso", std::vector<uint8_t>(100, 0x11));
    std::filesystem::create_symlink("real.bin", "linked.bin");
    ASSERT_EQ(::mkfifo("fifo.bin", 0666), 0);
    std::filesystem::create_symlink("fifo.bin", "linked-fifo.bin");
    std::filesystem::create_symlink("/dev/zero", "device.iso");
    TOptionSettings s;
    work.Write(LedCodeFileName(s.IdleLed, s.BusyLed), std::vector<uint8_t>(512, 0x22));
    struct Case {
        const char* preload;
        const char* iso;
        const char* refused;   // "" when START opens them
    };
    const Case cases[] = {
        {"linked.bin", "real.iso", ""},
        {"fifo.bin", "real.iso", "Cannot open file fifo.bin (a FIFO)"},
        {"linked-fifo.bin", "real.iso", "Cannot open file linked-fifo.bin (a FIFO)"},
        {"real.bin", "device.iso", "Cannot open file device.iso (a device)"},
        {"real.bin", "fifo.bin", "Cannot open file fifo.bin (a FIFO)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preload) + " " + c.iso);
        s.PreloadCount = 1;
        SetFieldText(s.PreloadNames[0], c.preload);
        SetFieldText(s.CdromFile, c.iso);
        s.CdromAutorun = 1;
        // Against a deadline: an opening that waits on a plant fails here within seconds.
        const std::string outcome = testsupport::AnswerWithin([&] {
            try {
                OpenStartFiles(s);
            } catch (const EFOpenError& e) {
                return std::string(e.what());
            }
            const std::string size = PreloadFiles[0] != nullptr ? std::to_string(PreloadFiles[0]->GetSize()) : "no";
            CloseSharedFiles();
            return "opened, " + size + " bytes";
        });
        EXPECT_EQ(outcome, *c.refused ? std::string(c.refused) : "opened, 9 bytes");
    }
}

class UsbFlag : public ::testing::Test {
protected:
    void SetUp() override { platform::SetRegistryStorePath((work.Path() / "state/mastrel/registry").string()); }
    void TearDown() override { platform::SetRegistryStorePath(""); }
    std::vector<uint8_t> Value()
    {
        platform::TRegistryKey key;
        std::vector<uint8_t> data;
        if (key.Open(UsbFlagsKey, false) && key.ReadValue(UsbFlagValue, data))
            return data;
        return {};
    }
    testsupport::ScopedWorkDir work;
};

TEST_F(UsbFlag, IsCreatedOnceAndDeletedAtTheEnd)
{
    SetUsbFlag();
    EXPECT_EQ(Value(), std::vector<uint8_t>{0x01});
    ClearUsbFlag();
    EXPECT_TRUE(Value().empty());

    // A value that is there already is left as it is, and deleted at the end.
    platform::TRegistryKey key;
    ASSERT_TRUE(key.Open(UsbFlagsKey, true));
    ASSERT_TRUE(key.WriteBinary(UsbFlagValue, {0x07, 0x08}));
    ASSERT_TRUE(key.WriteBinary("Other", {0x42}));
    SetUsbFlag();
    EXPECT_EQ(Value(), (std::vector<uint8_t>{0x07, 0x08}));
    ClearUsbFlag();
    EXPECT_TRUE(Value().empty());
    std::vector<uint8_t> other;
    EXPECT_TRUE(key.ReadValue("Other", other));
    EXPECT_EQ(other, std::vector<uint8_t>{0x42});
}

TEST_F(UsbFlag, WithoutAPlaceToWriteNothingHappens)
{
    // The store's folder cannot be made (a file stands in its way; also for root).
    work.Write("state", "not a folder");
    SetUsbFlag();
    EXPECT_TRUE(Value().empty());
    ClearUsbFlag();
    EXPECT_FALSE(std::filesystem::exists(work.Path() / "state/mastrel/registry"));
}

TEST(Process, TheCommandLineIsSplitAsTheStationsPlatformSplitsIt)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(platform::SplitCommandLine("ZQXBurnIn.exe"), V{"ZQXBurnIn.exe"});
    EXPECT_EQ(platform::SplitCommandLine("  prog  a  b "), (V{"prog", "a", "b"}));
    EXPECT_EQ(platform::SplitCommandLine("\"my prog\" \"x y\" z"), (V{"my prog", "x y", "z"}));
    EXPECT_EQ(platform::SplitCommandLine("p a\\\\\"b c\""), (V{"p", "a\\b c"}));
    EXPECT_EQ(platform::SplitCommandLine("p a\\\"b"), (V{"p", "a\"b"}));
    EXPECT_EQ(platform::SplitCommandLine("p a\\b"), (V{"p", "a\\b"}));
    EXPECT_EQ(platform::SplitCommandLine("p \"a\"\"b\""), (V{"p", "a\"b"}));
    // No shell: its characters are plain text.
    EXPECT_EQ(platform::SplitCommandLine("p $(x);y|z"), (V{"p", "$(x);y|z"}));
    EXPECT_TRUE(platform::SplitCommandLine("   ").empty());
}

TEST(Process, StartsAProgramAndReportsOneThatCannotStart)
{
    testsupport::ScopedWorkDir work;
    uint32_t error = 0;
    // The program runs with its arguments as given (no shell between).
    ASSERT_TRUE(platform::StartProcess("touch \"made by; compare\"", error)) << error;
    for (int i = 0; i < 500 && !std::filesystem::exists("made by; compare"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists("made by; compare"));
    EXPECT_FALSE(platform::StartProcess("no-such-compare-program.exe", error));
    EXPECT_EQ(error, static_cast<uint32_t>(ENOENT));

    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink useSink(sink);
    TOptionSettings s;
    SetFieldText(s.CompareProgram, "ZQXBurnIn.exe");
    RunDataCompare(s);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Call Data Compare function failed, GetLastError(): 2"});
}

} // namespace
