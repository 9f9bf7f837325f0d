// What the controller's firmware does at power-on and on the restart command: it finds the
// production that the station left on the flash and copies the production record into
// external RAM at 0xA600 (0xFF bytes when there is none).
//
// The ID page is the first page (channels in order, addresses ascending) whose header tag is
// 0xF2 and whose data begin with the identity text and a zero byte; its sector names the
// chip enables (byte 0x60 on: the first chip enable first) and lies in the system zone. The
// production record is data bytes 0x200..0x27F of the first block-start page of that zone
// of the first chip enable whose header reads FF FF at bytes 2..3 and the tag 0xF9 at byte 4
// (the primary bad-block-table page). Without an ID page the first channel with flash and
// zone 0 are searched, which finds the record a full scan leaves.
//
// The produced disk: until the low-level format's disk can be read back, a device whose
// firmware found a production record presents a disk of the size the record states (the
// disk capacity in MB: SecondAreaSize when a CD-ROM area is recorded, else FirstAreaSize;
// 2048 sectors of 512 bytes per MB) to READ CAPACITY; its sectors cannot be read yet (READ(10)
// reports a medium error). Without a record it presents no medium.
#include <cstring>

#include "platform/bytes.h"
#include "sim/device.h"

namespace sim {

namespace {

constexpr uint16_t RecordAddress = 0xA600;
constexpr size_t RecordBytes = 128;
constexpr uint8_t TagIdPage = 0xF2;
constexpr uint8_t TagBadBlockTable = 0xF9;
const char IdSignature[14] = "TAVO PENDRIVE"; // with its zero byte

// The produced disk as far as it can be presented now: its size only.
class RecordedSizeDisk : public DiskView {
public:
    explicit RecordedSizeDisk(uint32_t sectors) : sectors_(sectors) {}
    uint32_t Sectors() const override { return sectors_; }
    bool ReadSector(uint32_t, uint8_t*) override { return false; }

private:
    uint32_t sectors_;
};

class ZeroDisk : public DiskView {
public:
    explicit ZeroDisk(uint32_t sectors) : sectors_(sectors) {}
    uint32_t Sectors() const override { return sectors_; }
    bool ReadSector(uint32_t, uint8_t* out) override
    {
        std::memset(out, 0, 512);
        return true;
    }

private:
    uint32_t sectors_;
};

bool IsIdPage(const std::vector<uint8_t>& bytes, uint32_t dataBytes)
{
    return bytes.size() >= dataBytes + 512 && bytes[dataBytes + 4] == TagIdPage &&
           std::memcmp(bytes.data(), IdSignature, sizeof IdSignature) == 0;
}

} // namespace

void Device::PowerOnLocked(uint64_t generation)
{
    ram_.fill(0x00);
    for (const RamPatch& p : config_.RamInit)
        for (size_t i = 0; i < p.Bytes.size() && p.Address + i < ram_.size(); ++i)
            ram_[p.Address + i] = p.Bytes[i];
    selected_ = 0;
    lastStatus_ = 1;
    mode_ = -1;
    core_ = CoreState{};
    assignedId_.clear();
    led_ = LedState{};
    std::memset(sense_, 0, sizeof sense_);
    unplugged_ = false;
    written_.fill(0);   // nothing the host wrote survives a power-on
    crash_.clear();
    generation_ = generation;
    if (config_.Foreign)
        disk_ = std::make_unique<ZeroDisk>(config_.ForeignSectors);
    else
        disk_.reset();
    CopyProductionRecord(-1, -1);   // and presents the produced disk
    dirty_ = true;
}

void Device::CopyProductionRecord(int ce, int zone)
{
    uint8_t record[RecordBytes];
    std::memset(record, 0xFF, RecordBytes);
    if (!config_.Foreign)
        FindProductionRecord(ce, zone, record);
    std::memcpy(&ram_[RecordAddress], record, RecordBytes);
    PresentDisk(record);
}

void Device::PresentDisk(const uint8_t* record)
{
    if (config_.Foreign)
        return;   // another kind of disk keeps its own
    const uint32_t first = platform::GetBe16(record);
    const uint32_t second = platform::GetBe16(record + 2);
    const uint32_t mb = first == 0xFFFF ? 0 : (second != 0xFFFF ? second : first);
    if (mb == 0)
        disk_.reset();
    else
        disk_ = std::make_unique<RecordedSizeDisk>(mb * 2048u);
}

void Device::PresentDiskFromFlash()
{
    uint8_t record[RecordBytes];
    std::memset(record, 0xFF, RecordBytes);
    if (!config_.Foreign)
        FindProductionRecord(-1, -1, record);
    PresentDisk(record);
}

void Device::FindProductionRecord(int ce, int zone, uint8_t* out)
{
    if (ce < 0) {
        int idChannel = -1;
        std::vector<uint8_t> idPage;
        uint32_t idAddress = 0;
        for (int c = 0; c < 8 && idChannel < 0; ++c) {
            Chip* chip = ChipAt(c);
            if (!chip || config_.Owner(c) != c)
                continue;
            const uint32_t dataBytes = chip->Part().PageBytes();
            chip->ForEachExplicitPage(0, chip->Part().AddressPages(),
                                      [&](uint32_t page, const std::vector<uint8_t>& bytes) {
                                          if (!IsIdPage(bytes, dataBytes))
                                              return true;
                                          idChannel = c;
                                          idPage = bytes;
                                          idAddress = page;
                                          return false;
                                      });
        }
        if (idChannel >= 0) {
            uint8_t first = idPage[0x60];
            ce = (first <= 7 && ChipAt(first)) ? first : idChannel;
            zone = static_cast<int>(idAddress / ZonePages);
        } else {
            for (int c = 0; c < 8 && ce < 0; ++c)
                if (ChipAt(c))
                    ce = c;
            zone = 0;
        }
    }
    Chip* chip = ChipAt(ce);
    if (!chip || zone < 0)
        return;
    const uint32_t dataBytes = chip->Part().PageBytes();
    const uint32_t first = static_cast<uint32_t>(zone) * ZonePages;
    chip->ForEachExplicitPage(first, first + ZonePages, [&](uint32_t page, const std::vector<uint8_t>& bytes) {
        if (page % PagesPerBlock != 0)
            return true;
        const uint8_t* header = bytes.data() + dataBytes;
        if (header[2] != 0xFF || header[3] != 0xFF || header[4] != TagBadBlockTable)
            return true;
        std::memcpy(out, bytes.data() + 0x200, RecordBytes);
        return false;
    });
}

bool Device::Restart(uint8_t flag, uint32_t page, std::string& note)
{
    ++restart_.Count;
    restart_.Flag = flag;
    restart_.Page = page;
    std::memcpy(restart_.Block, &ram_[0xB800], 3);
    restart_.IdPageFound = false;
    Chip* chip = ChipAt(selected_);
    std::vector<uint8_t> bytes(chip ? chip->Part().TransferBytes() : 0);
    std::string why;
    if (chip && FlashRead(selected_, page, bytes.data(), &why) && IsIdPage(bytes, chip->Part().PageBytes())) {
        uint8_t first = bytes[0x60];
        int ce = (first <= 7 && ChipAt(first)) ? first : selected_;
        CopyProductionRecord(ce, static_cast<int>(page / ZonePages));
        restart_.IdPageFound = true;
        note = "restart from the ID page at " + std::to_string(page) + " of channel " + std::to_string(selected_);
        return true;
    }
    CopyProductionRecord(-1, -1);
    note = "restart: no ID page at " + std::to_string(page) + " of channel " + std::to_string(selected_) +
           (why.empty() ? "" : " (" + why + ")");
    return false;
}

} // namespace sim
