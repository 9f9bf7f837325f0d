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
    // FixChannel has no default; only a channel the station has is kept.
    if (image[8633] > 4)
        image[8633] = 0;
    return image;
}

// A file the options dialog could have stored, every byte it does not judge a pattern: the
// texts fill their fields but for their end, the choices at their last item.
Image ValidFile(uint32_t serialCounter)
{
    Image image = Pattern(kOptionSettingsSize, 99);
    PutU32(image, 0, 8636);
    image[576] = 0x55;
    image[577] = 0xAA;
    PutU32(image, 572, serialCounter);
    const std::pair<size_t, size_t> texts[] = {{21, 12},  {33, 20},  {93, 12},  {116, 21}, {137, 201},
                                               {338, 201}, {546, 21}, {567, 5}, {8612, 21}};
    for (const auto& [offset, size] : texts)
        image[offset + size - 1] = 0;
    PutU32(image, 584, 3);
    for (size_t i = 0; i < 3; i++)
        image[588 + 200 * i + 199] = 0;
    image[92] = 1;
    PutU32(image, 108, 0xFFFF);
    PutU32(image, 112, 0xABCD);
    image[539] = 1;
    image[540] = 0x11;
    image[541] = 1;
    image[545] = 1;
    image[8588] = 0x27;
    image[8589] = 0x37;
    image[8590] = 4;
    image[8597] = 1;
    image[8598] = 1;
    image[8599] = 5;
    image[8600] = 0xFF;   // an editable list the operator typed over stores 255
    image[8601] = 4;
    image[8602] = 5;
    image[8603] = 2;
    image[8633] = 4;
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
    Image onlyFirst = ValidFile(5);
    onlyFirst[577] = 0x00;
    Image onlySecond = ValidFile(5);
    onlySecond[576] = 0x00;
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
        {"signature 55 00", onlyFirst, "its bytes 576 and 577 are 55 00, not 55 AA"},
        {"signature 00 AA", onlySecond, "its bytes 576 and 577 are 00 AA, not 55 AA"},
        {"size word 8635", wrongSize, "its size word is 8635, not 8636"},
        {"size word big-endian", bigEndianSize, "its size word is 3156279296, not 8636"},
        {"longer than the record", longer, "it holds 9000 bytes, more than the record's 8636"},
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

// A record with the right size word and signature is taken only when the options dialog could
// have stored every field: a text without its end, a choice or count the dialog does not offer
// rejects it, naming the first such field in the record's order. Values the station gives a
// meaning outside the dialog's choices pass. Before, such a file was used without a word (a FAT
// type 7 ran as FAT32, a leading code of 12 characters gave devices one serial number) and
// written back.
TEST_F(OptionFile, AFieldTheDialogCouldNotHaveStoredRejectsTheFile)
{
    struct Case {
        const char* What;
        std::function<void(Image&)> Change;
        std::string Why;   // "" for a file taken
    };
    const auto fill = [](size_t offset, size_t size) {
        return [offset, size](Image& f) { std::fill_n(f.begin() + static_cast<ptrdiff_t>(offset), size, 'A'); };
    };
    const auto byte = [](size_t offset, uint8_t value) { return [offset, value](Image& f) { f[offset] = value; }; };
    const auto word = [](size_t offset, uint32_t value) { return [offset, value](Image& f) { PutU32(f, offset, value); }; };
    const Case cases[] = {
        {"First 11 Codes of 12 bytes", fill(21, 12), "its First 11 Codes has no end within its 12 bytes"},
        {"Fixed 19 Codes of 20 bytes", fill(33, 20), "its Fixed 19 Codes has no end within its 20 bytes"},
        {"Volume Label of 12 bytes", fill(93, 12), "its Volume Label has no end within its 12 bytes"},
        {"Vendor String of 21 bytes", fill(116, 21), "its Vendor String has no end within its 21 bytes"},
        {"File Name of 201 bytes", fill(137, 201), "its File Name has no end within its 201 bytes"},
        {"CD-ROM file of 201 bytes", fill(338, 201), "its CD-ROM file name has no end within its 201 bytes"},
        {"Product String of 21 bytes", fill(546, 21), "its Product String has no end within its 21 bytes"},
        {"Product Rev. of 5 bytes", fill(567, 5), "its Product Rev. has no end within its 5 bytes"},
        {"a preload path of 200 bytes", fill(588 + 200, 200), "its preload file 2 has no end within its 200 bytes"},
        {"Data Compare name of 21 bytes", fill(8612, 21),
         "its Data Compare Function Name has no end within its 21 bytes"},
        {"RsvBadBlkTable 2", byte(92, 2), "its RsvBadBlkTable is 2, not 0 or 1"},
        {"Pid 0x10000", word(108, 0x10000), "its Pid is 0x10000, not 0x0000 to 0xFFFF"},
        {"Vid 0xFFFFFFFF", word(112, 0xFFFFFFFF), "its Vid is 0xFFFFFFFF, not 0x0000 to 0xFFFF"},
        {"CdromAutorun 255", byte(539, 255), "its CdromAutorun is 255, not 0 or 1"},
        {"WriteProtect 0x21", byte(540, 0x21), "its WriteProtect is 0x21, not 0x00, 0x01, 0x10 or 0x11"},
        {"WriteProtect 0x02", byte(540, 0x02), "its WriteProtect is 0x02, not 0x00, 0x01, 0x10 or 0x11"},
        {"AdvancedUnlock 2", byte(541, 2), "its AdvancedUnlock is 2, not 0 or 1"},
        {"LoadDynamicCode 7", byte(545, 7), "its LoadDynamicCode is 7, not 0 or 1"},
        {"PreloadCount 41", word(584, 41), "its PreloadCount is 41, not 0 to 40"},
        {"PreloadCount 2^32-1", word(584, 0xFFFFFFFF), "its PreloadCount is 4294967295, not 0 to 40"},
        {"a count past the names", [](Image& f) { f[588 + 400] = 0; },
         "its preload list names 2 files, fewer than its PreloadCount of 3"},
        // The ID codes OPTION sets again on every OK are the ID sector's, taken as stored: a
        // record written from zeros by another program keeps them 0.
        {"ID codes 0x00 0x00", [](Image& f) { f[8588] = 0; f[8589] = 0; }, ""},
        {"EccBits 5", byte(8590, 5), "its EccBits is 5, not 0 to 4"},
        {"FatType 7", byte(8597, 7), "its FatType is 7, not 0 or 1"},
        {"FatType 9", byte(8597, 9), "its FatType is 9, not 0 or 1"},
        {"FlashTypeSel 2", byte(8598, 2), "its FlashTypeSel is 2, not 0 or 1"},
        {"TestPattern 6", byte(8599, 6), "its TestPattern is 6, not 0 to 5 or 255"},
        {"IdleLed 2", byte(8600, 2), "its IdleLed is 2, not 0, 1 or 255"},
        {"FailLed 5", byte(8601, 5), "its FailLed is 5, not 0 to 4 or 255"},
        {"BusyLed 6", byte(8602, 6), "its BusyLed is 6, not 0 to 5 or 255"},
        {"ScanSpeed 3", byte(8603, 3), "its ScanSpeed is 3, not 0 to 2 or 255"},
        {"FixChannel 173", byte(8633, 173), "its FixChannel is 173, not 0 to 4"},
        {"the first of two in the record's order",
         [](Image& f) {
             f[8633] = 173;
             f[8597] = 7;
         },
         "its FatType is 7, not 0 or 1"},
        // What the station gives a meaning, and what the dialog takes whole, passes.
        {"SerialMode 7 (Auto, with a warning)", byte(4, 7), ""},
        {"FlashTest 6 (the bad-block check)", byte(53, 6), ""},
        {"FlashTest 200 (the high level format)", byte(53, 200), ""},
        {"the editable lists without an item", [](Image& f) { std::fill_n(f.begin() + 8599, 5, 0xFF); }, ""},
        {"no preload files, a path left in a slot", [](Image& f) { PutU32(f, 584, 0); }, ""},
        {"forty preload paths",
         [](Image& f) {
             PutU32(f, 584, 40);
             for (size_t i = 0; i < 40; i++)
                 f[588 + 200 * i + 199] = 0;
         },
         ""},
        {"Fixed 19 Codes of 19 characters", [](Image& f) { PutText(f, 33, std::string(19, '9')); }, ""},
        {"First 11 Codes of 11 characters", [](Image& f) { PutText(f, 21, std::string(11, 'K')); }, ""},
        {"WriteProtect 0x00", byte(540, 0x00), ""},
        {"negative bins, any counters and seed", [](Image& f) { PutU32(f, 60, 0xFFFFFFFF); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Image file = ValidFile(9);
        c.Change(file);
        work.Write("option.cfg", file);
        TOptionSettings s;
        uint32_t counter = 0;
        const TOptionsLoad load = LoadOptions("Tavo", s, counter);
        EXPECT_EQ(load.Why, c.Why);
        EXPECT_EQ(counter, c.Why.empty() ? 9u : 0u);
    }
    // Random bytes with the right size word and signature (they ended in "Can not get flash
    // information.", and the counter bytes were rewritten).
    std::mt19937 rng(8636);
    for (int round = 0; round < 20; round++) {
        Image noise(kOptionSettingsSize);
        for (uint8_t& b : noise)
            b = static_cast<uint8_t>(rng());
        PutU32(noise, 0, 8636);
        noise[576] = 0x55;
        noise[577] = 0xAA;
        EXPECT_EQ(WhyOptionsRejected(noise.data(), noise.size()).rfind("its ", 0), 0u) << round;
    }
}

// After a rejection the defaults go over what was read, and the fields without a default keep
// its bytes: the record the station then writes is taken at its next start, never rejected again.
TEST_F(OptionFile, TheRecordWrittenAfterARejectionIsTakenAtTheNextStart)
{
    std::mt19937 rng(4417);
    for (int round = 0; round < 20; round++) {
        Image noise(kOptionSettingsSize);
        for (uint8_t& b : noise)
            b = static_cast<uint8_t>(rng());
        PutU32(noise, 0, 8636);
        noise[576] = 0x55;
        noise[577] = 0xAA;
        work.Write("option.cfg", noise);
        TOptionSettings s;
        uint32_t counter = 0;
        ASSERT_TRUE(LoadOptions("Tavo", s, counter).Rejected);
        std::filesystem::remove("option.cfg");
        SaveOptions(s, 77, round % 2 == 0);
        TOptionSettings next;
        uint32_t nextCounter = 0;
        const TOptionsLoad load = LoadOptions("Tavo", next, nextCounter);
        EXPECT_EQ(load.Why, "") << round;
        EXPECT_EQ(nextCounter, 77u);
    }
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
    // A flash channel the station does not have would leave every device without flash.
    EXPECT_EQ(s.FixChannel, 0);
    EXPECT_EQ(s.TwoPlane, 0xA5);
    EXPECT_EQ(s.Reserved12[0], 0xA5);
    // Text defaults carry their NUL only; the three cleared fields are zero throughout.
    EXPECT_EQ(static_cast<uint8_t>(s.VendorStr[6]), 0xA5);
    EXPECT_EQ(s.Fixed19Code[5], 0);
    EXPECT_EQ(s.VolumeLabel[11], 0);
    EXPECT_EQ(counter, 0u);
    // A channel the station has survives the defaults.
    Image fixed = file;
    fixed[8633] = 3;
    work.Write("option.cfg", fixed);
    LoadOptions("BRELK", s, counter);
    EXPECT_EQ(s.FixChannel, 3);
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
