// The operator's preload files in the root directory of the FAT volume: their names (a long
// name in UTF-16 and a distinct 8.3 name each), their directory entries, the clusters they
// take one after the other, and the FAT pages that chain them. Pure serializers, as the
// volume's other structures (fat_volume.h); all FAT structures are little-endian.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/layout/fat_volume.h"

using TShortName = std::array<uint8_t, kLabelBytes>;

// Units of a long name a VFAT directory can hold.
constexpr size_t kMaxLongNameUnits = 255;
constexpr size_t kLongNameUnitsPerEntry = 13;

// The base name of a path: the text after its last '/'.
std::string PreloadBaseName(const std::string& path);

// The long name of a base name in UTF-16: from UTF-8, or from code page 950 (Big5) when the
// bytes are not valid UTF-8 (a byte neither reads as becomes '_'). Characters a long name
// may not hold (controls, " * / : < > ? \ |) become '_'. At most kMaxLongNameUnits units.
std::u16string PreloadLongName(const std::string& baseName);

// Long names compared as hosts compare them: ASCII, Latin-1, Greek and Cyrillic letters
// without their case.
bool SameLongName(const std::u16string& a, const std::u16string& b);

// The 8.3 name of the file at `index` (0..9) of the list, from its base name upper-cased:
// the first five base characters, and when the whole name is longer than 8 bytes the sixth
// and "~" and the file's number ("~10" after five characters for the tenth file), else base
// characters six to eight; then the first three extension characters, all blank-padded.
// Bytes an 8.3 name may not hold become '_' (a blank first byte too), and a first byte 0xE5
// (the mark of a deleted entry) is stored as 0x05.
TShortName BuildShortName(const std::string& baseName, size_t index);

// The 8.3 names of one directory in list order: each file's BuildShortName, except that a
// name equal to an earlier one (or to `label`, when given) takes the first free "~n" tail.
std::vector<TShortName> BuildShortNames(const std::vector<std::string>& baseNames, const TShortName* label);

// The checksum of an 8.3 name that its long-name entries carry.
uint8_t ShortNameChecksum(const TShortName& name);

// Long-name entries a name of `units` UTF-16 units takes (at least one).
uint32_t LongNameEntries(size_t units);

// Long-name entry `ordinal` (1..count) of `name`; the last one (stored first) has 0x40 added.
void EncodeLongNameEntry(const std::u16string& name, uint32_t ordinal, uint8_t checksum, uint8_t* entry);

// The 8.3 entry of a file: archive attribute, creation, access and write date from the
// packed DOS date and time `fileDate`, the first cluster (0 for an empty file) and the size.
void EncodeShortEntry(const TShortName& name, int32_t fileDate, uint32_t firstCluster, uint32_t size,
                      uint8_t* entry);

// One preload file as the volume carries it.
struct TPreloadEntry {
    std::u16string LongName;
    TShortName ShortName{};
    int32_t FileDate = -1;
    uint32_t Size = 0;
    uint32_t FirstCluster = 0;   // 0 for an empty file
    uint32_t Clusters = 0;
};

// The root directory and the clusters of a volume's preload files.
struct TPreloadLayout {
    std::vector<TPreloadEntry> Files;
    bool Label = false;
    uint32_t Entries = 0;        // directory entries: the label, and per file its names
    uint32_t DirPages = 0;       // pages the entries fill
    uint32_t RootClusters = 0;   // FAT32: clusters of the root directory from cluster 2
    uint32_t EndCluster = 2;     // the first cluster after the last file's

    // Logical sectors of the data the layout writes: the directory, then the files' data.
    uint32_t DataEndSector(const TFatVolume& v) const;
};

// Places the files (names, dates and sizes already in `files`) in consecutive clusters from
// the first free one: FAT16 from cluster 2, FAT32 after the root directory.
TPreloadLayout PlanPreloadLayout(const TFatVolume& v, std::vector<TPreloadEntry> files, bool label);

// Why a layout does not fit its volume, or nullptr when it does: the FAT16 root directory
// holds 512 entries; the clusters must lie within the volume's.
const char* PreloadLayoutProblem(const TFatVolume& v, const TPreloadLayout& layout);

// The first sector of cluster `cluster`.
uint32_t ClusterSector(const TFatVolume& v, uint32_t cluster);

// Page `page` (0-based) of a FAT: the entries every FAT begins with on its first page, the
// root directory's chain on FAT32, and each file's chain of consecutive clusters; every other
// entry zero. `out` holds PageSectors x 512 bytes.
void EncodeFatPage(const TFatVolume& v, const TPreloadLayout& layout, uint32_t page, uint8_t* out);

// Page `page` of the root directory: the label entry first when a label is set (`labelEntry`),
// then per file its long-name entries from the highest ordinal down and its 8.3 entry; the
// rest zero. `out` holds PageSectors x 512 bytes.
void EncodeDirectoryPage(const TFatVolume& v, const TPreloadLayout& layout, const uint8_t* labelEntry,
                         uint32_t page, uint8_t* out);

// Where logical sector `sector` of the data region lies in the preload files: the file's
// index and the byte offset in it, and the bytes of the sector that hold file data (0 for a
// sector of no file, or of a cluster's slack).
struct TSectorSource {
    int File = -1;
    uint32_t Offset = 0;
    uint32_t Bytes = 0;
};
TSectorSource PreloadSectorSource(const TFatVolume& v, const TPreloadLayout& layout, uint32_t sector);
