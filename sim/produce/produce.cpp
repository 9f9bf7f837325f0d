#include "sim/produce/produce.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "console/station/identify.h"
#include "console/station/port_prep.h"
#include "console/station/port_run.h"
#include "console/station/result_led.h"
#include "console/station/shared_files.h"
#include "console/station/station_lock.h"
#include "console/station/work_dir_check.h"
#include "console/texts/station_texts.h"
#include "device/cmd.h"
#include "device/detect_flash.h"
#include "device/discovery.h"
#include "device/flash_params.h"
#include "engine/ini_flash_thrd.h"
#include "engine/shared_state.h"
#include "kit/des_rows.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/main_queue.h"
#include "platform/messages.h"
#include "records/flash_desc.h"
#include "records/option_settings.h"
#include "records/rejected_options.h"
#include "records/saved_serial_counter.h"
#include "sim/backend.h"
#include "sim/bytes.h"
#include "sim/produce/letter_state.h"
#include "sim/simdir.h"
#include "workdir/firmware_images.h"
#include "workdir/test_program_files.h"
#include "workdir/vendor_cfg.h"

namespace produce {

namespace {

// Back to the directory the run started in.
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const std::string& dir) : old_(std::filesystem::current_path())
    {
        std::error_code ec;
        std::filesystem::current_path(dir, ec);
        if (ec)
            throw EProduce("cannot change into the working directory " + dir + ": " + ec.message());
    }
    ~ScopedCurrentDir()
    {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }
    ScopedCurrentDir(const ScopedCurrentDir&) = delete;
    ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

private:
    std::filesystem::path old_;
};

// Presses the port's Stop button when the device has taken the given number of jumps:
// every request goes through to the simulator's backend, the jumps are counted.
class StopAtJump : public platform::ForwardingDriveBackend {
public:
    StopAtJump(platform::IDriveBackend& inner, uint32_t jumps, uint8_t port)
        : ForwardingDriveBackend(inner), jumps_(jumps), port_(port)
    {
    }
    bool PassThrough(platform::DeviceHandle handle, platform::ScsiRequest& request) override
    {
        bool ok = inner_.PassThrough(handle, request);
        if (ok && armed_.load() && request.CdbLength >= 2 && request.Cdb[0] == 0xFF && request.Cdb[1] == 0x0C &&
            ++seen_ == jumps_)
            StopFlags[port_] = 1;
        return ok;
    }
    // From START on: the jumps of the identification do not count.
    void Arm() { armed_ = true; }

private:
    uint32_t jumps_;
    uint8_t port_;
    std::atomic<uint32_t> seen_{0};
    std::atomic<bool> armed_{false};
};

// The run's own hold on its device, taken as START takes it (OpenDeviceExclusive) and kept
// until the run is over; the run's handles share it. A run goes on only when it was taken.
class DeviceHold {
public:
    explicit DeviceHold(const std::string& path)
        : h_(OpenDeviceExclusive(path)), inUse_(h_ == INVALID_HANDLE_VALUE && DeviceInUse())
    {
    }
    ~DeviceHold() { CloseHandle(h_); }
    DeviceHold(const DeviceHold&) = delete;
    DeviceHold& operator=(const DeviceHold&) = delete;
    bool Taken() const { return h_ != INVALID_HANDLE_VALUE; }
    // Not taken because another program holds the device.
    bool InUse() const { return inUse_; }

private:
    HANDLE h_;
    bool inUse_;
};

// The worker of the run; it says when it has gone.
class ProduceThread : public IniFlashThrd {
public:
    explicit ProduceThread(std::atomic<bool>& gone) : IniFlashThrd(true), gone_(gone) {}
    ~ProduceThread() override { gone_.store(true); }

private:
    std::atomic<bool>& gone_;
};

// The refusal of a device that another program holds, with its name where the letter has one
// and the holder where the kernel's record of the locks names it, as the station's lock does.
std::string InUseText(const Options& o)
{
    const sim::SimDir dir(o.SimDir);
    auto drive = dir.DriveOf(o.Letter);
    const bool named = drive && !drive->Device.empty();
    const std::string holder = named ? dir.DeviceHolder(drive->Device) : "";
    return std::string(1, o.Letter) + ":" + (named ? " (" + drive->Device + ")" : "") +
           " is in use by another program" + (holder.empty() ? "" : ", " + holder) +
           ", which holds it for its commands; try again when it has let go";
}

// The simulation's station lock, held shared for the whole run: runs go on beside each other,
// never beside a station, which takes it alone. Refused (with the holder named as the station
// names it, or why the lock cannot be had) before anything else: no number, no command.
void TakeStationLockShared(platform::InstanceLock& lock, const std::string& simDir)
{
    const std::string tail = ", so the run does not start";
    switch (TakeSimulationLockShared(lock, simDir)) {
    case platform::InstanceLock::Outcome::Taken:
        return;
    case platform::InstanceLock::Outcome::Unavailable:
        throw EProduce("the simulation's station lock cannot be taken: " + lock.Why() + tail);
    case platform::InstanceLock::Outcome::Held:
        break;
    }
    throw EProduce(SimulationLockHolderText(lock.HeldBy(), simDir) + tail);
}

// After a missing file's message: why the working directory given lacks it, where it is none.
std::string NotWorkDirTail(const Options& o)
{
    std::string why = NotWorkingDirectoryText(o.WorkDir);
    if (why.empty())
        return "";
    // Looked at from inside it: the run works in the working directory.
    std::error_code ec;
    if (sim::SimulationProblem(".").empty() || std::filesystem::equivalent(".", o.SimDir, ec))
        why = o.WorkDir + " is a simulation folder, not a working directory: WORKDIR is the folder mastrel-kit "
                          "laid out, the one that holds the simulation: give " + sim::FolderHolding(o.WorkDir) + ".";
    return "\n" + why;
}

// After "not ready" for a flash that no row of 740flash.des describes: the lines of the file
// that the station passes over (one with its ID length emptied, for one), or that none
// describes the ID; "" for a device not ready for another reason.
std::string UnknownFlashTail(const std::string& info, const TPortRecord& rec)
{
    if (info.find(Texts().UnknownFlashType) == std::string::npos)
        return "";
    std::string passed;
    try {
        passed = kit::PassedOverLines(ReadBoundedText(WorkPath("740flash.des"), kMaxDataFileBytes));
    } catch (const std::exception&) {
    }
    const std::string none = ": no row of 740flash.des describes its flash ID " + sim::HexBytes(rec.FlashId, 4);
    return passed.empty() ? none + "; add a line for its part"
                          : none + ", and the station passes over " + passed +
                                ": mend the line that describes this part, or add one";
}

void Override(uint8_t& field, int value)
{
    if (value >= 0)
        field = static_cast<uint8_t>(value);
}

} // namespace

Result Run(const Options& o, std::ostream& out)
{
    platform::InstanceLock stationLock;
    TakeStationLockShared(stationLock, o.SimDir);
    ScopedCurrentDir inWorkDir(o.WorkDir);
    platform::MarkMainThread();
    platform::MainQueue queue;
    platform::ScopedMainThreadDispatcher useQueue(queue);
    platform::InstantPauseClock instantPauses(platform::Clock());
    std::unique_ptr<platform::ScopedClock> useInstantPauses;
    if (o.NoPauses)
        useInstantPauses = std::make_unique<platform::ScopedClock>(instantPauses);

    // The simulator's drives, installed before the working directory's images are loaded: the
    // kit's placeholders are valid images for them.
    std::unique_ptr<platform::IDriveBackend> simBackend = sim::MakeDriveBackend(o.SimDir);
    std::unique_ptr<StopAtJump> stopper;
    platform::IDriveBackend* backend = simBackend.get();
    if (o.StopAtJump != 0) {
        stopper = std::make_unique<StopAtJump>(*simBackend, o.StopAtJump, 0);
        backend = stopper.get();
    }
    platform::ScopedDriveBackend useBackend(*backend);

    // The working directory's files, as the main window loads them at start-up.
    TOptionSettings settings;
    uint32_t serialCounter = 0;
    TOptionsLoad loaded;
    try {
        LoadVendorCfg();
        LoadFlashTable();
        LoadTestPrograms();
        loaded = LoadOptions(Brand, settings, serialCounter);
    } catch (const std::exception& e) {
        // With the place an error carries: a bad number of 740flash.des names its line; in a
        // folder that is no working directory (the simulation's own, for one), what it is.
        const std::string where = platform::ErrorPlaceOf(e);
        throw EProduce((where.empty() ? std::string(e.what()) : where + ": " + e.what()) + NotWorkDirTail(o));
    }
    if (FlashTable().empty())
        throw EProduce("740flash.des holds no flash description");
    // A rejected option.cfg is the operator's to mend: never run on defaults in its place.
    if (loaded.Rejected)
        throw EProduce(RejectedOptionsText(loaded.Why) + ", so the run does not start");
    // The settings as option.cfg gave them, written back with the counter where it holds none.
    const TOptionSettings stored = settings;
    Override(settings.FlashTest, o.Mode);
    Override(settings.TestPattern, o.Level);
    Override(settings.ScanSpeed, o.Speed);
    Override(settings.TestPlane, o.Plane);
    Override(settings.RsvBadBlkTable, o.KeepTables);
    MainFlashTypeSel = settings.FlashTypeSel;
    std::memset(FlashIdSelect, 0xFF, sizeof FlashIdSelect);

    // Settings whose numbers would be cut to 19 characters, and a counter that could not be
    // saved, refuse the run before any command, as START refuses them.
    if (const std::string cut = SerialNumberCutText(settings); !cut.empty())
        throw EProduce(cut + "\nThe run does not start.");
    const auto counterNotSaved = [](const std::exception& e) {
        return EProduce(std::string(e.what()) + ": the serial counter cannot be saved, so the run does not start");
    };
    const bool fromCounter = SerialsFromCounter(settings);
    if (fromCounter) {
        try {
            CheckOptionsFileWritable();
        } catch (const std::exception& e) {
            throw counterNotSaved(e);
        }
    }

    // The device is held against other programs from the identification to the result LED:
    // one that a station (or another run) holds is refused by name and gets no command. Nothing
    // is sent without the hold: a device that did not open for another reason (no device at
    // the letter, unplugged, not this controller's) is refused with what the letter holds.
    const std::string path = platform::DevicePath(o.Letter);
    DeviceHold hold(path);
    if (!hold.Taken())
        throw EProduce(hold.InUse() ? InUseText(o) : WhyNoDevice(o.SimDir, o.Letter));

    // Identification of the port, as the arrival handling does it.
    if (!IsSupportedDevice(path))
        throw EProduce(WhyNoDevice(o.SimDir, o.Letter));
    Result result;
    TPortRecord& rec = result.Port;
    rec = TPortRecord(0);
    // A number for the identification alone, from a copy of the counter: never handed out.
    uint32_t scratchCounter = serialCounter;
    PreparePortRecord(rec, settings, scratchCounter);
    rec.DiskSizeMB = kNoDiskSize;
    const TIdentifyOutcome identified = IdentifyPort(0, path, Brand, rec);
    if (identified.Detect == DetectNoFlash)
        throw EProduce(std::string(1, o.Letter) + ": Can not get flash information.");
    const std::string info = GetDeviceInfoText(rec);
    if (identified.State != TPortState::Ready)
        throw EProduce(std::string(1, o.Letter) + ": not ready (" + info + ")" + UnknownFlashTail(info, rec));
    MixedFlash = 0;
    out << o.Letter << ": " << info << "\n";

    // START: the Stop flags, the shared files, the port's worker.
    for (auto& flag : StopFlags)
        flag = 0;
    std::atomic<bool> gone{false};
    IniFlashThrd* thread = nullptr;
    auto onProgress = [&](TObject* sender) {
        auto* t = dynamic_cast<IniFlashThrd*>(sender);
        if (t == nullptr)
            return;
        int32_t progress = t->Progress;
        result.Progress.push_back(progress);
        out << "progress " << progress << "\n";
        if (GaugeValue(progress) == 100) {
            result.Passed = rec.Passed == 1;
            result.ErrorCode = rec.ErrorCode;
            result.BadBlockCount = rec.BadBlockCount;
            result.DiskSizeMB = rec.DiskSizeMB;
            const TPortResult shown = FinishPortRun(t, rec);
            result.Text = shown.Text;
            ProgramResultLed(rec, !shown.Red, settings);
        }
    };
    // Preload files past the tenth are never written: said before the run (on standard error).
    if (const std::string leftOut = PreloadLeftOutText(settings); !leftOut.empty())
        ShowMessage(leftOut);
    try {
        OpenStartFiles(settings);
        // The port's images are looked at before its number is taken, so that a refusal takes
        // none; the worker loads them again.
        LoadModules(0, rec, ModuleTwoPlane(rec, false, settings.FlashTypeSel));
    } catch (const std::exception& e) {
        CloseSharedFiles();
        throw EProduce(e.what());
    }
    // The serial number, as START takes it, once nothing is left to refuse the run: one from the
    // counter goes out only once the counter past it is in the working directory's option.cfg,
    // read and advanced under the folder's lock, so two runs at once, or a run beside a station
    // in the same working directory, never get one number.
    uint32_t serial = serialCounter;
    if (fromCounter) {
        try {
            serial = TakeSavedSerialNumbers(1, serialCounter, stored, false);
        } catch (const std::exception& e) {
            CloseSharedFiles();
            throw counterNotSaved(e);
        }
    }
    // Refused after the number was taken (the port's images changed since they were looked at,
    // or the hold went astray): the number is said, so that the gap it leaves is accounted for.
    const uint32_t taken = serial;
    const auto refusedWithNumber = [&](const std::string& why) {
        CloseSharedFiles();
        if (!fromCounter)
            return EProduce(why);
        char counter[16];
        std::snprintf(counter, sizeof counter, "%08X", static_cast<unsigned>(taken));
        return EProduce(why + "\nThe serial counter's " + counter + ", taken for this run, goes to no device.");
    };
    try {
        thread = StartPortWorker(0, rec, path, settings, serial, false, onProgress,
                                 [&gone] { return new ProduceThread(gone); });
    } catch (const std::exception& e) {
        throw refusedWithNumber(e.what());
    }
    // No worker: the device was refused as in use (the run's own hold shares with it, so only
    // a hold that went astray gets here); nothing was sent.
    if (thread == nullptr)
        throw refusedWithNumber(InUseText(o));
    // The number the device takes with it, whatever the run's end.
    result.Serial = std::string(rec.SerialNo, strnlen(rec.SerialNo, sizeof rec.SerialNo));
    if (stopper)
        stopper->Arm();
    thread->Resume();
    queue.PumpUntil([&] { return gone.load(); }, std::chrono::hours(24));
    CloseSharedFiles();
    return result;
}

bool HasDiskSize(const Result& result)
{
    return result.Passed && result.DiskSizeMB != kNoDiskSize;
}

void PrintResult(const Result& result, std::ostream& out)
{
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", result.ErrorCode);
    out << "passed: " << (result.Passed ? "yes" : "no") << "\n";
    out << "error: " << code << "\n";
    out << "text: " << result.Text << "\n";
    out << "bad blocks: " << result.BadBlockCount << "\n";
    if (HasDiskSize(result))
        out << "disk size: " << result.DiskSizeMB << " MB\n";
    if (!result.Serial.empty())
        out << "serial: " << result.Serial << "\n";
}

} // namespace produce
