// What the controller's firmware does at power-on and on the restart command: it reads the
// produced device back from the flash (sim/fw_view.h), presents the disk and the CD-ROM drive
// through the on-flash tables and the INQUIRY data of the descriptor page, and copies the
// production record into external RAM at 0xA600 (0xFF bytes when there is none).
//
// At power-on the ID page is the first page (channels in order, addresses ascending) whose
// header tag is 0xF2 and whose data begin with the identity text and a zero byte. At the
// restart command it is the page the command names on the selected channel, and the restart
// block the host left at 0xB800 names the first system page; a restart that names no ID page
// fails (status 0) and the firmware starts as at power-on.
//
// The production record is data bytes 0x200..0x27F of the first block-start page of the ID
// page's zone, on the first chip enable of the ID sector's list, whose header reads FF FF at
// bytes 2..3 and the tag 0xF9 at byte 4 (the primary bad-block-table page). Without an ID page
// the first channel with flash and zone 0 are searched, which finds the record a full scan
// leaves.
//
// When the tables cannot be read, a device whose firmware found a production record presents
// a disk of the size the record states (SecondAreaSize MB when a CD-ROM area is recorded,
// else FirstAreaSize MB) whose sectors READ(10) cannot read (medium error, the reason in the
// trace); without a record it presents no medium.
#include <cstring>

#include "platform/bytes.h"
#include "sim/device.h"
#include "sim/fw_view.h"

namespace sim {

namespace {

constexpr uint16_t RecordAddress = 0xA600;
constexpr uint16_t RestartBlockAddress = 0xB800;
constexpr size_t RecordBytes = 128;
constexpr uint8_t TagBadBlockTable = 0xF9;

// The produced disk as far as it can be presented: its recorded size, no readable sector.
class RecordedSizeDisk : public DiskView {
public:
    RecordedSizeDisk(uint32_t sectors, std::string why) : sectors_(sectors), why_(std::move(why)) {}
    uint32_t Sectors() const override { return sectors_; }
    bool ReadSectors(uint32_t, uint32_t, uint8_t*, std::string* why) override
    {
        if (why)
            *why = "no readable disk: " + why_;
        return false;
    }

private:
    uint32_t sectors_;
    std::string why_;
};

class ZeroDisk : public DiskView {
public:
    explicit ZeroDisk(uint32_t sectors) : sectors_(sectors) {}
    uint32_t Sectors() const override { return sectors_; }
    bool ReadSectors(uint32_t, uint32_t count, uint8_t* out, std::string*) override
    {
        std::memset(out, 0, static_cast<size_t>(count) * 512);
        return true;
    }

private:
    uint32_t sectors_;
};

// The disk the firmware reads through the tables.
class MappedDisk : public DiskView {
public:
    MappedDisk(const FwDisk& disk, FlashPages& flash) : disk_(disk), flash_(flash) {}
    uint32_t Sectors() const override { return disk_.Sectors; }
    bool ReadSectors(uint32_t lba, uint32_t count, uint8_t* out, std::string* why) override
    {
        return ReadDiskSectors(disk_, flash_, lba, count, out, why);
    }

private:
    const FwDisk& disk_;
    FlashPages& flash_;
};

// The CD-ROM drive the firmware reads through the CD-ROM map: 2048-byte sectors.
class MappedCd : public DiskView {
public:
    MappedCd(const FwCd& cd, FlashPages& flash) : cd_(cd), flash_(flash) {}
    uint32_t Sectors() const override { return cd_.Sectors; }
    uint32_t BlockBytes() const override { return 2048; }
    bool ReadSectors(uint32_t lba, uint32_t count, uint8_t* out, std::string* why) override
    {
        return ReadCdSectors(cd_, flash_, lba, count, out, why);
    }

private:
    const FwCd& cd_;
    FlashPages& flash_;
};

} // namespace

// The chips as the firmware reads them: through the fault rules, like every flash read.
class Device::Flash : public FlashPages {
public:
    explicit Flash(Device& d) : d_(d) {}
    uint8_t SectorsPerPage(int channel) const override
    {
        Chip* c = d_.ChipAt(channel);
        return c ? c->Part().SectorsPerPage : 0;
    }
    uint32_t PageCount(int channel) const override
    {
        Chip* c = d_.ChipAt(channel);
        return c ? c->Part().AddressPages() : 0;
    }
    bool ReadPage(int channel, uint32_t page, uint8_t* out, std::string* why) override
    {
        return d_.FlashRead(channel, page, out, why);
    }
    void ForEachWrittenPage(int channel, uint32_t first, uint32_t end,
                            const std::function<bool(uint32_t)>& fn) override
    {
        if (Chip* c = d_.ChipAt(channel))
            c->ForEachExplicitPage(first, end, [&](uint32_t page, const std::vector<uint8_t>&) { return fn(page); });
    }

private:
    Device& d_;
};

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
    restart_.SincePowerOn = false;
    StartFirmware(true);
    dirty_ = true;
}

void Device::StartFirmware(bool copyRecord)
{
    if (!flash_)
        flash_ = std::make_unique<Flash>(*this);
    disk_.reset();
    cd_.reset();
    view_ = std::make_unique<FirmwareView>();
    if (config_.Foreign) {
        disk_ = std::make_unique<ZeroDisk>(config_.ForeignSectors);
        return;
    }
    std::optional<RestartHint> hint;
    if (restart_.SincePowerOn) {
        hint.emplace();
        hint->Channel = restart_.Channel;
        hint->IdPage = restart_.Page;
        std::memcpy(hint->Block, restart_.Block, 3);
    }
    *view_ = DeriveFirmwareView(*flash_, hint);

    uint8_t record[RecordBytes];
    std::memset(record, 0xFF, RecordBytes);
    FindProductionRecord(record);
    if (copyRecord)
        std::memcpy(&ram_[RecordAddress], record, RecordBytes);
    if (view_->Cd)
        cd_ = std::make_unique<MappedCd>(*view_->Cd, *flash_);
    if (view_->Disk) {
        disk_ = std::make_unique<MappedDisk>(*view_->Disk, *flash_);
        return;
    }
    const uint32_t first = platform::GetBe16(record);
    const uint32_t second = platform::GetBe16(record + 2);
    const uint32_t mb = first == 0xFFFF ? 0 : (second != 0xFFFF ? second : first);
    if (mb != 0)
        disk_ = std::make_unique<RecordedSizeDisk>(mb * 2048u, view_->DiskProblem);
}

void Device::FindProductionRecord(uint8_t* out)
{
    int ce = -1;
    uint32_t zone = 0;
    if (view_->Produced) {
        ce = view_->FirstCe >= 0 ? view_->FirstCe : view_->IdChannel;
        zone = view_->IdPage / ZonePages;
    } else {
        for (int c = 0; c < 8 && ce < 0; ++c)
            if (ChipAt(c))
                ce = c;
    }
    Chip* chip = ChipAt(ce);
    if (!chip)
        return;
    const uint32_t dataBytes = chip->Part().PageBytes();
    const uint32_t first = zone * ZonePages;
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
    restart_.Channel = selected_;
    std::memcpy(restart_.Block, &ram_[RestartBlockAddress], 3);
    restart_.IdPageFound = false;
    Chip* chip = ChipAt(selected_);
    std::vector<uint8_t> bytes(chip ? chip->Part().TransferBytes() : 0);
    std::string why;
    if (chip && FlashRead(selected_, page, bytes.data(), &why) && IsIdPage(bytes.data(), chip->Part().PageBytes()))
        restart_.IdPageFound = true;
    restart_.SincePowerOn = restart_.IdPageFound;
    StartFirmware(true);
    if (restart_.IdPageFound) {
        note = "restart from the ID page at " + std::to_string(page) + " of channel " + std::to_string(selected_) +
               ": " + view_->Summary();
        return true;
    }
    note = "restart: no ID page at " + std::to_string(page) + " of channel " + std::to_string(selected_) +
           (why.empty() ? "" : " (" + why + ")") + "; " + view_->Summary();
    return false;
}

std::array<uint8_t, 36> Device::InquiryAnswer(int lun) const
{
    auto inquiry = view_ && view_->Inquiry ? *view_->Inquiry : config_.InquiryData();
    if (lun != 0)
        inquiry[0] = 0x05;   // the CD-ROM unit: the disk's identity with the CD-ROM device type
    return inquiry;
}

std::string Device::FirmwareSummary() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return view_ ? view_->Summary() : "";
}

std::optional<std::string> Device::SerialNumber(std::string& why) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!view_ || !view_->Produced) {
        why = "no format has written one that is still there (its flash holds no ID page). A scan or an erase leaves "
              "no serial number and erases the one a format wrote, as a format cut short does (by an unplug or a "
              "Stop, for one); a format that ends (Low Level Format, High Level Format or High Level Format (Fast)) "
              "writes it";
        return std::nullopt;
    }
    if (!view_->SystemArea) {
        why = "a format did not end on it (cut short by an unplug or a Stop, for one): its flash holds an ID page, "
              "but not the system area that carries the serial number (" + view_->InquiryProblem + "). Format it again";
        return std::nullopt;
    }
    if (!view_->Serial) {
        why = view_->InquiryProblem.empty()
                  ? "its descriptor page holds no serial string"
                  : "its descriptor page, which carries the serial number, cannot be read (" + view_->InquiryProblem +
                        "). Format it again";
        return std::nullopt;
    }
    return view_->Serial;
}

UsbIdentity Device::Usb() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return view_ && view_->Usb ? *view_->Usb : config_.Usb;
}

bool Device::HasCdrom() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cd_ != nullptr;
}

void Device::SetCdromHandler(std::function<void(bool)> handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cdromHandler_ = std::move(handler);
}

std::vector<std::string> Device::CompareDiskRoutes(size_t max)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!view_ || !view_->Disk)
        return {"no readable disk: " + (view_ ? view_->DiskProblem : std::string("the firmware has not started"))};
    return sim::CompareDiskRoutes(*view_->Disk, *flash_, max);
}

} // namespace sim
