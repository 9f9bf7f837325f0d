#include "sim/produce/produce.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "console/data/firmware_images.h"
#include "console/data/test_program_files.h"
#include "console/data/vendor_cfg.h"
#include "console/records/flash_desc.h"
#include "console/records/option_settings.h"
#include "device/cmd.h"
#include "device/detect_flash.h"
#include "device/discovery.h"
#include "device/flash_params.h"
#include "engine/ini_flash_thrd.h"
#include "engine/shared_state.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "platform/strings.h"
#include "sim/backend.h"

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

// The ISO image of the CD-ROM area, read from the working directory (the console's preload
// file object does this in the station). Read only in the main thread, as the engine asks.
class ImageFile : public ISharedFile {
public:
    explicit ImageFile(const std::string& path) : in_(path, std::ios::binary)
    {
        if (in_) {
            in_.seekg(0, std::ios::end);
            size_ = static_cast<int64_t>(in_.tellg());
        }
    }
    bool IsOpen() const override { return static_cast<bool>(in_); }
    int64_t GetSize() override { return size_; }
    int32_t Read(int64_t offset, uint8_t* buffer, int32_t length) override
    {
        if (!in_ || offset < 0 || offset >= size_ || length <= 0)
            return 0;
        in_.clear();
        in_.seekg(offset);
        in_.read(reinterpret_cast<char*>(buffer), length);
        return static_cast<int32_t>(in_.gcount());
    }

private:
    std::ifstream in_;
    int64_t size_ = 0;
};

// Presses the port's Stop button when the device has taken the given number of jumps:
// every request goes through to the simulator's backend, the jumps are counted.
class StopAtJump : public platform::IDriveBackend {
public:
    StopAtJump(platform::IDriveBackend& inner, uint32_t jumps, uint8_t port) : inner_(inner), jumps_(jumps), port_(port) {}
    uint32_t LogicalDrives() override { return inner_.LogicalDrives(); }
    uint32_t DriveType(char letter) override { return inner_.DriveType(letter); }
    platform::DeviceHandle Open(const std::string& path) override { return inner_.Open(path); }
    void Close(platform::DeviceHandle handle) override { inner_.Close(handle); }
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
    std::unique_ptr<platform::IVolumeNotifier> CreateVolumeNotifier() override { return inner_.CreateVolumeNotifier(); }

private:
    platform::IDriveBackend& inner_;
    uint32_t jumps_;
    uint8_t port_;
    std::atomic<uint32_t> seen_{0};
    std::atomic<bool> armed_{false};
};

// The worker of the run; it says when it has gone.
class ProduceThread : public IniFlashThrd {
public:
    explicit ProduceThread(std::atomic<bool>& gone) : IniFlashThrd(true), gone_(gone) {}
    ~ProduceThread() override { gone_.store(true); }

private:
    std::atomic<bool>& gone_;
};

// A serial number as the console makes one: fixed, or date, time and a counter.
void MakeSerial(TPortRecord& rec, uint32_t& counter)
{
    std::string text;
    if (rec.Settings.SerialMode == 2) {
        text = FieldText(rec.Settings.Fixed19Code);
    } else {
        platform::LocalDateTime t = Now();
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%03d%02u", t.Year % 10000, t.Month % 100,
                      t.Day % 100, t.Hour % 100, t.Minute % 100, t.Second % 100, t.Millisecond % 1000,
                      counter % 100);
        text = buf;
        counter++;
    }
    std::memset(rec.SerialNo, 0, sizeof rec.SerialNo);
    std::memcpy(rec.SerialNo, text.data(), std::min(text.size(), sizeof rec.SerialNo - 1));
}

// Settings copy, serial number and a fixed flash channel, as the console prepares a port.
void PreparePortRecord(TPortRecord& rec, const TOptionSettings& settings, uint32_t& counter)
{
    rec.Settings = settings;
    MakeSerial(rec, counter);
    if (settings.FixChannel != 0) {
        rec.CeCount = 1;
        rec.DetectedCeCount = 1;
        std::memset(rec.CeList, 0xFF, sizeof rec.CeList);
        rec.CeList[0] = static_cast<uint8_t>(settings.FixChannel - 1);
    }
}

void Override(uint8_t& field, int value)
{
    if (value >= 0)
        field = static_cast<uint8_t>(value);
}

// Skips the pauses but keeps the real date and time: the production record carries it.
class NoPauseClock : public platform::IClock {
public:
    explicit NoPauseClock(platform::IClock& real) : real_(real) {}
    void Sleep(uint32_t ms) override { skipped_ += ms; }
    uint32_t TickCount() override { return real_.TickCount() + skipped_.load(); }
    platform::LocalDateTime Now() override { return real_.Now(); }

private:
    platform::IClock& real_;
    std::atomic<uint32_t> skipped_{0};
};

} // namespace

Result Run(const Options& o, std::ostream& out)
{
    ScopedCurrentDir inWorkDir(o.WorkDir);
    platform::MarkMainThread();
    platform::MainQueue queue;
    platform::ScopedMainThreadDispatcher useQueue(queue);
    NoPauseClock noPauseClock(platform::Clock());
    std::unique_ptr<platform::ScopedClock> useNoPauseClock;
    if (o.NoPauses)
        useNoPauseClock = std::make_unique<platform::ScopedClock>(noPauseClock);

    // The working directory's files, as the main window loads them at start-up.
    TOptionSettings settings;
    uint32_t serialCounter = 0;
    try {
        LoadVendorCfg();
        LoadFlashTable();
        LoadTestPrograms();
        LoadOptions(Brand, settings, serialCounter);
    } catch (const std::exception& e) {
        throw EProduce(e.what());
    }
    if (FlashTable().empty())
        throw EProduce("740flash.des holds no flash description");
    Override(settings.FlashTest, o.Mode);
    Override(settings.TestPattern, o.Level);
    Override(settings.ScanSpeed, o.Speed);
    Override(settings.TestPlane, o.Plane);
    Override(settings.RsvBadBlkTable, o.KeepTables);
    MainFlashTypeSel = settings.FlashTypeSel;
    std::memset(FlashIdSelect, 0xFF, sizeof FlashIdSelect);

    std::unique_ptr<platform::IDriveBackend> simBackend = sim::MakeDriveBackend(o.SimDir);
    std::unique_ptr<StopAtJump> stopper;
    platform::IDriveBackend* backend = simBackend.get();
    if (o.StopAtJump != 0) {
        stopper = std::make_unique<StopAtJump>(*simBackend, o.StopAtJump, 0);
        backend = stopper.get();
    }
    platform::ScopedDriveBackend useBackend(*backend);

    // Identification of the port, as the arrival handling does it.
    const std::string path = platform::DevicePath(o.Letter);
    if (!IsSupportedDevice(path))
        throw EProduce(std::string(1, o.Letter) + ": is no device of this controller");
    Result result;
    TPortRecord& rec = result.Port;
    rec = TPortRecord(0);
    PreparePortRecord(rec, settings, serialCounter);
    rec.DiskSizeMB = 0xFFFF;
    rec.ChipRev = GetChipVersion(path);
    rec.FamilyFlag = rec.ChipRev == 2 ? 0 : 1;
    rec.PortIndex = 0;
    int detected = rec.ChipRev == 5 ? DetectNoFlash : DetectFlash(path, rec);
    if (detected == DetectNoFlash)
        throw EProduce(std::string(1, o.Letter) + ": Can not get flash information.");
    std::string info = GetDeviceInfoText(rec);
    if (Contains(info, "UNKNOWN FLASH TYPE") || rec.ChipRev < 2 || rec.ChipRev > 4)
        throw EProduce(std::string(1, o.Letter) + ": not ready (" + info + ")");
    for (TBlockBitmap& bitmap : rec.Bitmaps)
        std::memset(bitmap.Bits, 0xFF, sizeof bitmap.Bits);
    MixedFlash = 0;
    out << o.Letter << ": " << info << "\n";

    // START.
    for (auto& flag : StopFlags)
        flag = 0;
    PreloadCount = 0;
    std::unique_ptr<ImageFile> image;
    try {
        LoadLedCode(settings);
        if (settings.CdromAutorun == 1) {
            image = std::make_unique<ImageFile>(FieldText(settings.CdromFile));
            if (!image->IsOpen())
                throw EProduce("Cannot open file " + FieldText(settings.CdromFile));
        }
        CdromImage = image.get();
        PreparePortRecord(rec, settings, serialCounter);
        LoadModules(0, rec, false, settings.FlashTypeSel);
    } catch (const EProduce&) {
        throw;
    } catch (const std::exception& e) {
        throw EProduce(e.what());
    }
    rec.Passed = 1;
    rec.ErrorCode = 0xFF;
    rec.Device = OpenDevice(path);
    if (stopper)
        stopper->Arm();

    std::atomic<bool> gone{false};
    auto* thread = new ProduceThread(gone);
    thread->FreeOnTerminate = true;
    thread->AttachPort(&rec);
    thread->AllocFileSlots();
    thread->OnProgress = [&](TObject* sender) {
        auto* t = dynamic_cast<IniFlashThrd*>(sender);
        if (t == nullptr)
            return;
        int32_t progress = t->Progress;
        result.Progress.push_back(progress);
        out << "progress " << progress << "\n";
        if (progress == 100) {
            t->Terminate();
            CloseHandle(rec.Device);
            rec.Device = HANDLE::None();
        }
    };
    thread->Resume();
    queue.PumpUntil([&] { return gone.load(); }, std::chrono::hours(24));
    CdromImage = nullptr;

    result.Passed = rec.Passed != 0;
    result.ErrorCode = rec.ErrorCode;
    result.BadBlockCount = rec.BadBlockCount;
    result.DiskSizeMB = rec.DiskSizeMB;
    return result;
}

void PrintResult(const Result& result, std::ostream& out)
{
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", result.ErrorCode);
    out << "passed: " << (result.Passed ? "yes" : "no") << "\n";
    out << "error: " << code << "\n";
    out << "bad blocks: " << result.BadBlockCount << "\n";
    out << "disk size: " << result.DiskSizeMB << " MB\n";
}

} // namespace produce
