// The operator's preload files and ISO image on produced devices: the disk and the CD-ROM
// drive dumped from the simulated firmware and judged by mtools, fsck.fat and isoinfo; the
// files START refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <ctime>

#include "engine/error_codes.h"
#include "platform/bytes.h"
#include "records/flash_desc.h"
#include "records/option_settings.h"
#include "sim/device.h"
#include "sim/flash_part.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/fs_judges.h"
#include "tests/support/param_names.h"
#include "tests/support/run_command.h"
#include "workdir/vendor_cfg.h"

namespace {

using namespace e2etest;
using testsupport::ShellQuote;
using testsupport::ToolPath;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Back to the directory the test started in.
class InDir {
public:
    explicit InDir(const std::string& dir) : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir); }
    ~InDir() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

struct PreloadFileSpec {
    std::string Name;   // base name on the disk (UTF-8)
    size_t Size;
};

// Ten files: ASCII and CJK names, names of 13 and 14 UTF-16 units, one whose first byte is
// 0xE5, an empty one and one that spans several FAT pages.
std::vector<PreloadFileSpec> TenFiles()
{
    return {
        {"readme.txt", 5000},
        {"\xE6\xB8\xAC\xE8\xA9\xA6\xE6\xAA\x94\xE6\xA1\x88.bin", 70000},   // 測試檔案.bin
        {"thirteen_.txt", 4096},                                           // 13 units
        {"fourteen__.txt", 2049},                                          // 14 units
        {"\xE5\x8F\xB0\xE7\x81\xA3.dat", 777},                             // 台灣.dat, first byte 0xE5
        {"empty.txt", 0},
        {"big.bin", (17u << 20) + 1234},
        {"a.txt", 1},
        {"Setup Program.exe", 12345},
        {"notes_archive.txt", 30000},
    };
}

class Preload : public ProductionTest {
protected:
    void SetUp() override
    {
        LayOut();
        UseFlashDes(kShapesFlashDes);
    }

    // option.cfg as the main window would store it, changed by `change`.
    void Settings(const std::function<void(TOptionSettings&)>& change)
    {
        InDir in(work);
        LoadVendorCfg();
        TOptionSettings s;
        uint32_t counter = 0;
        LoadOptions(Brand, s, counter);
        change(s);
        SaveOptions(s, counter, false);
    }

    // The files under work/files/, named in the settings in list order.
    void PutFiles(TOptionSettings& s, const std::vector<PreloadFileSpec>& files)
    {
        s.PreloadCount = static_cast<uint32_t>(files.size());
        for (size_t k = 0; k < files.size(); k++) {
            WriteFile(work + "/files/" + files[k].Name, SeededBytes(files[k].Size, static_cast<uint32_t>(k)));
            SetFieldText(s.PreloadNames[k], "files/" + files[k].Name);
        }
    }

    // A part of the kit's description file, which the working directory then uses.
    sim::FlashPart KitPart(const std::string& name)
    {
        const std::string text = ReadText(MASTREL_SOURCE_DIR "/kit/740flash.des");
        UseFlashDes(text);
        for (const TFlashDesc& row : ParseFlashDescriptions(text))
            if (FieldText(row.Name).rfind(name, 0) == 0)
                return sim::PartFromFlashDesc(row);
        ADD_FAILURE() << name << " is not in the kit's description file";
        return {};
    }

    std::string DumpDisk(const std::string& name)
    {
        const std::string out = work + "/" + name + ".disk";
        std::string why;
        EXPECT_TRUE(Look(name)->DumpDisk(out, why)) << why;
        return out;
    }

    // The disk holds every file byte for byte under its long name, and fsck.fat finds nothing.
    void ExpectFiles(const std::string& disk, const std::vector<PreloadFileSpec>& files, const std::string& label)
    {
        EXPECT_TRUE(testsupport::FatDiskIsClean(disk));
        std::string listing;
        ASSERT_TRUE(testsupport::FatDiskLists(disk, &listing));
        const std::string volume = label.empty() ? "has no label" : "is " + label;
        EXPECT_NE(listing.find("Volume in drive : " + volume), std::string::npos) << listing;
        for (size_t k = 0; k < files.size(); k++) {
            EXPECT_NE(listing.find(files[k].Name), std::string::npos) << files[k].Name << "\n" << listing;
            const std::string out = work + "/back" + std::to_string(k);
            ASSERT_TRUE(testsupport::FatDiskCopiesOut(disk, files[k].Name, out)) << files[k].Name;
            EXPECT_TRUE(ReadFile(out) == ReadFile(work + "/files/" + files[k].Name)) << files[k].Name;
        }
    }
};

struct Shape {
    const char* What;
    sim::FlashPart Part;
    uint8_t FatType;
    int32_t Bin;   // 0: none
    int Mode;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.What; }

class PreloadShapes : public Preload, public ::testing::WithParamInterface<Shape> {};

TEST_P(PreloadShapes, TenFilesComeBackByteForByte)
{
    const Shape& shape = GetParam();
    Add(Device("dev", sim::Revision::C, shape.Part, 1, {{3, 40, 77}}), 'E');
    const std::vector<PreloadFileSpec> files = TenFiles();
    Settings([&](TOptionSettings& s) {
        PutFiles(s, files);
        s.FatType = shape.FatType;
        s.Bins[0] = shape.Bin;
        SetFieldText(s.VolumeLabel, "Preload");
    });
    produce::Result r = Run('E', shape.Mode);
    ASSERT_TRUE(r.Passed) << output;
    const std::string disk = DumpDisk("dev");
    ExpectFiles(disk, files, "PRELOAD");
    // The file dates are the files' own.
    std::string listing;
    ASSERT_TRUE(testsupport::FatDiskLists(disk, &listing));
    struct stat st{};
    ASSERT_EQ(::stat((work + "/files/readme.txt").c_str(), &st), 0);
    char date[16];
    std::tm tm{};
    localtime_r(&st.st_mtime, &tm);
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    EXPECT_NE(listing.find(date), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, PreloadShapes,
    ::testing::Values(
        // 228 MB FAT16: 8 KB clusters, four pages each.
        Shape{"2 KB pages, FAT16", Part("K9F1G08U0X", {0xEC, 0xF1, 0x80, 0x15}, 4, 128, 3), 0, 0, 4},
        Shape{"2 KB pages, FAT32", Part("K9F1G08U0X", {0xEC, 0xF1, 0x80, 0x15}, 4, 128, 3), 1, 0, 3},
        // A 100 MB bin: FAT16 with 2 KB clusters, two to a page.
        Shape{"4 KB pages, FAT16 of small clusters", Part("K9LAG08U0X", {0xEC, 0xD5, 0x55, 0x25}, 8, 2048, 1, 9), 0,
              100, 5},
        Shape{"4 KB pages, FAT32", Part("K9LAG08U0X", {0xEC, 0xD5, 0x55, 0x25}, 8, 2048, 1, 9), 1, 0, 4},
        // A 120 MB bin: FAT16 with 2 KB clusters, four to a page.
        Shape{"8 KB pages, FAT16 of small clusters", Part("K9GBG08U0X", {0xEC, 0xD7, 0x94, 0x7A}, 16, 4096, 1, 9), 0,
              120, 4},
        Shape{"8 KB pages, FAT32", Part("K9GBG08U0X", {0xEC, 0xD7, 0x94, 0x7A}, 16, 4096, 1, 9), 1, 0, 5}),
    testsupport::PrintedName());

// Layouts of the kit's parts where a format once passed with a disk the firmware could not read
// (with preload files no file-system check runs after the restart).
TEST_F(Preload, FormatsWhoseDiskTheFirmwareOnceCouldNotRead)
{
    struct Case {
        const char* What;
        sim::Revision Rev;
        const char* Part;
        int Channels;
        std::vector<std::set<uint32_t>> Bad;
        std::vector<std::string> Faults;
        std::vector<PreloadFileSpec> Files;
        uint8_t FatType;
    };
    const Case cases[] = {
        // A page of cluster slack only is passed over, except the first page of a logical
        // block: a map-table record takes its address from that page. On this FAT16 volume
        // (32 KB clusters over 2 KB pages) the fourth file's last cluster leaves such pages.
        {"slack at a logical block's start", sim::Revision::A, "HY27UT084G2X", 3, {{}, {5, 325}, {9}}, {},
         {{"one.dat", 976}, {"two.pdf", 21425}, {"three.bin", 365}, {"four.exe", 42314}}, 0},
        // The block after the system page's refuses the group pointer page: the system page is
        // written again after the first in its block, and the pointers name that second page.
        // Adding the table pointers went into the first and erased the second.
        {"group pointer page refused", sim::Revision::B, "HY27UG084G2X", 1, {},
         {"program-fail 0 1", "program-fail 0 6"}, {{"a.txt", 2}}, 1},
    };
    char letter = 'E';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string name = std::string("dev") + letter;
        Add(Device(name, c.Rev, KitPart(c.Part), c.Channels, c.Bad), letter);
        SetFaults(name, c.Faults);
        Settings([&](TOptionSettings& s) {
            PutFiles(s, c.Files);
            s.FatType = c.FatType;
        });
        produce::Result r = Run(letter, 4);
        ASSERT_TRUE(r.Passed) << output;
        ExpectFiles(DumpDisk(name), c.Files, "");
        letter++;
    }
}

// ---- The CD-ROM area ---------------------------------------------------------------------

// An ISO 9660 image of about 1.2 MB made by genisoimage.
std::string MakeIso(const std::string& work)
{
    const std::string tree = work + "/isotree";
    WriteFile(tree + "/autorun.inf", {'[', 'a', 'u', 't', 'o', 'r', 'u', 'n', ']', '\n'});
    WriteFile(tree + "/data.bin", SeededBytes(900000, 99));
    const std::string iso = work + "/image.iso";
    auto r = testsupport::RunCommand(ShellQuote(ToolPath("genisoimage")) + " -quiet -J -R -V MASTRELCD -o " +
                                     ShellQuote(iso) + " " + ShellQuote(tree) + " 2>&1");
    EXPECT_EQ(r.Code, 0) << r.Out;
    return iso;
}

struct CdShape {
    sim::FlashPart Part;
    bool ProgramFailure;
};

void PrintTo(const CdShape& s, std::ostream* os)
{
    *os << s.Part.Name << (s.ProgramFailure ? ", a failed program" : "");
}

class PreloadCd : public Preload, public ::testing::WithParamInterface<CdShape> {};

TEST_P(PreloadCd, TheCdromDriveShowsTheImage)
{
    const CdShape& shape = GetParam();
    Add(Device("cd", sim::Revision::C, shape.Part, 1, {{5}}), 'E');
    const std::string iso = MakeIso(work);
    const std::vector<PreloadFileSpec> files = {{"readme.txt", 3000}, {"setup.exe", 100000}};
    Settings([&](TOptionSettings& s) {
        PutFiles(s, files);
        s.CdromAutorun = 1;
        SetFieldText(s.CdromFile, "image.iso");
    });
    const std::vector<uint8_t> image = ReadFile(iso);
    ASSERT_GT(image.size(), 16u * 2048);
    if (shape.ProgramFailure) {
        // A first run shows where the image lands; the second finds a block inside it that
        // refuses its pages.
        ASSERT_TRUE(Run('E', 4).Passed) << output;
        auto d = Look("cd");
        const uint32_t s = shape.Part.SectorsPerPage;
        const std::vector<uint8_t> volumeDescriptor(image.begin() + 16 * 2048, image.begin() + 17 * 2048);
        int64_t found = -1;
        for (uint32_t p = 0; p < sim::ZonePages && found < 0; p++) {
            if (!d->IsProgrammed(0, p))
                continue;
            const std::vector<uint8_t> bytes = d->ReadPage(0, p);
            for (uint32_t at = 0; at + 2048 <= s * 512 && found < 0; at += 2048)
                if (std::equal(volumeDescriptor.begin(), volumeDescriptor.end(), bytes.begin() + at))
                    found = p;
        }
        ASSERT_GE(found, 0);
        SetFaults("cd", {"program-fail 0 " + std::to_string(found / sim::PagesPerBlock)});
    }
    produce::Result r = Run('E', 4);
    ASSERT_TRUE(r.Passed) << output;
    ExpectFiles(DumpDisk("cd"), files, "");

    const std::string cd = work + "/cd.iso";
    std::string why;
    ASSERT_TRUE(Look("cd")->DumpCd(cd, why)) << why;
    const std::vector<uint8_t> back = ReadFile(cd);
    ASSERT_GE(back.size(), image.size());
    EXPECT_EQ(back.size() % (4u << 20), 0u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), back.begin()));
    EXPECT_TRUE(std::all_of(back.begin() + static_cast<std::ptrdiff_t>(image.size()), back.end(),
                            [](uint8_t b) { return b == 0; }));
    std::string listing;
    EXPECT_TRUE(testsupport::IsoIsClean(cd, &listing));
    EXPECT_NE(listing.find("MASTRELCD"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(Devices, PreloadCd,
                         ::testing::Values(CdShape{Part("K9F1G08U0X", {0xEC, 0xF1, 0x80, 0x15}, 4, 128, 3), false},
                                           CdShape{Part("K9F1G08U0X", {0xEC, 0xF1, 0x80, 0x15}, 4, 128, 3), true},
                                           CdShape{Part("K9LAG08U0X", {0xEC, 0xD5, 0x55, 0x25}, 8, 2048, 1, 9), true},
                                           CdShape{Part("K9GBG08U0X", {0xEC, 0xD7, 0x94, 0x7A}, 16, 4096, 1, 9), false}),
                         testsupport::PrintedName());

// A revision-B device keeps a copy of its table in the CD-ROM area's window and takes that
// block out of the good ones while it formats. The disk keeps the size its volume was laid out
// for: the run reports it, the firmware presents it, and every zone's first table page (the
// copy, where it comes first) records it.
TEST_F(Preload, ARevisionBCdromTableCopyLeavesTheDiskItsSize)
{
    const sim::FlashPart part = KitPart("NAND08GW3B");
    MakeIso(work);
    Settings([&](TOptionSettings& s) {
        s.CdromAutorun = 1;
        SetFieldText(s.CdromFile, "image.iso");
    });
    Add(Device("dev", sim::Revision::B, part, 2, {{1, 2, 6, 1546}, {10, 1080, 1170, 4087}}), 'E');
    for (int mode : {3, 4}) {
        SCOPED_TRACE(mode);
        const produce::Result r = Run('E', mode);
        ASSERT_TRUE(r.Passed) << output;
        std::ifstream disk(DumpDisk("dev"), std::ios::binary);
        uint8_t mbr[512] = {};
        ASSERT_TRUE(disk.read(reinterpret_cast<char*>(mbr), sizeof mbr));
        EXPECT_EQ(platform::GetLe32(mbr + 458), r.DiskSizeMB * 2048 - 63);
        EXPECT_EQ(PresentedRecord("dev", 'E').SecondAreaSize, r.DiskSizeMB);
        const auto d = Look("dev");
        for (int channel = 0; channel < 2; channel++)
            for (uint32_t zone = 0; zone * sim::ZonePages < part.AddressPages(); zone++) {
                const testsupport::TablePageView table = FindTable(*d, channel, zone);
                ASSERT_TRUE(table.IsTable) << "chip enable " << channel << " zone " << zone;
                EXPECT_EQ(table.Record.SecondAreaSize, r.DiskSizeMB) << "chip enable " << channel << " zone " << zone;
            }
    }
}

// The revision-B table copy goes into the CD-ROM area's 64K-page window, in the middle of a
// 256 MB chip's disk. A file that reaches that block keeps every byte: the block is taken
// before the file system is written, not erased under a file afterwards.
TEST_F(Preload, ARevisionBCdromTableCopyNeverTakesAFilesBlock)
{
    const sim::FlashPart part = KitPart("K9F2G08U0A");
    const std::vector<uint8_t> image = ReadFile(MakeIso(work));
    // The copy goes to block 513 (page 0x10080). Blocks 40..479 are bad, so a file of 20 MB
    // from the disk's start passes it.
    const std::vector<PreloadFileSpec> files = {{"big.bin", 20u << 20}};
    std::set<uint32_t> bad;
    for (uint32_t b = 40; b < 480; b++)
        bad.insert(b);
    Settings([&](TOptionSettings& s) {
        PutFiles(s, files);
        s.CdromAutorun = 1;
        SetFieldText(s.CdromFile, "image.iso");
    });
    Add(Device("dev", sim::Revision::B, part, 1, {bad}), 'E');
    const produce::Result r = Run('E', 4);
    ASSERT_TRUE(r.Passed) << output;
    ExpectFiles(DumpDisk("dev"), files, "");
    // The copy is in its block, and the primary table names it.
    uint32_t primary = 0;
    const testsupport::TablePageView table = FindTable(*Look("dev"), 0, 0, 256, &primary);
    ASSERT_TRUE(table.IsTable);
    const std::vector<uint8_t> bytes = Look("dev")->ReadPage(0, primary);
    const uint32_t copy = platform::GetBe32(bytes.data() + 0x281);
    EXPECT_EQ(bytes[0x280], 0);
    EXPECT_EQ(copy, 0x10000 | (primary & 0xFFFF));
    const std::vector<uint8_t> copyBytes = Look("dev")->ReadPage(0, copy);
    EXPECT_EQ(copyBytes[copyBytes.size() - 512 + 4], 0xF9);
    EXPECT_EQ(platform::GetBe32(copyBytes.data() + 0x281), copy);
    const std::string cd = work + "/cd.iso";
    std::string why;
    ASSERT_TRUE(Look("dev")->DumpCd(cd, why)) << why;
    const std::vector<uint8_t> back = ReadFile(cd);
    ASSERT_GE(back.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), back.begin()));
}

// A fault plan that once passed a device whose CD-ROM drive could not be read: the index
// page's block (2024) refuses it, the page goes to the index area's next block, and the
// parameter sectors named the block it was refused in. Every system page names the page that
// holds the index, and the drive shows the image.
TEST_F(Preload, ARefusedCdromIndexPageIsNamedWhereItWasWritten)
{
    const sim::FlashPart part = KitPart("K9K8G08U0X");   // EC D3 51 95, 1024 MB, two zones
    Add(Device("dev", sim::Revision::C, part, 1, {{2437, 3350}}), 'E');
    SetFaults("dev", {"program-fail 0 3", "program-fail 0 2024", "program-fail 0 2049"}, 102778);
    const std::vector<uint8_t> image = MakeIsoImage(work + "/image.iso", 4200000, 26);   // 4.6 MB
    // An empty file and one of 2.1 MB whose name is Chinese (中文檔案.bin).
    const std::vector<PreloadFileSpec> files = {{"empty.txt", 0},
                                                {"\xE4\xB8\xAD\xE6\x96\x87\xE6\xAA\x94\xE6\xA1\x88.bin", 2200000}};
    Settings([&](TOptionSettings& s) {
        PutFiles(s, files);
        s.FatType = 1;
        SetFieldText(s.VolumeLabel, "MASTREL");
        s.CdromAutorun = 1;
        SetFieldText(s.CdromFile, "image.iso");
    });
    const produce::Result r = Run('E', 3, 5);
    ASSERT_TRUE(r.Passed) << output;
    ExpectFiles(DumpDisk("dev"), files, "MASTREL");

    // The system pages (tag 0xFB with a parameter sector) and the page each names at 0x1CB.
    const auto d = Look("dev");
    const uint32_t dataBytes = part.SectorsPerPage * 512u;
    int systemPages = 0;
    for (uint32_t p = 0; p < part.AddressPages(); p++) {
        if (!d->IsProgrammed(0, p))
            continue;
        const std::vector<uint8_t> bytes = d->ReadPage(0, p);
        const uint8_t* param = bytes.data() + 1024;
        if (bytes[dataBytes + 4] != 0xFB || param[0x1C4] != 0x01 || param[0x1C5] != 0x02)
            continue;
        systemPages++;
        SCOPED_TRACE(::testing::Message() << "system page 0x" << std::hex << p);
        EXPECT_EQ(param[0x1CA], 0);
        const uint32_t index = platform::GetBe32(param + 0x1CB);
        EXPECT_NE(index / sim::PagesPerBlock, 2024u);
        ASSERT_TRUE(d->IsProgrammed(0, index));
        const std::vector<uint8_t> named = d->ReadPage(0, index);
        EXPECT_EQ(named[dataBytes + 4], 0xFB);
        EXPECT_EQ(platform::GetBe16(named.data() + 1024), image.size() / 0x400000 + 1);
        EXPECT_EQ(platform::GetBe16(named.data() + 1026), r.DiskSizeMB);
    }
    EXPECT_GE(systemPages, 2);   // zone 0's and zone 1's

    const std::string cd = work + "/cd.iso";
    std::string why;
    ASSERT_TRUE(d->DumpCd(cd, why)) << why;
    const std::vector<uint8_t> back = ReadFile(cd);
    ASSERT_GE(back.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), back.begin()));
    std::string listing;
    EXPECT_TRUE(testsupport::IsoIsClean(cd, &listing));
    EXPECT_NE(listing.find("MASTRELCD"), std::string::npos) << listing;
}

// ---- Files START refuses -------------------------------------------------------------------

// The run does not start; the message names the file and says why.
std::string Refused(const std::function<produce::Result()>& run)
{
    try {
        run();
    } catch (const produce::EProduce& e) {
        return e.what();
    }
    ADD_FAILURE() << "the run started";
    return {};
}

TEST_F(Preload, StartRefusesFilesItCannotCopyExactly)
{
    Add(Device("dev", sim::Revision::C, Part("K9F1G08U0X", {0xEC, 0xF1, 0x80, 0x15}, 4, 128, 3), 1), 'E');
    auto run = [&] { return Run('E', 5); };

    Settings([&](TOptionSettings& s) {
        PutFiles(s, {{"readme.txt", 10}});
        SetFieldText(s.PreloadNames[0], "files/missing.txt");
    });
    EXPECT_EQ(Refused(run), "Cannot open file files/missing.txt (No such file or directory)");

    // Over 2 GiB (sparse): refused like a file that cannot be opened, saying why.
    std::filesystem::resize_file(work + "/files/readme.txt", (2ull << 30) + 1);
    Settings([&](TOptionSettings& s) {
        s.PreloadCount = 1;
        SetFieldText(s.PreloadNames[0], "files/readme.txt");
    });
    EXPECT_EQ(Refused(run), "Cannot open file files/readme.txt (2 GB or larger)");

    // Names that differ only in case are one name on the disk.
    Settings([&](TOptionSettings& s) { PutFiles(s, {{"Readme.TXT", 10}, {"other", 5}, {"README.txt", 20}}); });
    EXPECT_EQ(Refused(run), "Preload files files/Readme.TXT and files/README.txt have the same name on the "
                                   "disk (the disk does not tell capitals from small letters). Rename one of them.");

    // An image no CD-ROM map can hold (sparse, just under 2 GiB).
    WriteFile(work + "/huge.iso", {});
    std::filesystem::resize_file(work + "/huge.iso", (2047ull << 20) + 65536);
    Settings([&](TOptionSettings& s) {
        s.PreloadCount = 0;
        s.CdromAutorun = 1;
        SetFieldText(s.CdromFile, "huge.iso");
    });
    EXPECT_EQ(Refused(run), "ISO image huge.iso (2146500608 bytes) is too large for the CD-ROM area of any "
                                   "device.");
    EXPECT_EQ(Look("dev")->CommandCounters()["write-page"].Count, 0u);
}

// An image that is no whole ISO 9660 volume: mastrel-sim produce says why on its one error line
// and exits 1 before anything is written; a sound image still passes, and its CD-ROM drive
// holds a volume isoinfo reads.
TEST_F(Preload, TheToolRefusesAnImageThatIsNoWholeIsoVolume)
{
    Add(Device("dev", sim::Revision::C, Part("K9F1G08U0X", {0xEC, 0xF1, 0x80, 0x15}, 4, 128, 3), 1), 'E');
    Settings([&](TOptionSettings& s) {
        s.CdromAutorun = 1;
        SetFieldText(s.CdromFile, "image.iso");
    });
    const std::vector<uint8_t> sound = MakeIsoImage(work + "/sound.iso", 300000, 5);
    const std::vector<uint8_t> cut(sound.begin(), sound.end() - 2048);
    auto tool = [&] {
        return testsupport::RunCommand(std::string(MASTREL_BINARY_DIR) + "/sim/mastrel-sim produce " +
                                       ShellQuote(simPath) + " E " + ShellQuote(work) + " --mode 4 --no-pauses 2>&1");
    };
    struct Case {
        const char* What;
        std::vector<uint8_t> Image;
        std::string Line;
    };
    const Case cases[] = {
        {"empty", {}, "ISO image image.iso is empty."},
        {"random bytes", SeededBytes(sound.size(), 6),
         "ISO image image.iso has no ISO 9660 volume descriptor at byte 32768."},
        {"cut short", cut,
         "ISO image image.iso is shorter than its volume: " + std::to_string(cut.size()) + " of " +
             std::to_string(sound.size()) + " bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        WriteFile(work + "/image.iso", c.Image);
        const testsupport::CommandRun r = tool();
        EXPECT_EQ(r.Code, 1) << r.Out;
        // The identity, then the one line that says why.
        ASSERT_GE(r.Out.size(), 2u);
        const size_t last = r.Out.rfind('\n', r.Out.size() - 2);
        EXPECT_EQ(r.Out.substr(last + 1), "mastrel-sim produce: " + c.Line + "\n") << r.Out;
        EXPECT_EQ(r.Out.find("progress"), std::string::npos) << r.Out;
        EXPECT_EQ(r.Out.find("passed:"), std::string::npos) << r.Out;
        auto counters = Look("dev")->CommandCounters();
        EXPECT_EQ(counters["write-page"].Count, 0u);
        EXPECT_EQ(counters["erase"].Count, 0u);
    }

    WriteFile(work + "/image.iso", sound);
    const testsupport::CommandRun r = tool();
    ASSERT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("passed: yes\nerror: 0xFF\n"), std::string::npos) << r.Out;
    const std::string cd = work + "/cd.iso";
    std::string why;
    ASSERT_TRUE(Look("dev")->DumpCd(cd, why)) << why;
    const std::vector<uint8_t> back = ReadFile(cd);
    ASSERT_GE(back.size(), sound.size());
    EXPECT_TRUE(std::equal(sound.begin(), sound.end(), back.begin()));
    EXPECT_TRUE(testsupport::IsoIsClean(cd));
}

TEST_F(Preload, FilesBeyondTheVolumeFailBeforeAnythingIsWritten)
{
    // A 64 MB bin on a 128 MB chip: two files of 40 MB do not fit.
    Add(Device("dev", sim::Revision::C, Part("K9F1G08U0X", {0xEC, 0xF1, 0x80, 0x15}, 4, 128, 3), 1), 'E');
    Settings([&](TOptionSettings& s) {
        PutFiles(s, {{"one.bin", 40u << 20}, {"two.bin", 40u << 20}});
        s.Bins[0] = 64;
    });
    produce::Result r = Run('E', 5);
    EXPECT_FALSE(r.Passed);
    EXPECT_EQ(r.ErrorCode, ErrNoSpace);
}

// Twelve names on the list: before the run, mastrel-sim produce says on standard error which
// two are not written and why; the run passes with the first ten on the disk.
TEST_F(Preload, FilesPastTheTenthAreNamedBeforeTheRun)
{
    Add(Device("dev", sim::Revision::C, Part("K9F1G08U0X", {0xEC, 0xF1, 0x80, 0x15}, 4, 128, 3), 1), 'E');
    std::vector<PreloadFileSpec> files;
    for (int k = 0; k < 12; k++)
        files.push_back({"file" + std::to_string(k) + ".txt", 100u + static_cast<size_t>(k)});
    Settings([&](TOptionSettings& s) { PutFiles(s, files); });
    const std::string tool = std::string(MASTREL_BINARY_DIR) + "/sim/mastrel-sim produce " + ShellQuote(simPath) +
                             " E " + ShellQuote(work) + " --mode 4 --no-pauses";
    const testsupport::CommandRun said = testsupport::RunCommand("{ " + tool + " 2>&1 >/dev/null; }");
    EXPECT_EQ(said.Code, 0) << said.Out;
    EXPECT_EQ(said.Out, "A disk takes at most ten preload files: the first ten of the list are written, and these "
                        "are not: files/file10.txt, files/file11.txt. Take them off the list in OPTION, or put them in "
                        "place of others, to have them written.\n");
    const std::string disk = DumpDisk("dev");
    ExpectFiles(disk, std::vector<PreloadFileSpec>(files.begin(), files.begin() + 10), "");
    std::string listing;
    ASSERT_TRUE(testsupport::FatDiskLists(disk, &listing));
    EXPECT_EQ(listing.find("file10.txt"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("file11.txt"), std::string::npos) << listing;
}

// A CD-ROM image that leaves no room for the disk fails the format with 0x04, and the port's
// log says why: the image's size, its share and the room there was.
TEST_F(Preload, AnImageThatLeavesNoDiskIsLoggedWithItsSizeAndTheRoom)
{
    Add(Device("dev", sim::Revision::C, Part("K9F1G08U0X", {0xEC, 0xF1, 0x80, 0x15}, 4, 128, 3), 1), 'E');
    const std::vector<uint8_t> image = MakeIsoImage(work + "/big.iso", 125u << 20, 3);
    Settings([&](TOptionSettings& s) {
        s.CdromAutorun = 1;
        SetFieldText(s.CdromFile, "big.iso");
    });
    const produce::Result r = Run('E', 4);
    EXPECT_FALSE(r.Passed);
    EXPECT_EQ(r.ErrorCode, ErrNoSpace);
    const std::string log = ReadText(work + "/QM417_LOG_0.txt");
    const std::string head = "LowLevelFormat: the CD-ROM image big.iso of " + std::to_string(image.size()) + " bytes takes ";
    const size_t at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log;
    // "takes N MB with its map tables, and the flash has room for M MB: ...", N at least M.
    std::istringstream rest(log.substr(at + head.size()));
    uint64_t share = 0, room = 0;
    std::string with, its, map, tables, andWord, the, flash, has, roomWord, forWord, mb;
    rest >> share >> mb >> with >> its >> map >> tables >> andWord >> the >> flash >> has >> roomWord >> forWord >> room;
    EXPECT_GE(share, room) << log;
    EXPECT_GT(room, 100u) << log;
    EXPECT_NE(log.find(std::to_string(share) + " MB with its map tables, and the flash has room for " +
                       std::to_string(room) + " MB: nothing is left for the disk\r\n"),
              std::string::npos)
        << log;
}

} // namespace
