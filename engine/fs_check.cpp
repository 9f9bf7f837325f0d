// The file-system check after the restart: the volume read back through the disk, as a host
// reads it, compared with what the writer lays down for a volume without preload files. The
// layout comes from the boot records the device returns, so every size and place taken from
// them is checked against the disk before it is read.
#include <algorithm>
#include <cstring>

#include "engine/error_codes.h"
#include "engine/flash_engine.h"
#include "platform/bytes.h"

namespace {

constexpr uint32_t kGroupSectors = 4;   // every read is at most four sectors, none crosses a multiple of four
constexpr size_t kGroupBytes = kGroupSectors * kFatSectorBytes;

// Boot record fields the check takes.
constexpr size_t kMbrFirstSector = 454;
constexpr size_t kSignature = 510;
constexpr size_t kBsClusterSectors = 13;
constexpr size_t kBsReserved = 14;
constexpr size_t kBsRootEntries = 17;
constexpr size_t kBsFatSize16 = 22;
constexpr size_t kBsFatSize32 = 36;
constexpr size_t kBs16Label = 43;
constexpr size_t kBs32Label = 71;
constexpr uint8_t kMinClusterSectors = 4;
// The label entry is compared without its write time and date (bytes 22..25).
constexpr size_t kLabelTimeFirst = 22;
constexpr size_t kLabelTimeEnd = 26;

bool AllZero(const uint8_t* p, size_t n)
{
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

bool Signed(const uint8_t* sector)
{
    return sector[kSignature] == 0x55 && sector[kSignature + 1] == 0xAA;
}

} // namespace

bool TFlashEngine::VerifyFileSystem()
{
    uint8_t buffer[kGroupBytes];
    auto read = [&](uint32_t first, uint32_t count) {
        std::memset(buffer, 0, sizeof buffer);
        if (!ReadSectors(Device, first, static_cast<int32_t>(count), buffer, sizeof buffer)) {
            SetResult(false, ErrReboot);
            return false;
        }
        return true;
    };
    auto differs = [&] {
        SetResult(false, ErrFileSystem);
        return false;
    };
    // The disk this run formatted: nothing the boot records name may lie beyond it.
    const uint64_t diskSectors = uint64_t(PortRecord->DiskSizeMB) * 2048;

    if (!read(0, 1))
        return false;
    if (!Signed(buffer))
        return differs();
    const uint32_t s0 = platform::GetLe32(buffer + kMbrFirstSector);
    if (s0 >= diskSectors)
        return differs();
    if (!read(s0, 1))
        return false;
    if (!Signed(buffer))
        return differs();
    const uint32_t clusterSectors = buffer[kBsClusterSectors];
    if (clusterSectors < kMinClusterSectors)
        return differs();
    const uint32_t reserved = platform::GetLe16(buffer + kBsReserved);
    const uint32_t rootEntries = platform::GetLe16(buffer + kBsRootEntries);
    const uint16_t fat16Size = platform::GetLe16(buffer + kBsFatSize16);
    const bool fat32 = fat16Size == 0;
    const uint32_t fatSize = fat32 ? platform::GetLe32(buffer + kBsFatSize32) : fat16Size;
    if (fatSize == 0)
        return differs();
    uint8_t label[kLabelBytes];
    std::memcpy(label, buffer + (fat32 ? kBs32Label : kBs16Label), kLabelBytes);

    const uint64_t fat1 = uint64_t(s0) + reserved;
    const uint64_t fat2 = fat1 + fatSize;
    const uint64_t root = fat2 + fatSize;
    const uint64_t rootSectors = fat32 ? clusterSectors : uint64_t(rootEntries) * kDirEntryBytes / kFatSectorBytes;
    if (root + rootSectors > diskSectors)
        return differs();

    // Reads [first, first + count) in groups of four and then the rest; `check` judges each
    // read with its place among them.
    auto readRange = [&](uint64_t first, uint64_t count, auto&& check) {
        const uint64_t whole = count - count % kGroupSectors;
        for (uint64_t k = 0; k < count;) {
            const uint32_t n = k < whole ? kGroupSectors : static_cast<uint32_t>(count - whole);
            if (!read(static_cast<uint32_t>(first + k), n))
                return false;
            if (!check(k == 0, size_t(n) * kFatSectorBytes))
                return differs();
            k += n;
        }
        return true;
    };

    // Both FATs: their kind's first entries, then nothing but free clusters.
    uint8_t fatStart[16] = {};
    TFatVolume kind;
    kind.Kind = fat32 ? TFatKind::Fat32 : TFatKind::Fat16;
    const size_t startBytes = EncodeFatStart(kind, fatStart);
    for (uint64_t fat : {fat1, fat2}) {
        const bool same = readRange(fat, fatSize, [&](bool first, size_t bytes) {
            if (!first)
                return AllZero(buffer, bytes);
            return bytes >= startBytes && std::memcmp(buffer, fatStart, startBytes) == 0 &&
                   AllZero(buffer + startBytes, bytes - startBytes);
        });
        if (!same)
            return false;
    }

    const auto& setting = PortRecord->Settings.VolumeLabel;
    uint8_t expected[kLabelBytes];
    VolumeLabelText(setting, sizeof setting, expected);
    if (std::memcmp(label, expected, kLabelBytes) != 0)
        return differs();

    // The root directory: the label entry alone when a label is set, else nothing.
    const bool withLabel = VolumeLabelIsSet();
    uint8_t entry[kDirEntryBytes];
    BuildLabelEntry(entry);
    return readRange(root, rootSectors, [&](bool first, size_t bytes) {
        if (!first || !withLabel)
            return AllZero(buffer, bytes);
        return std::memcmp(buffer, entry, kLabelTimeFirst) == 0 &&
               std::memcmp(buffer + kLabelTimeEnd, entry + kLabelTimeEnd, kDirEntryBytes - kLabelTimeEnd) == 0 &&
               AllZero(buffer + kDirEntryBytes, bytes - kDirEntryBytes);
    });
}
