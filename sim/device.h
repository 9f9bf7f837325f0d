// A simulated device: a KV740 controller with its 64 KB external RAM, registers and up to
// eight flash channels (or, when so configured, a removable disk that is not this
// controller). It answers SCSI requests as the device would: Execute() decodes the CDB, checks
// it against the command set, carries out the command and says whether the transport
// completed. Controller-resident programs run on a jump, one batch per jump, before the
// command completes.
//
// It refuses what a controller would not survive or cannot do:
// - A jump runs a program only when the whole image its header describes was written since
//   the last power-on, lies at the program area of its kind and was built for this
//   controller's revision (the channel-check program excepted, which the station sends to
//   every revision). Anything else would run whatever bytes lie there: the controller stops
//   answering, every later command fails at the transport until the next power-on (a plug),
//   and the trace says why.
// - The page commands, the erase command and the programs' flash operations use the flash
//   registers the host set (sectors per page, bus width, flash mode, timing); when they do
//   not match the chip behind the channel the operation fails its status (a read returns
//   0xFF bytes) and the trace names the register.
//
// Thread safety: every public member takes the device's lock; the station's main thread and a
// worker may send commands to one device at once.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "sim/chip.h"
#include "sim/config.h"
#include "sim/faults.h"
#include "sim/image.h"
#include "sim/trace.h"

namespace sim {

// What the status LED shows after a result-LED program ran.
struct LedState {
    enum class Shows : uint8_t { Nothing = 0, Pass = 1, Fail = 2 };
    Shows What = Shows::Nothing;
    char ProgramRevision = 0;  // 'B' or 'C': the LED-speed program that set it
    uint8_t IdleLed = 0xFF;    // pass, revision C: 0 on while idle, 1 off
    uint8_t BusyRate = 0;      // pass, revision C: blink rate code while busy (0 = off)
    uint8_t FailPeriod = 0;    // fail: blink period
    uint8_t FailRate = 0;      // fail, revision C: blink rate code
    // "nothing", "pass (idle on, busy rate 19)", "fail (period 200, rate 39)", "pass"
    std::string Text() const;
    bool operator==(const LedState&) const = default;
};

// The last restart command and what the firmware made of it.
struct RestartInfo {
    uint32_t Count = 0;
    uint8_t Flag = 0;              // the command's flag byte (the bus width)
    uint32_t Page = 0;             // the command's page address (the ID page)
    uint8_t Channel = 0;           // the channel selected when it came
    uint8_t Block[3] = {};         // the restart block at 0xB800 when the command came
    bool IdPageFound = false;
    bool SincePowerOn = false;     // the firmware's view comes from this restart
};

// The 8051 state that the set-up code touches.
struct CoreState {
    uint8_t InternalRam[256] = {};
    bool Timer0Run = true;         // TR0
    bool Timer0Interrupt = true;   // ET0
    uint8_t Port1 = 0xFF;
    uint32_t SetupRuns = 0;        // times the 13-byte set-up code ran since power-on
};

// A logical unit's medium (READ CAPACITY, READ(10)) after a power-on or restart: the disk the
// firmware reads through the on-flash tables; when those cannot be read, a disk of the size
// the production record states whose sectors cannot be read (medium error); without a record
// no medium; a foreign disk presents zeros. The CD-ROM unit's medium has 2048-byte blocks.
class DiskView {
public:
    virtual ~DiskView() = default;
    virtual uint32_t Sectors() const = 0;
    virtual uint32_t BlockBytes() const { return 512; }
    // Fills count x BlockBytes() bytes; false, with the reason, when they cannot be read.
    virtual bool ReadSectors(uint32_t lba, uint32_t count, uint8_t* out, std::string* why) = 0;
};

class FlashPages;
struct FirmwareView;

// How many trace entries a device keeps in memory (Device::Trace), for every device of the
// process; 20000 unless set. trace.log keeps every entry whatever this is. A load driver that
// runs many devices for long sets it low, so that the simulator's memory does not stand in
// for the station's.
void SetTraceKept(size_t entries);

class Device {
public:
    // A device fresh from the factory, powered on (generation 0).
    explicit Device(const DeviceConfig& config);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const DeviceConfig& Config() const { return config_; }
    const std::string& Name() const { return config_.Name; }

    // Carries out one request to a logical unit (0 the disk, 1 the CD-ROM drive). False when
    // the transport fails: `error` then holds the platform's last-error number and the trace
    // says why.
    bool Execute(platform::ScsiRequest& request, uint32_t& error, int lun = 0);

    // Power-on (a plug): RAM from its initial contents, registers reset, the production
    // record copied to 0xA600. `generation` is the plug that powered it.
    void PowerOn(uint64_t generation);
    uint64_t PowerGeneration() const;
    // Called (outside the device lock) when an "unplug at" fault fires.
    void SetUnplugHandler(std::function<void()> handler);
    // Called (outside the device lock) when a restart made the CD-ROM drive appear or go.
    void SetCdromHandler(std::function<void(bool present)> handler);

    // --- the firmware's view of the produced device (derived, see sim/fw_view.h) ---
    // One line: what the firmware found at its last start.
    std::string FirmwareSummary() const;
    // Whether the firmware presents a CD-ROM drive (a second logical unit).
    bool HasCdrom() const;
    // The USB identity the device presents since its last start: a produced descriptor
    // page's device descriptor, else the description's (the ROM's) identity.
    UsbIdentity Usb() const;
    // The serial number a produced device presents since its last start (its descriptor
    // page's serial string); nothing, with the reason in `why` in the operator's words, for a
    // device that presents none of the station's (no format wrote one, or a scan or an erase
    // took it away; a format cut short; a descriptor page that cannot be read).
    std::optional<std::string> SerialNumber(std::string& why) const;
    // Writes the produced disk (sector 0 to the last) or the CD-ROM drive's image to a sparse
    // file of its full size; false, with the reason, when there is none that can be read.
    // With `partitionOnly` the disk's file holds the volume of the first partition of its
    // master boot record alone (what fsck.fat and mtools take without an offset).
    bool DumpDisk(const std::string& path, std::string& why, bool partitionOnly = false);
    bool DumpCd(const std::string& path, std::string& why);
    // The disk rebuilt from the page headers alone against the table route: one line per
    // differing sector (at most `max`); one line saying why when there is no readable disk.
    std::vector<std::string> CompareDiskRoutes(size_t max = 20);

    // --- inspection and direct changes, for tests and tools ---
    std::vector<uint8_t> ReadRam(uint16_t address, size_t length) const;
    void WriteRam(uint16_t address, const std::vector<uint8_t>& bytes);
    // Page bytes of the chip behind a channel (data sectors, then the header sector); empty
    // when the channel carries no flash.
    std::vector<uint8_t> ReadPage(int channel, uint32_t page) const;
    // Programs a page as the chip would (only on an erased page); data then header.
    FlashOp ProgramPage(int channel, uint32_t page, const std::vector<uint8_t>& bytes);
    FlashOp EraseBlock(int channel, uint32_t page);
    bool IsProgrammed(int channel, uint32_t page) const;
    // Runs fn with the chip of a channel (nullptr when none) under the device lock.
    void WithChip(int channel, const std::function<void(Chip*)>& fn);
    uint8_t SelectedChannel() const;
    uint8_t LastStatus() const;
    int ControllerMode() const;          // -1 until a controller-mode command came
    LedState Led() const;
    RestartInfo LastRestart() const;
    CoreState Core() const;
    // The flash ID that the flash-ID code program handed over; empty when none.
    std::vector<uint8_t> AssignedFlashId() const;
    Counters CommandCounters() const;
    // Entries since the device was loaded (at most the last 20000, see SetTraceKept; trace.log
    // keeps them all).
    std::vector<TraceEntry> Trace() const;
    void ClearTrace();
    // Replaces the fault spec and restarts its counts.
    void SetFaults(const FaultSpec& faults);
    FaultSpec Faults() const;
    // Whether anything changed since the last save.
    bool Dirty() const;
    // Why the controller stopped answering; empty while it answers.
    std::string Crash() const;

    // --- persistence (see docs/design.md, "Simulator") ---
    // Writes the state, the changed chips and the new trace lines into the device folder.
    void Save(const std::string& folder);
    // A device from its folder and description; raises on damaged state, and on a chip or
    // state file larger than Save can write (Chip::MaxFileBytes, MaxStateFileBytes) with the
    // file's name, before it is read.
    static std::unique_ptr<Device> Load(const std::string& folder, const DeviceConfig& config);
    // The largest state file Save writes.
    static uint64_t MaxStateFileBytes();

private:
    struct Reply;
    Chip* ChipAt(int channel) const;
    bool ExecuteLocked(platform::ScsiRequest& request, uint32_t& error, bool& unplugNow, int lun);
    void Dispatch(platform::ScsiRequest& req, const std::string& kind, Reply& reply, int lun);
    void DispatchForeign(platform::ScsiRequest& req, const std::string& kind, Reply& reply, int lun);
    void DispatchVendor(platform::ScsiRequest& req, const std::string& kind, Reply& reply);
    void DispatchStandard(platform::ScsiRequest& req, const std::string& kind, Reply& reply, int lun);
    void CheckCondition(platform::ScsiRequest& req, Reply& reply, uint8_t key, uint8_t asc, uint8_t ascq);
    void AddTrace(TraceEntry entry);

    // flash operations with the fault rules applied; true = the status passes
    bool FlashRead(int channel, uint32_t page, uint8_t* out, std::string* why);
    bool FlashProgram(int channel, uint32_t page, const uint8_t* bytes, std::string* why);
    bool FlashProgramFill(int channel, uint32_t page, uint32_t fillId, std::string* why);
    bool FlashErase(int channel, uint32_t page, std::string* why);
    bool BlockRuleMatches(FaultRule::Type type, int channel, uint32_t page) const;

    // firmware
    class Flash;
    void PowerOnLocked(uint64_t generation);
    // Derives the firmware's view from the flash (and the restart it came from, if any),
    // presents the disk, and copies the production record into RAM when asked.
    void StartFirmware(bool copyRecord);
    // The record the firmware finds (left as it is when there is none).
    void FindProductionRecord(uint8_t* out);
    bool Restart(uint8_t flag, uint32_t page, std::string& note);
    // The INQUIRY data of a logical unit: the descriptor page's, or the ROM's.
    std::array<uint8_t, 36> InquiryAnswer(int lun) const;

    // programs (one batch per jump); false with the reason when the program cannot run, and
    // with crash_ set when the controller did not survive the jump
    bool RunAt(uint16_t address, std::string& note);
    // The program whose whole image lies at the address, written since power-on, at the area
    // of its kind, for this controller; nothing (and why) otherwise.
    std::optional<ImageHeader> LoadedProgram(uint16_t address, std::string& why) const;
    void MarkWritten(uint32_t address, uint32_t length);
    // How many of the bytes were written since power-on.
    uint32_t WrittenBytes(uint32_t address, uint32_t length) const;
    // The controller's own revision letter ('A', 'B', 'C'; 0 for the controllers before).
    char OwnRevision() const;

    // flash registers: empty when those the host set fit the part, else which does not
    std::string FlashRegisterMismatch(const FlashPart& part) const;
    // Before a command's flash operations on the selected channel: takes the registers' word.
    void CheckFlashRegisters();
    bool RunEraseOrVerify(uint8_t procedure, std::string& note);
    bool RunPatternWrite(uint8_t procedure, std::string& note);
    bool RunFastWrite(uint8_t procedure, std::string& note);
    bool RunRandomWrite(std::string& note);
    bool RunFactoryScan(uint8_t procedure, std::string& note);
    bool RunFixIdCode(std::string& note);
    bool RunChannelCheck(std::string& note);
    bool RunLedSpeed(char revision, std::string& note);
    void RunSetupStub(std::string& note);

    mutable std::mutex mutex_;
    DeviceConfig config_;
    std::array<std::unique_ptr<Chip>, 8> chips_; // at the owning channel's index
    std::array<uint8_t, 0x10000> ram_{};
    uint8_t selected_ = 0;
    uint8_t lastStatus_ = 1;
    int mode_ = -1;
    CoreState core_;
    std::vector<uint8_t> assignedId_;
    LedState led_;
    RestartInfo restart_;
    uint8_t sense_[3] = {};         // key, ASC, ASCQ of the last check condition
    bool unplugged_ = false;        // an "unplug at" fault fired; until the next power-on
    uint64_t generation_ = 0;
    uint64_t seq_ = 0;
    FaultState faultState_;
    Counters counters_;
    std::deque<TraceEntry> trace_;
    std::string pendingTrace_;   // trace lines since the last save, each ended by '\n'
    std::unique_ptr<FlashPages> flash_;      // the chips as the firmware reads them
    std::unique_ptr<FirmwareView> view_;     // derived at power-on, restart and load
    std::unique_ptr<DiskView> disk_;
    std::unique_ptr<DiskView> cd_;           // the CD-ROM unit, when the firmware found one
    std::function<void()> unplugHandler_;
    std::function<void(bool)> cdromHandler_;
    // One bit per RAM byte: written by the host since the last power-on.
    std::array<uint8_t, 0x10000 / 8> written_{};
    std::string crash_;             // why the controller stopped answering; until power-on
    std::string registerFault_;     // during a host flash command: the register that does not fit
    bool dirty_ = false;
    bool configDirty_ = false; // device.conf to be rewritten (the faults changed)
};

} // namespace sim
