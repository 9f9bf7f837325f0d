/*
 * Lays out the files preloaded onto a planned FAT volume and serializes what the host reads.
 * PreloadBaseName and PreloadLongName give each file a UTF-16 long name, and BuildShortNames gives
 * it a distinct 8.3 name. PlanPreloadLayout counts directory entries, sizes the root directory and
 * gives the files consecutive cluster runs after it, filling each entry's Clusters and
 * FirstCluster. PreloadLayoutProblem checks that plan against the volume. The page encoders and
 * PreloadSectorSource each derive one FAT page, directory page or data sector from the plan alone.
 */
#include "engine/layout/preload_layout.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/bytes.h"
#include "platform/codepage.h"

namespace {

using platform::PutLe16;
using platform::PutLe32;

// Directory entry fields.
constexpr size_t kEntryName = 0;
constexpr size_t kEntryAttribute = 11;
// Create time and the create date after it are written as one 32-bit value; the write time at 22
// likewise carries the write date at 24.
constexpr size_t kEntryCreateTime = 14;
constexpr size_t kEntryAccessDate = 18;
constexpr size_t kEntryClusterHigh = 20;
constexpr size_t kEntryWriteTime = 22;
constexpr size_t kEntryClusterLow = 26;
constexpr size_t kEntrySize = 28;
constexpr uint8_t kAttrArchive = 0x20;
// Long-name entry fields.
constexpr size_t kLfnOrdinal = 0;
constexpr size_t kLfnAttribute = 11;
constexpr size_t kLfnChecksum = 13;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kLfnLast = 0x40;
// Byte offsets of the 13 name units of a long-name entry.
constexpr size_t kLfnUnitOffsets[kLongNameUnitsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

constexpr size_t kShortBase = 8;
constexpr size_t kShortExt = 3;
constexpr uint8_t kDeletedMark = 0xE5;
// A stored first byte of 0xE5 would mark the entry deleted.
constexpr uint8_t kDeletedMarkStored = 0x05;
// 1980-01-01 00:00, for a file whose date the packed form cannot hold.
constexpr int32_t kEarliestDosDate = 0x00210000;
constexpr uint32_t kFat16End = 0xFFFF;
constexpr uint32_t kFat32End = 0x0FFFFFFF;

uint8_t Upper(uint8_t b) { return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 'a' + 'A') : b; }

// Bytes an 8.3 name holds: capitals, digits, the blank, the OEM range and ! # $ % & ' ( ) - @
// ^ _ ` { } ~.
bool ShortNameByte(uint8_t b)
{
    if (b >= 0x80)
        return true;
    if ((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == ' ')
        return true;
    // b != 0 is needed because strchr also finds the string's terminating zero.
    return b != 0 && std::strchr("!#$%&'()-@^_`{}~", b) != nullptr;
}

uint8_t ShortNameChar(uint8_t b) { return ShortNameByte(b) ? b : '_'; }

// Bytes [from, from + n) of `text` upper-cased and made 8.3 bytes, blank-padded.
void PutPart(const std::string& text, size_t from, size_t n, uint8_t* out)
{
    for (size_t i = 0; i < n; i++)
        out[i] = from + i < text.size() ? ShortNameChar(Upper(static_cast<uint8_t>(text[from + i]))) : ' ';
}

void FixFirstByte(TShortName& name)
{
    if (name[0] == ' ')
        name[0] = '_';
    else if (name[0] == kDeletedMark)
        name[0] = kDeletedMarkStored;
}

// `name` with its base part cut to make room for "~n" at its end.
TShortName WithTail(const TShortName& name, uint32_t n)
{
    TShortName out = name;
    const std::string tail = "~" + std::to_string(n);
    // The tail overwrites the end of the base part: "LONGFILE" with 3 gives "LONGFI~3", with 10
    // "LONGF~10"; a short base keeps its blanks before the tail.
    std::memcpy(out.data() + kShortBase - tail.size(), tail.data(), tail.size());
    return out;
}

std::u16string FromUtf16Le(const std::string& bytes)
{
    std::u16string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
    return out;
}

char16_t FoldCase(char16_t c)
{
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - 0x20);
    // Latin-1 (without the division sign), Greek (without final sigma) and Cyrillic 0x0430..0x044F
    // sit 0x20 above their capitals; Cyrillic 0x0450..0x045F sits 0x50 above.
    if ((c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) || (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2) ||
        (c >= 0x0430 && c <= 0x044F))
        return static_cast<char16_t>(c - 0x20);
    if (c >= 0x0450 && c <= 0x045F)
        return static_cast<char16_t>(c - 0x50);
    return c;
}

uint32_t ClusterBytes(const TFatVolume& v)
{
    return uint32_t(v.IsFat32() ? v.PageSectors : v.ClusterSectors) * kFatSectorBytes;
}

// FAT32 clusters are one page; each sector holds 16 entries, so 8-sector pages hold 128.
uint32_t EntriesPerPage(const TFatVolume& v) { return uint32_t(v.PageSectors) * (kFatSectorBytes / kDirEntryBytes); }

} // namespace

std::string PreloadBaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::u16string PreloadLongName(const std::string& baseName)
{
    std::string utf8 = baseName;
    // Non-UTF-8 bytes are read as Big5 with '_' for what cannot be decoded; a failed UTF-16
    // encoding leaves an empty name.
    if (!platform::IsValidUtf8(utf8))
        utf8 = platform::DecodeTextLenient(baseName, platform::CP_BIG5, "_");
    std::string utf16;
    if (!platform::EncodeText(utf8, platform::CP_UTF16LE, utf16))
        utf16.clear();
    std::u16string name = FromUtf16Le(utf16);
    for (char16_t& c : name)
        if (c < 0x20 || c == 0x7F || std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos)
            c = u'_';
    if (name.size() > kMaxLongNameUnits) {
        size_t keep = kMaxLongNameUnits;
        // Never half a surrogate pair.
        if (name[keep - 1] >= 0xD800 && name[keep - 1] <= 0xDBFF)
            keep--;
        name.resize(keep);
    }
    return name;
}

bool SameLongName(const std::u16string& a, const std::u16string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

TShortName BuildShortName(const std::string& baseName, size_t index)
{
    // "readme.txt" at index 0 gives base "README  ", which becomes "README~1" because the whole
    // name exceeds 8 bytes, and extension "TXT".
    const size_t dot = baseName.rfind('.');
    const std::string base = dot == std::string::npos ? baseName : baseName.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : baseName.substr(dot + 1);
    TShortName name;
    PutPart(base, 0, kShortBase, name.data());
    // A whole name longer than 8 bytes takes the file's number.
    if (baseName.size() > kShortBase)
        name = WithTail(name, static_cast<uint32_t>(index + 1));
    PutPart(ext, 0, kShortExt, name.data() + kShortBase);
    FixFirstByte(name);
    return name;
}

std::vector<TShortName> BuildShortNames(const std::vector<std::string>& baseNames, const TShortName* label)
{
    std::set<TShortName> taken;
    if (label != nullptr)
        taken.insert(*label);
    std::vector<TShortName> names;
    for (size_t k = 0; k < baseNames.size(); k++) {
        TShortName name = BuildShortName(baseNames[k], k);
        // Never more names than tails: at most ten files and one label share a directory.
        for (uint32_t n = 1; taken.count(name) != 0; n++)
            name = WithTail(BuildShortName(baseNames[k], k), n);
        taken.insert(name);
        names.push_back(name);
    }
    return names;
}

uint8_t ShortNameChecksum(const TShortName& name)
{
    uint8_t sum = 0;
    // Each step rotates the sum right one bit and adds the next name byte; every long-name entry
    // of a file carries the result.
    for (uint8_t b : name)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
    return sum;
}

uint32_t LongNameEntries(size_t units)
{
    // 0 or 13 units take one entry, 14 take two.
    return std::max<uint32_t>(1, static_cast<uint32_t>((units + kLongNameUnitsPerEntry - 1) / kLongNameUnitsPerEntry));
}

void EncodeLongNameEntry(const std::u16string& name, uint32_t ordinal, uint8_t checksum, uint8_t* entry)
{
    std::memset(entry, 0, kDirEntryBytes);
    const uint32_t count = LongNameEntries(name.size());
    entry[kLfnOrdinal] = static_cast<uint8_t>(ordinal | (ordinal == count ? kLfnLast : 0));
    entry[kLfnAttribute] = kAttrLongName;
    entry[kLfnChecksum] = checksum;
    const size_t first = size_t(ordinal - 1) * kLongNameUnitsPerEntry;
    for (size_t i = 0; i < kLongNameUnitsPerEntry; i++) {
        const size_t pos = first + i;
        // After the name comes one 0x0000, then 0xFFFF padding: entry 2 of a 15-unit name holds
        // units 13 and 14, the zero, then ten 0xFFFF. A name filling its last entry exactly gets
        // no zero.
        const uint16_t unit = pos < name.size() ? name[pos] : pos == name.size() ? 0x0000 : 0xFFFF;
        PutLe16(entry + kLfnUnitOffsets[i], unit);
    }
}

void EncodeShortEntry(const TShortName& name, int32_t fileDate, uint32_t firstCluster, uint32_t size,
                      uint8_t* entry)
{
    std::memset(entry, 0, kDirEntryBytes);
    std::memcpy(entry + kEntryName, name.data(), name.size());
    entry[kEntryAttribute] = kAttrArchive;
    // The packed value has the time in its low 16 bits and the date in its high 16, which also
    // serves as the access date.
    const uint32_t when = static_cast<uint32_t>(fileDate == -1 ? kEarliestDosDate : fileDate);
    PutLe32(entry + kEntryCreateTime, when);
    PutLe16(entry + kEntryAccessDate, static_cast<uint16_t>(when >> 16));
    PutLe16(entry + kEntryClusterHigh, static_cast<uint16_t>(firstCluster >> 16));
    PutLe32(entry + kEntryWriteTime, when);
    PutLe16(entry + kEntryClusterLow, static_cast<uint16_t>(firstCluster));
    PutLe32(entry + kEntrySize, size);
}

uint32_t ClusterSector(const TFatVolume& v, uint32_t cluster)
{
    const uint32_t cs = v.IsFat32() ? v.PageSectors : v.ClusterSectors;
    // On FAT16, 96 + 2F is also where the 32 root sectors after the FATs at 64 end, so this serves
    // both kinds.
    return v.FirstClusterSector() + (cluster - 2) * cs;
}

uint32_t TPreloadLayout::DataEndSector(const TFatVolume& v) const
{
    // On FAT32 the root directory is cluster 2 and spans DirPages pages; on FAT16 it ends where
    // cluster 2 starts. The larger of that and EndCluster's first sector is the first sector past
    // all planned data.
    const uint32_t dirEnd = v.IsFat32() ? v.RootDirSector() + DirPages * v.PageSectors : v.FirstClusterSector();
    return std::max(dirEnd, ClusterSector(v, EndCluster));
}

TPreloadLayout PlanPreloadLayout(const TFatVolume& v, std::vector<TPreloadEntry> files, bool label)
{
    TPreloadLayout layout;
    layout.Files = std::move(files);
    layout.Label = label;
    layout.Entries = label ? 1 : 0;
    for (const TPreloadEntry& f : layout.Files)
        layout.Entries += LongNameEntries(f.LongName.size()) + 1;
    const uint32_t perPage = EntriesPerPage(v);
    layout.DirPages = perPage != 0 ? (layout.Entries + perPage - 1) / perPage : 0;
    // The FAT32 root is a chain from cluster 2, one page per cluster and at least one cluster; the
    // FAT16 root lies outside the clusters.
    layout.RootClusters = v.IsFat32() ? std::max<uint32_t>(1, layout.DirPages) : 0;
    const uint64_t clusterBytes = ClusterBytes(v);
    // Files take consecutive runs in order: with 8-sector FAT32 pages and 3 directory pages the
    // first starts at cluster 5, and a 10000-byte file takes 5 to 7. A file of size 0 gets cluster
    // 0 and none.
    uint64_t next = 2 + uint64_t(layout.RootClusters);
    for (TPreloadEntry& f : layout.Files) {
        const uint64_t clusters = clusterBytes != 0 ? (uint64_t(f.Size) + clusterBytes - 1) / clusterBytes : 0;
        f.Clusters = static_cast<uint32_t>(clusters);
        f.FirstCluster = f.Size > 0 ? static_cast<uint32_t>(next) : 0;
        next += clusters;
    }
    layout.EndCluster = static_cast<uint32_t>(std::min<uint64_t>(next, 0xFFFFFFFF));
    return layout;
}

const char* PreloadLayoutProblem(const TFatVolume& v, const TPreloadLayout& layout)
{
    if (!v.IsFat32() && layout.Entries > kFat16RootEntries)
        return "the names need more than the 512 entries of the root directory";
    // EndCluster - 2 is the number of clusters used, the FAT32 root included.
    if (uint64_t(layout.EndCluster) - 2 > v.Clusters)
        return "the files need more clusters than the volume has";
    return nullptr;
}

void EncodeFatPage(const TFatVolume& v, const TPreloadLayout& layout, uint32_t page, uint8_t* out)
{
    const size_t bytes = size_t(v.PageSectors) * kFatSectorBytes;
    std::memset(out, 0, bytes);
    // Zero marks a free cluster; on FAT32 the root chain below writes entry 2 again.
    if (page == 0)
        EncodeFatStart(v, out);
    const size_t entryBytes = v.IsFat32() ? 4 : 2;
    const uint64_t perPage = bytes / entryBytes;
    const uint64_t first = uint64_t(page) * perPage;
    const uint32_t end = v.IsFat32() ? kFat32End : kFat16End;
    // A chain of consecutive clusters [from, from + count).
    auto chain = [&](uint64_t from, uint64_t count) {
        const uint64_t lo = std::max(from, first);
        const uint64_t hi = std::min(from + count, first + perPage);
        for (uint64_t n = lo; n < hi; n++) {
            const uint32_t value = n + 1 < from + count ? static_cast<uint32_t>(n + 1) : end;
            uint8_t* p = out + (n - first) * entryBytes;
            if (v.IsFat32())
                PutLe32(p, value);
            else
                PutLe16(p, static_cast<uint16_t>(value));
        }
    };
    if (v.IsFat32())
        chain(2, layout.RootClusters);
    for (const TPreloadEntry& f : layout.Files)
        if (f.Clusters > 0)
            chain(f.FirstCluster, f.Clusters);
}

void EncodeDirectoryPage(const TFatVolume& v, const TPreloadLayout& layout, const uint8_t* labelEntry,
                         uint32_t page, uint8_t* out)
{
    const uint32_t perPage = EntriesPerPage(v);
    std::memset(out, 0, size_t(perPage) * kDirEntryBytes);
    const uint64_t first = uint64_t(page) * perPage;
    uint64_t e = 0;   // index of the next entry of the directory
    // Every entry is generated in order, but only those whose index falls in this page are
    // written; the zeros after the last entry end the directory.
    auto put = [&](auto&& encode) {
        if (e >= first && e < first + perPage)
            encode(out + (e - first) * kDirEntryBytes);
        e++;
    };
    if (layout.Label && labelEntry != nullptr)
        put([&](uint8_t* entry) { std::memcpy(entry, labelEntry, kDirEntryBytes); });
    for (const TPreloadEntry& f : layout.Files) {
        if (e >= first + perPage)
            break;
        const uint8_t sum = ShortNameChecksum(f.ShortName);
        // Long-name entries precede their short entry in descending ordinal, so the one flagged
        // 0x40 comes first.
        for (uint32_t n = LongNameEntries(f.LongName.size()); n >= 1; n--)
            put([&](uint8_t* entry) { EncodeLongNameEntry(f.LongName, n, sum, entry); });
        put([&](uint8_t* entry) { EncodeShortEntry(f.ShortName, f.FileDate, f.FirstCluster, f.Size, entry); });
    }
}

TSectorSource PreloadSectorSource(const TFatVolume& v, const TPreloadLayout& layout, uint32_t sector)
{
    TSectorSource source;
    const uint32_t firstData = v.FirstClusterSector();
    const uint32_t cs = v.IsFat32() ? v.PageSectors : v.ClusterSectors;
    if (sector < firstData || cs == 0)
        return source;
    // With 8-sector clusters from sector 200 and a 5000-byte file at cluster 4, sector 217 gives
    // offset 512 and 512 bytes, and sector 225 gives offset 4608 and 392 bytes; sectors outside
    // any file's data give the default source.
    const uint64_t cluster = 2 + uint64_t(sector - firstData) / cs;
    for (size_t k = 0; k < layout.Files.size(); k++) {
        const TPreloadEntry& f = layout.Files[k];
        if (f.Clusters == 0 || cluster < f.FirstCluster || cluster >= uint64_t(f.FirstCluster) + f.Clusters)
            continue;
        const uint64_t offset =
            (cluster - f.FirstCluster) * cs * kFatSectorBytes + uint64_t((sector - firstData) % cs) * kFatSectorBytes;
        if (offset >= f.Size)
            return source;
        source.File = static_cast<int>(k);
        source.Offset = static_cast<uint32_t>(offset);
        source.Bytes = static_cast<uint32_t>(std::min<uint64_t>(kFatSectorBytes, f.Size - offset));
        return source;
    }
    return source;
}
