#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <filesystem>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "records/option_settings.h"
#include "tests/support/deadline.h"
#include "tests/support/planted_files.h"
#include "tests/support/work_dir.h"

namespace {

using Image = std::vector<uint8_t>;

Image ToImage(const TOptionSettings& s)
{
    uint8_t image[kOptionSettingsSize];
    SettingsToBytes(s, image);
    return Image(image, image + kOptionSettingsSize);
}

// One field of the file: where it lies, and how to put bytes into the record's field and
// take them out again (integers little-endian).
struct FieldCase {
    std::string Name;
    size_t Offset;
    size_t Size;
    std::function<void(TOptionSettings&, const uint8_t*)> Set;
    std::function<void(const TOptionSettings&, uint8_t*)> Get;
};

template <typename Ref>
FieldCase IntField(std::string name, size_t offset, Ref ref)
{
    using T = std::remove_reference_t<decltype(ref(std::declval<TOptionSettings&>()))>;
    FieldCase c{name, offset, sizeof(T), nullptr, nullptr};
    c.Set = [ref](TOptionSettings& s, const uint8_t* b) {
        uint32_t v = 0;
        for (size_t i = 0; i < sizeof(T); i++)
            v |= static_cast<uint32_t>(b[i]) << (8 * i);
        ref(s) = static_cast<T>(v);
    };
    c.Get = [ref](const TOptionSettings& s, uint8_t* b) {
        uint32_t v = static_cast<uint32_t>(ref(const_cast<TOptionSettings&>(s)));
        for (size_t i = 0; i < sizeof(T); i++)
            b[i] = static_cast<uint8_t>(v >> (8 * i));
    };
    return c;
}

template <typename Ref>
FieldCase ArrayField(std::string name, size_t offset, Ref ref)
{
    using A = std::remove_reference_t<decltype(ref(std::declval<TOptionSettings&>()))>;
    FieldCase c{name, offset, sizeof(A), nullptr, nullptr};
    c.Set = [ref](TOptionSettings& s, const uint8_t* b) { std::memcpy(ref(s), b, sizeof(A)); };
    c.Get = [ref](const TOptionSettings& s, uint8_t* b) {
        std::memcpy(b, ref(const_cast<TOptionSettings&>(s)), sizeof(A));
    };
    return c;
}

#define INT_FIELD(field, offset) IntField(#field, offset, [](TOptionSettings& s) -> auto& { return s.field; })
#define ARRAY_FIELD(field, offset) ArrayField(#field, offset, [](TOptionSettings& s) -> auto& { return s.field; })

std::vector<FieldCase> AllFields()
{
    std::vector<FieldCase> f = {
        INT_FIELD(Size, 0),
        INT_FIELD(SerialMode, 4),
        ARRAY_FIELD(Reserved5, 5),
        INT_FIELD(StartValue, 8),
        ARRAY_FIELD(Reserved12, 12),
        ARRAY_FIELD(First11Code, 21),
        ARRAY_FIELD(Fixed19Code, 33),
        INT_FIELD(FlashTest, 53),
        INT_FIELD(ScanCycles, 54),
        ARRAY_FIELD(Reserved55, 55),
        INT_FIELD(RsvBadBlkTable, 92),
        ARRAY_FIELD(VolumeLabel, 93),
        ARRAY_FIELD(Reserved105, 105),
        INT_FIELD(Pid, 108),
        INT_FIELD(Vid, 112),
        ARRAY_FIELD(VendorStr, 116),
        ARRAY_FIELD(FileName, 137),
        ARRAY_FIELD(CdromFile, 338),
        INT_FIELD(CdromAutorun, 539),
        INT_FIELD(WriteProtect, 540),
        INT_FIELD(AdvancedUnlock, 541),
        INT_FIELD(SinglePlaneCacheProg, 542),
        INT_FIELD(TwoPlane, 543),
        INT_FIELD(TwoPlaneCacheProg, 544),
        INT_FIELD(LoadDynamicCode, 545),
        ARRAY_FIELD(ProductStr, 546),
        ARRAY_FIELD(ProductRev, 567),
        INT_FIELD(SerialCounter, 572),
        ARRAY_FIELD(Signature, 576),
        ARRAY_FIELD(Reserved578, 578),
        INT_FIELD(PreloadCount, 584),
        INT_FIELD(IdCode1, 8588),
        INT_FIELD(IdCode2, 8589),
        INT_FIELD(EccBits, 8590),
        INT_FIELD(Reserved8591, 8591),
        INT_FIELD(RandomSeed, 8592),
        INT_FIELD(TestPlane, 8596),
        INT_FIELD(FatType, 8597),
        INT_FIELD(FlashTypeSel, 8598),
        INT_FIELD(TestPattern, 8599),
        INT_FIELD(IdleLed, 8600),
        INT_FIELD(FailLed, 8601),
        INT_FIELD(BusyLed, 8602),
        INT_FIELD(ScanSpeed, 8603),
        INT_FIELD(SinglePlaneRsvBlk, 8604),
        INT_FIELD(TwoPlaneRsvBlk, 8608),
        ARRAY_FIELD(CompareProgram, 8612),
        INT_FIELD(FixChannel, 8633),
        ARRAY_FIELD(Reserved8634, 8634),
    };
    for (int i = 0; i < 8; i++)
        f.push_back(IntField("Bins[" + std::to_string(i) + "]", 60 + 4 * static_cast<size_t>(i),
                             [i](TOptionSettings& s) -> auto& { return s.Bins[i]; }));
    for (int i = 0; i < kMaxPreloadNames; i++)
        f.push_back(ArrayField("PreloadNames[" + std::to_string(i) + "]", 588 + 200 * static_cast<size_t>(i),
                               [i](TOptionSettings& s) -> auto& { return s.PreloadNames[i]; }));
    return f;
}

Image Pattern(size_t size, size_t seed)
{
    Image p(size);
    for (size_t i = 0; i < size; i++)
        p[i] = static_cast<uint8_t>(0x80 | ((seed * 13 + i * 7) & 0x7F)); // never 0
    return p;
}

TEST(OptionSettingsImage, FieldTableCoversEveryByteOnce)
{
    auto fields = AllFields();
    std::sort(fields.begin(), fields.end(), [](const FieldCase& a, const FieldCase& b) { return a.Offset < b.Offset; });
    size_t end = 0;
    for (const auto& f : fields) {
        EXPECT_EQ(f.Offset, end) << f.Name;
        end = f.Offset + f.Size;
    }
    EXPECT_EQ(end, kOptionSettingsSize);
}

TEST(OptionSettingsImage, EveryFieldIsBuiltAtItsOffsetLittleEndian)
{
    const auto fields = AllFields();
    for (size_t n = 0; n < fields.size(); n++) {
        const FieldCase& f = fields[n];
        TOptionSettings s;
        const Image value = Pattern(f.Size, n);
        f.Set(s, value.data());
        const Image image = ToImage(s);
        Image expected(kOptionSettingsSize, 0);
        std::copy(value.begin(), value.end(), expected.begin() + static_cast<ptrdiff_t>(f.Offset));
        EXPECT_EQ(image, expected) << f.Name;
    }
}

TEST(OptionSettingsImage, EveryFieldIsParsedFromItsOffset)
{
    const auto fields = AllFields();
    for (size_t n = 0; n < fields.size(); n++) {
        const FieldCase& f = fields[n];
        Image image(kOptionSettingsSize, 0);
        const Image value = Pattern(f.Size, n);
        std::copy(value.begin(), value.end(), image.begin() + static_cast<ptrdiff_t>(f.Offset));
        TOptionSettings s;
        SettingsFromBytes(s, image.data(), image.size());
        Image got(f.Size);
        f.Get(s, got.data());
        EXPECT_EQ(got, value) << f.Name;
        EXPECT_EQ(ToImage(s), image) << f.Name; // nothing else picked up a byte
    }
}

TEST(OptionSettingsImage, IntegersAreLittleEndian)
{
    TOptionSettings s;
    s.Pid = 0x0104;
    s.Bins[7] = -2;
    const Image image = ToImage(s);
    EXPECT_EQ(image[108], 0x04);
    EXPECT_EQ(image[109], 0x01);
    EXPECT_EQ(image[110], 0x00);
    for (size_t i = 88; i < 92; i++)
        EXPECT_EQ(image[i], i == 88 ? 0xFE : 0xFF);
}

TEST(OptionSettingsImage, AnyImageRoundTripsByteForByte)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 4; round++) {
        Image image(kOptionSettingsSize);
        for (auto& b : image)
            b = static_cast<uint8_t>(rng());
        TOptionSettings s;
        SettingsFromBytes(s, image.data(), image.size());
        EXPECT_EQ(ToImage(s), image);
    }
}

TEST(OptionSettingsImage, AShortImageFillsOnlyTheFirstBytes)
{
    TOptionSettings s;
    SetFieldText(s.CompareProgram, "keep.exe");
    s.Vid = 0x11223344;
    const Image image(114, 0xAB); // ends inside Vid, at byte 113
    SettingsFromBytes(s, image.data(), image.size());
    EXPECT_EQ(s.Vid, 0x1122ABABu);
    EXPECT_EQ(FieldText(s.CompareProgram), "keep.exe");
    EXPECT_EQ(s.Size, 0xABABABABu);
}

TEST(OptionSettingsText, FieldTextStopsAtTheFieldsWidth)
{
    TOptionSettings s;
    std::memset(s.First11Code, 'A', sizeof s.First11Code); // no NUL anywhere in the field
    std::memset(s.Fixed19Code, 'B', sizeof s.Fixed19Code);
    EXPECT_EQ(FieldText(s.First11Code), std::string(12, 'A'));
    SetFieldText(s.First11Code, "xy");
    EXPECT_EQ(FieldText(s.First11Code), "xy");
    EXPECT_EQ(s.First11Code[3], 'A'); // the bytes behind the NUL stay
    SetFieldText(s.ProductRev, "123456");
    EXPECT_EQ(FieldText(s.ProductRev), "1234");
}

TEST(OptionSettingsText, PreloadCountIsBoundedByTheSlots)
{
    TOptionSettings s;
    s.PreloadCount = 3;
    EXPECT_EQ(PreloadNameCount(s), 3u);
    s.PreloadCount = 0xFFFFFFFF;
    EXPECT_EQ(PreloadNameCount(s), 40u);
}

// The defaults as bytes, written over `image` with literal offsets.
void PutText(Image& image, size_t offset, const std::string& text)
{
    std::copy(text.begin(), text.end(), image.begin() + static_cast<ptrdiff_t>(offset));
    image[offset + text.size()] = 0;
}
void PutU32(Image& image, size_t offset, uint32_t v)
{
    for (size_t i = 0; i < 4; i++)
        image[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Clear(Image& image, size_t offset, size_t size)
{
    std::fill_n(image.begin() + static_cast<ptrdiff_t>(offset), size, 0);
}
Image DefaultsOver(Image image, const std::string& vendor, const std::string& product)
{
    image.resize(kOptionSettingsSize, 0);
    PutU32(image, 0, 8636);
    image[4] = 0;
    PutU32(image, 8, 0);
    Clear(image, 21, 12);
    Clear(image, 33, 20);
    PutText(image, 33, "0001");
    image[53] = 4;
    image[54] = 0;
    Clear(image, 60, 32);
    image[92] = 1;
    Clear(image, 93, 12);
    PutU32(image, 108, 0x0104);
    PutU32(image, 112, 0x9E4B);
    PutText(image, 116, vendor);
    PutText(image, 137, "qm206.bin");
    PutText(image, 338, "tavo.iso");
    image[539] = 0;
    image[540] = 0x10;
    image[541] = 0;
    image[545] = 1;
    PutText(image, 546, product);
    PutText(image, 567, "1.0");
    PutU32(image, 572, 0);
    image[576] = 0x55;
    image[577] = 0xAA;
    PutU32(image, 584, 0);
    Clear(image, 588, 8000);
    image[8588] = 0x27;
    image[8589] = 0x37;
    image[8590] = 1;
    PutU32(image, 8592, 1);
    image[8597] = 1;
    image[8598] = 0;
    image[8599] = 4;
    image[8600] = 1;
    image[8601] = 1;
    image[8602] = 1;
    image[8603] = 0;
    PutU32(image, 8604, 30);
    PutU32(image, 8608, 60);
    PutText(image, 8612, "ZQXBurnIn.exe");
    return image;
}

Image ValidFile(uint32_t serialCounter)
{
    Image image = Pattern(kOptionSettingsSize, 99);
    PutU32(image, 0, 8636);
    image[576] = 0x55;
    image[577] = 0xAA;
    PutU32(image, 572, serialCounter);
    return image;
}

// No file may grow while it lives: a write fails with EFBIG, which no right of the test's user
// gets past (the tests run as root in CI). The signal such a write raises is ignored meanwhile.
class NoFileMayGrow {
public:
    NoFileMayGrow()
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~NoFileMayGrow()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldSignal_);
    }

private:
    rlimit old_{};
    void (*oldSignal_)(int) = SIG_DFL;
};

// The names of the working directory other than option.cfg (temporary files left behind).
std::vector<std::string> OtherNames()
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename() != "option.cfg")
            names.push_back(e.path().filename().string());
    return names;
}

class OptionFile : public testing::Test {
protected:
    testsupport::ScopedWorkDir work;
};

TEST_F(OptionFile, NoFileGivesTheDefaults)
{
    TOptionSettings s;
    s.TestPlane = 9; // LoadOptions starts from a zero record
    uint32_t counter = 77;
    LoadOptions("Tavo", s, counter);
    EXPECT_EQ(ToImage(s), DefaultsOver(Image(kOptionSettingsSize, 0), "Tavo", "KV740 PENDRIVE"));
    EXPECT_EQ(counter, 0u);
    EXPECT_EQ(FieldText(s.Fixed19Code), "0001");
    EXPECT_EQ(s.Vid, 0x9E4Bu);
}

TEST_F(OptionFile, BrandDefaults)
{
    struct Case {
        std::string brand, vendor, product;
    };
    const Case cases[] = {
        {"DN4417", "Kestrova", "DN4417 PENDRIVE"},
        {"BRELK", "BRELK", "PENDRIVE Disk"},
        {"Tavo", "Tavo", "KV740 PENDRIVE"},
        {"Other", "Tavo", "KV740 PENDRIVE"},
        {"brelk", "Tavo", "KV740 PENDRIVE"},
    };
    for (const auto& c : cases) {
        TOptionSettings s;
        uint32_t counter = 1;
        LoadOptions(c.brand, s, counter);
        EXPECT_EQ(FieldText(s.VendorStr), c.vendor) << c.brand;
        EXPECT_EQ(FieldText(s.ProductStr), c.product) << c.brand;
    }
}

// A file is taken only whole: a file cut short is rejected although its first bytes are right,
// since the rest of the record would be zeros no operator chose (FAT16, no reserve blocks).
// The load says why it rejected one, for the operator.
TEST_F(OptionFile, AcceptOrReject)
{
    struct Case {
        std::string what;
        Image file;
        std::string why;   // "" for a file taken
    };
    Image noSignature = ValidFile(5);
    noSignature[576] = noSignature[577] = 0;
    Image swapped = ValidFile(5);
    std::swap(swapped[576], swapped[577]);
    Image wrongSize = ValidFile(5);
    PutU32(wrongSize, 0, 8635);
    Image bigEndianSize = ValidFile(5);
    bigEndianSize[0] = 0x00;
    bigEndianSize[1] = 0x00;
    bigEndianSize[2] = 0x21;
    bigEndianSize[3] = 0xBC;
    Image longer = ValidFile(5);
    longer.resize(9000, 0x5A);
    const Image valid = ValidFile(5);
    const Image shortest(valid.begin(), valid.begin() + 578);
    const Image oneShort(valid.begin(), valid.end() - 1);
    const Image cutInSignature(valid.begin(), valid.begin() + 577);
    const Case cases[] = {
        {"whole valid file", ValidFile(5), ""},
        {"signature 00 00", noSignature, "its bytes 576 and 577 are 00 00, not 55 AA"},
        {"signature AA 55", swapped, "its bytes 576 and 577 are AA 55, not 55 AA"},
        {"size word 8635", wrongSize, "its size word is 8635, not 8636"},
        {"size word big-endian", bigEndianSize, "its size word is 3156279296, not 8636"},
        {"longer than the record", longer, ""},
        {"578 bytes", shortest, "it holds 578 bytes, fewer than the record's 8636"},
        {"8635 bytes", oneShort, "it holds 8635 bytes, fewer than the record's 8636"},
        {"577 bytes", cutInSignature, "it holds 577 bytes, fewer than the record's 8636"},
        {"empty", Image(), "it holds 0 bytes, fewer than the record's 8636"},
    };
    for (const auto& c : cases) {
        work.Write("option.cfg", c.file);
        TOptionSettings s;
        uint32_t counter = 1234;
        const TOptionsLoad load = LoadOptions("Tavo", s, counter);
        EXPECT_EQ(load.Rejected, !c.why.empty()) << c.what;
        EXPECT_EQ(load.Why, c.why) << c.what;
        Image read = c.file;
        read.resize(kOptionSettingsSize, 0);
        if (c.why.empty()) {
            EXPECT_EQ(ToImage(s), read) << c.what;
            EXPECT_EQ(counter, 5u) << c.what;
        } else {
            EXPECT_EQ(ToImage(s), DefaultsOver(read, "Tavo", "KV740 PENDRIVE")) << c.what;
            EXPECT_EQ(counter, 0u) << c.what;
        }
        // The same bytes from memory load the same record.
        TOptionSettings fromMemory;
        uint32_t memoryCounter = 1234;
        OptionsFromImage("Tavo", c.file.data(), c.file.size(), fromMemory, memoryCounter);
        EXPECT_EQ(ToImage(fromMemory), ToImage(s)) << c.what;
        EXPECT_EQ(memoryCounter, counter) << c.what;
    }
    // No file at all is no rejection: the defaults, without a word.
    std::filesystem::remove("option.cfg");
    TOptionSettings s;
    uint32_t counter = 1234;
    EXPECT_FALSE(LoadOptions("Tavo", s, counter).Rejected);
}

TEST_F(OptionFile, ARejectedFileKeepsTheBytesWithoutADefault)
{
    // Every byte 0xA5: the size word is wrong, so the defaults apply over what was read.
    const Image file(kOptionSettingsSize, 0xA5);
    work.Write("option.cfg", file);
    TOptionSettings s;
    uint32_t counter = 3;
    LoadOptions("BRELK", s, counter);
    EXPECT_EQ(ToImage(s), DefaultsOver(file, "BRELK", "PENDRIVE Disk"));
    EXPECT_EQ(s.TestPlane, 0xA5);
    EXPECT_EQ(s.FixChannel, 0xA5);
    EXPECT_EQ(s.TwoPlane, 0xA5);
    EXPECT_EQ(s.Reserved12[0], 0xA5);
    // Text defaults carry their NUL only; the three cleared fields are zero throughout.
    EXPECT_EQ(static_cast<uint8_t>(s.VendorStr[6]), 0xA5);
    EXPECT_EQ(s.Fixed19Code[5], 0);
    EXPECT_EQ(s.VolumeLabel[11], 0);
    EXPECT_EQ(counter, 0u);
}

TEST_F(OptionFile, AFileThatCannotBeOpenedRaisesTheOpenError)
{
    work.Write("option.cfg", ValidFile(1));
    // No descriptor can be opened in the child, so the present file cannot be read.
    const auto loadWithoutDescriptors = [] {
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_NOFILE, &none);
        TOptionSettings s;
        uint32_t counter = 0;
        try {
            LoadOptions("Tavo", s, counter);
        } catch (const EFOpenError&) {
            std::_Exit(3);
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(loadWithoutDescriptors(), testing::ExitedWithCode(3), "");
}

TEST_F(OptionFile, SaveForcesWhatDoesNotOutliveTheProgram)
{
    struct Case {
        bool bus16;
        uint8_t writeProtect, savedWriteProtect;
    };
    const Case cases[] = {{false, 0x01, 0x01}, {false, 0x11, 0x11}, {true, 0x01, 0x10}, {true, 0x00, 0x10}};
    for (const auto& c : cases) {
        TOptionSettings s;
        uint32_t counter = 0;
        LoadOptions("Tavo", s, counter);
        s.FixChannel = 3;
        s.AdvancedUnlock = 1;
        s.WriteProtect = c.writeProtect;
        s.TestPlane = 2;
        SaveOptions(s, 0x01020304, c.bus16);
        const Image file = ReadFileBytes("option.cfg", kOptionSettingsSize + 1);
        ASSERT_EQ(file.size(), kOptionSettingsSize);
        EXPECT_EQ(file[8633], 0);
        EXPECT_EQ(file[541], 0);
        EXPECT_EQ(file[540], c.savedWriteProtect);
        EXPECT_EQ(file[8596], 2);
        EXPECT_EQ((Image{file[572], file[573], file[574], file[575]}), (Image{4, 3, 2, 1}));
        EXPECT_EQ(s.FixChannel, 0);
        EXPECT_EQ(s.AdvancedUnlock, 0);
        EXPECT_EQ(s.WriteProtect, c.savedWriteProtect);
        EXPECT_EQ(s.SerialCounter, 0x01020304u);
        EXPECT_EQ(ToImage(s), file);
    }
}

// The write the main window makes at START and after OPTION's OK: the bytes of the exit's
// save, while the settings in force keep what lasts until the program ends.
TEST_F(OptionFile, TheFileWrittenDuringTheRunIsTheExitsAndTheSettingsStay)
{
    for (bool bus16 : {false, true}) {
        TOptionSettings s;
        uint32_t counter = 0;
        LoadOptions("Tavo", s, counter);
        s.FixChannel = 3;
        s.AdvancedUnlock = 1;
        s.WriteProtect = 0x01;
        s.SerialMode = 1;
        const TOptionSettings before = s;
        WriteOptionsFile(s, 0x00C0FFEE, bus16);
        const Image written = ReadFileBytes("option.cfg", kOptionSettingsSize + 1);
        EXPECT_EQ(ToImage(s), ToImage(before));   // nothing forced into the settings in force
        EXPECT_EQ(written, ToImage(SavedOptions(s, 0x00C0FFEE, bus16)));
        // The exit writes the same bytes.
        SaveOptions(s, 0x00C0FFEE, bus16);
        EXPECT_EQ(ReadFileBytes("option.cfg", kOptionSettingsSize + 1), written);
        // And the next start takes the counter from it.
        TOptionSettings next;
        uint32_t nextCounter = 0;
        LoadOptions("Tavo", next, nextCounter);
        EXPECT_EQ(nextCounter, 0x00C0FFEEu);
    }
}

TEST_F(OptionFile, LoadAndSaveRoundTripByteForByte)
{
    Image file = ValidFile(0x00ABCDEF);
    file[541] = 0;  // AdvancedUnlock and FixChannel are stored as 0 by every save
    file[8633] = 0;
    file[540] = 0x10;
    work.Write("option.cfg", file);
    TOptionSettings s;
    uint32_t counter = 0;
    LoadOptions("Tavo", s, counter);
    EXPECT_EQ(counter, 0x00ABCDEFu);
    SaveOptions(s, counter, true);
    EXPECT_EQ(ReadFileBytes("option.cfg", kOptionSettingsSize + 1), file);
    EXPECT_EQ(OtherNames(), std::vector<std::string>{});
}

TEST_F(OptionFile, AFailedSaveRaisesAndKeepsTheOldFile)
{
    const Image old = ValidFile(1);
    work.Write("option.cfg", old);
    TOptionSettings s;
    uint32_t counter = 0;
    LoadOptions("Tavo", s, counter);
    s.FixChannel = 2;
    {
        NoFileMayGrow full; // the new file cannot be written
        EXPECT_THROW(SaveOptions(s, 9, false), EWriteError);
    }
    EXPECT_EQ(ReadFileBytes("option.cfg", kOptionSettingsSize + 1), old);
    EXPECT_EQ(s.FixChannel, 2); // nothing forced when nothing was saved
    EXPECT_EQ(s.SerialCounter, 1u);
    EXPECT_EQ(OtherNames(), std::vector<std::string>{});

    std::filesystem::remove("option.cfg");
    std::filesystem::create_directories("option.cfg/inside"); // cannot be replaced by a file
    EXPECT_THROW(SaveOptions(s, 9, false), EWriteError);
    EXPECT_EQ(OtherNames(), std::vector<std::string>{});
}

// A working directory the operator may not write: the save at exit and after OPTION's OK says
// which file and the system's reason (it said only "Cannot create file option.cfg").
TEST_F(OptionFile, ASaveThatCannotBeMadeSaysWhy)
{
    work.Write("option.cfg", ValidFile(1));
    ASSERT_EQ(::chmod(work.Path().c_str(), ::geteuid() == 0 ? 0755 : 0555), 0);
    const std::string said = testsupport::AnswerWithin(
        [] {
            if (!testsupport::AsStationUser())
                return std::string("<cannot become the station's user>");
            TOptionSettings s;
            uint32_t counter = 0;
            LoadOptions("Tavo", s, counter);
            std::string texts;
            for (int i = 0; i < 2; i++) {
                try {
                    if (i == 0)
                        SaveOptions(s, 9, false);
                    else
                        WriteOptionsFile(s, 9, false);
                    texts += "<saved>\n";
                } catch (const EFCreateError& e) {
                    texts += std::string(e.what()) + "\n";
                }
            }
            return texts;
        },
        std::chrono::seconds(30));
    EXPECT_EQ(said, "Cannot create file option.cfg (Permission denied)\nCannot create file option.cfg (Permission denied)\n");
    ASSERT_EQ(::chmod(work.Path().c_str(), 0755), 0);
    EXPECT_EQ(ReadFileBytes("option.cfg", kOptionSettingsSize + 1), ValidFile(1));
}

} // namespace
