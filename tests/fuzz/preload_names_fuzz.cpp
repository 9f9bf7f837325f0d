// Fuzz target: the names of the preload files, from the paths of the settings and the volume
// label to the root directory a format writes. Whatever the paths and the label hold:
//   - every long name is 1..255 UTF-16 units, well-formed (surrogates in pairs), without a
//     unit a long name may not hold; a base name in valid UTF-8 reads back unit for unit
//     (but for the replaced characters), one that is not has no more units than bytes;
//   - every 8.3 name holds only bytes an 8.3 name may hold, never begins with a blank or 0xE5,
//     has a blank extension when the base name has no dot, and differs from every other 8.3
//     name of the directory and from the label;
//   - the directory read back entry by entry gives the label, then per file its long-name
//     entries (ordinals from the highest down, the checksum of its 8.3 name) holding its long
//     name, and its 8.3 entry with its first cluster and size; nothing after the last file;
//   - the host's comparison of long names is reflexive and symmetric and ignores ASCII case.
//
// Input: byte 0 chooses the volume; then the label setting, and after it up to ten paths,
// each ended by a NUL byte (a settings field ends at its first NUL). A path whose base name no
// regular file can have ("", ".", "..") is no input the station can meet.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/layout/fat_volume.h"
#include "engine/layout/preload_layout.h"
#include "engine/shared_state.h"
#include "platform/bytes.h"
#include "platform/codepage.h"
#include "tests/fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::Check;

// Settings field widths: the label and one preload path, each with its NUL.
constexpr size_t kLabelField = 12;
constexpr size_t kPathField = 200;

constexpr uint8_t kAttrLabel = 0x08;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kAttrArchive = 0x20;
constexpr uint8_t kLastOrdinal = 0x40;
constexpr size_t kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Volumes of the kinds a format makes: FAT16 and FAT32 on pages of 4, 8 and 16 sectors.
struct VolumeChoice {
    uint32_t CapacityMB;
    uint8_t FatType;
    uint8_t PageSectors;
};
constexpr VolumeChoice kVolumes[] = {
    {64, 0, 4}, {1024, 0, 8}, {4096, 1, 4}, {4096, 1, 8}, {8192, 1, 16}, {2048, 0, 16},
};

const std::vector<TFatVolume>& Volumes()
{
    static const std::vector<TFatVolume> volumes = [] {
        std::vector<TFatVolume> out;
        for (const VolumeChoice& c : kVolumes) {
            TFatVolume v;
            Check(PlanFatVolume(c.CapacityMB, c.FatType, c.PageSectors, Fat16ClusterSectorsFor(c.CapacityMB), v) ==
                  TFatPlan::Ok);
            out.push_back(v);
        }
        return out;
    }();
    return volumes;
}

// UTF-8 read on its own terms: nothing for bytes that are not well-formed (overlong forms,
// surrogates and code points above U+10FFFF included).
std::optional<std::u16string> DecodeUtf8(std::string_view s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = static_cast<uint8_t>(s[i]);
        size_t len = 1;
        uint32_t cp = c;
        uint32_t least = 0;
        if (c >= 0x80) {
            if ((c & 0xE0) == 0xC0) {
                len = 2, cp = c & 0x1F, least = 0x80;
            } else if ((c & 0xF0) == 0xE0) {
                len = 3, cp = c & 0x0F, least = 0x800;
            } else if ((c & 0xF8) == 0xF0) {
                len = 4, cp = c & 0x07, least = 0x10000;
            } else {
                return std::nullopt;
            }
            if (s.size() - i < len)
                return std::nullopt;
            for (size_t k = 1; k < len; k++) {
                const uint8_t t = static_cast<uint8_t>(s[i + k]);
                if ((t & 0xC0) != 0x80)
                    return std::nullopt;
                cp = cp << 6 | (t & 0x3F);
            }
            if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return std::nullopt;
        }
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
        i += len;
    }
    return out;
}

bool HighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool LowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

bool LongNameUnit(char16_t u)
{
    switch (u) {
    case u'"': case u'*': case u'/': case u':': case u'<': case u'>': case u'?': case u'\\': case u'|': case 0x7F:
        return false;
    default:
        return u >= 0x20;
    }
}

bool ShortNameByte(uint8_t b, bool first)
{
    if (first && b == 0x05)   // a first byte 0xE5, stored
        return true;
    if (b >= 0x80)
        return !(first && b == 0xE5);
    if ((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'))
        return true;
    if (b == ' ')
        return !first;
    return std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(b)) != std::string_view::npos;
}

uint8_t Checksum(const uint8_t* name)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < kLabelBytes; i++)
        sum = static_cast<uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + name[i]);
    return sum;
}

std::u16string AsciiUpper(std::u16string s)
{
    for (char16_t& c : s)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 0x20);
    return s;
}

void CheckLongName(const std::string& base, const std::u16string& name)
{
    Check(!name.empty() && name.size() <= kMaxLongNameUnits);
    for (size_t i = 0; i < name.size(); i++) {
        Check(LongNameUnit(name[i]));
        if (HighSurrogate(name[i]))
            Check(i + 1 < name.size() && LowSurrogate(name[i + 1]));
        if (LowSurrogate(name[i]))
            Check(i > 0 && HighSurrogate(name[i - 1]));
    }
    const std::optional<std::u16string> utf16 = DecodeUtf8(base);
    Check(utf16.has_value() == platform::IsValidUtf8(base));
    if (!utf16) {
        Check(name.size() <= base.size());
        return;
    }
    std::u16string expected = *utf16;
    for (char16_t& u : expected)
        if (!LongNameUnit(u) && !HighSurrogate(u) && !LowSurrogate(u))
            u = u'_';
    if (expected.size() > kMaxLongNameUnits)
        expected.resize(HighSurrogate(expected[kMaxLongNameUnits - 1]) ? kMaxLongNameUnits - 1 : kMaxLongNameUnits);
    Check(name == expected);
}

void CheckShortNames(const std::vector<std::string>& bases, const std::vector<TShortName>& names,
                     const TShortName* label)
{
    Check(names.size() == bases.size());
    for (size_t k = 0; k < names.size(); k++) {
        const TShortName& n = names[k];
        for (size_t i = 0; i < n.size(); i++)
            Check(ShortNameByte(n[i], i == 0));
        if (bases[k].find('.') == std::string::npos)
            Check(n[8] == ' ' && n[9] == ' ' && n[10] == ' ');
        if (label != nullptr)
            Check(n != *label);
        for (size_t j = 0; j < k; j++)
            Check(n != names[j]);
    }
}

// The directory read back: the label entry, then each file's entries in order.
void CheckDirectory(const std::vector<uint8_t>& dir, const TPreloadLayout& layout, const uint8_t* labelEntry)
{
    const size_t entries = dir.size() / kDirEntryBytes;
    size_t e = 0;
    auto entry = [&](size_t i) { return dir.data() + i * kDirEntryBytes; };
    if (layout.Label) {
        Check(entries > 0 && std::memcmp(entry(0), labelEntry, kDirEntryBytes) == 0 &&
              entry(0)[11] == kAttrLabel);
        e = 1;
    }
    for (const TPreloadEntry& f : layout.Files) {
        const uint8_t sum = Checksum(f.ShortName.data());
        const size_t count = std::max<size_t>(1, (f.LongName.size() + 12) / 13);
        Check(e + count + 1 <= entries);
        std::u16string units(count * 13, u'\0');
        for (size_t n = count; n >= 1; n--, e++) {
            const uint8_t* p = entry(e);
            Check(p[0] == (n | (n == count ? kLastOrdinal : 0)));
            Check(p[11] == kAttrLongName && p[12] == 0 && p[13] == sum && p[26] == 0 && p[27] == 0);
            for (size_t i = 0; i < 13; i++)
                units[(n - 1) * 13 + i] = static_cast<char16_t>(platform::GetLe16(p + kUnitOffsets[i]));
        }
        // The name, a 0x0000 after it when there is room, then 0xFFFF to the end.
        const size_t end = units.find(u'\0');
        Check(units.substr(0, end) == f.LongName);
        if (end != std::u16string::npos)
            for (size_t i = end + 1; i < units.size(); i++)
                Check(units[i] == 0xFFFF);
        const uint8_t* s = entry(e++);
        Check(std::memcmp(s, f.ShortName.data(), kLabelBytes) == 0 && s[11] == kAttrArchive);
        Check((uint32_t(platform::GetLe16(s + 20)) << 16 | platform::GetLe16(s + 26)) == f.FirstCluster);
        Check(platform::GetLe32(s + 28) == f.Size);
    }
    // (memcmp rather than a loop: an instrumented loop over 16 KB would cost more than the rest.)
    static const std::vector<uint8_t> zeros(kFat16RootSectors * 16 * kFatSectorBytes, 0);
    const size_t used = e * kDirEntryBytes;
    Check(used <= dir.size() && dir.size() - used <= zeros.size());
    if (used < dir.size())
        Check(std::memcmp(dir.data() + used, zeros.data(), dir.size() - used) == 0);
}

std::string Input(uint8_t volume, const std::string& label, const std::vector<std::string>& paths)
{
    std::string in(1, static_cast<char>(volume));
    in += label;
    for (const std::string& p : paths)
        in += std::string(1, '\0') + p;
    return in;
}

// Seeds: the end-to-end test's ten names (ASCII, CJK, 13 and 14 UTF-16 units, a first byte
// 0xE5), names that meet in one 8.3 name or the label, Big5 and broken bytes, a 199-byte path.
void WriteSeeds(fuzzsupport::SeedWriter& seeds)
{
    const std::vector<std::string> ten = {
        "files/readme.txt",
        "files/\xE6\xB8\xAC\xE8\xA9\xA6\xE6\xAA\x94\xE6\xA1\x88.bin",
        "files/thirteen_.txt",
        "files/fourteen__.txt",
        "files/\xE5\x8F\xB0\xE7\x81\xA3.dat",
        "files/empty.txt",
        "files/big.bin",
        "files/a.txt",
        "files/Setup Program.exe",
        "files/notes_archive.txt",
    };
    seeds.Add("ten", Input(0, "", ten));
    seeds.Add("ten-label", Input(2, "Mastrel", ten));
    seeds.Add("label-meets-name", Input(3, "readme  txt", {"readme.txt", "README.TXT", "read me.txt", "readme.txt.bak"}));
    seeds.Add("tails", Input(4, "LONGFI~1TXT", {"longfilename1.txt", "longfilename2.txt", "longfilename3.txt",
                                                "longfi~1.txt", "LONGFILENAME1.TXT"}));
    seeds.Add("big5", Input(1, "\xB4\xFA\xB8\xD5", {"\xB4\xFA\xB8\xD5.txt", "\xE5.txt", "\xFF\xFE\x80.bin"}));
    seeds.Add("odd", Input(5, " ", {".hidden", "noext", "a.b.c", "trailing.", " lead.txt", "\xF0\x9F\x98\x80.txt",
                                    "x:y?.txt", "dir/sub/tab\there.txt"}));
    seeds.Add("long", Input(2, "NO NAME", {std::string(kPathField - 1, 'n'), "dir/" + std::string(150, 'w') + ".dat"}));
}

} // namespace

FUZZ_INITIALIZE(nullptr, WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const TFatVolume& volume = Volumes()[data[0] % Volumes().size()];
    std::vector<std::string_view> fields;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (size_t from = 0;;) {
        const size_t nul = rest.find('\0', from);
        fields.push_back(rest.substr(from, nul == std::string_view::npos ? std::string_view::npos : nul - from));
        if (nul == std::string_view::npos || fields.size() > size_t(kPreloadFileSlots))
            break;
        from = nul + 1;
    }

    // The label as the settings hold it and as the directory carries it.
    char setting[kLabelField] = {};
    std::memcpy(setting, fields[0].data(), std::min(fields[0].size(), kLabelField));
    const bool labelSet = VolumeLabelSet(setting, sizeof setting);
    uint8_t labelText[kLabelBytes];
    VolumeLabelText(setting, sizeof setting, labelText);
    uint8_t labelEntry[kDirEntryBytes];
    EncodeLabelEntry(labelText, platform::LocalDateTime{2026, 1, 2, 3, 4, 5, 0}, labelEntry);
    TShortName labelName;
    std::memcpy(labelName.data(), labelEntry, kLabelBytes);

    // The files, as the format plans them.
    std::vector<std::string> bases;
    std::vector<TPreloadEntry> files;
    for (size_t k = 1; k < fields.size(); k++) {
        const std::string path(fields[k].substr(0, kPathField - 1));
        std::string base = PreloadBaseName(path);
        if (base.empty() || base == "." || base == "..")
            return 0;
        TPreloadEntry f;
        f.LongName = PreloadLongName(base);
        f.FileDate = 0x5A215C43;
        f.Size = static_cast<uint32_t>((k % 3) * 5000 * k);   // empty ones too
        CheckLongName(base, f.LongName);
        bases.push_back(std::move(base));
        files.push_back(std::move(f));
    }
    const std::vector<TShortName> shortNames = BuildShortNames(bases, labelSet ? &labelName : nullptr);
    CheckShortNames(bases, shortNames, labelSet ? &labelName : nullptr);
    for (size_t k = 0; k < files.size(); k++)
        files[k].ShortName = shortNames[k];

    std::vector<std::u16string> upper;
    for (size_t i = 0; i < files.size(); i++) {
        const std::u16string& a = files[i].LongName;
        upper.push_back(AsciiUpper(a));
        Check(SameLongName(a, a));
        for (size_t j = 0; j < i; j++) {
            const std::u16string& b = files[j].LongName;
            const bool same = SameLongName(a, b);
            Check(same == SameLongName(b, a));
            if (upper[i] == upper[j])
                Check(same);
        }
    }

    const TPreloadLayout layout = PlanPreloadLayout(volume, std::move(files), labelSet);
    Check(PreloadLayoutProblem(volume, layout) == nullptr);
    const uint32_t pages = volume.IsFat32() ? layout.DirPages : kFat16RootSectors / volume.PageSectors;
    const size_t pageBytes = size_t(volume.PageSectors) * kFatSectorBytes;
    std::vector<uint8_t> dir(pages * pageBytes);
    for (uint32_t j = 0; j < pages; j++)
        EncodeDirectoryPage(volume, layout, labelEntry, j, dir.data() + j * pageBytes);
    CheckDirectory(dir, layout, labelEntry);
    return 0;
}
