// A device's folder in the simulation directory:
//   device.conf   the description (text, see sim/config.h)
//   state         controller state: RAM, registers, LED, restart, counters, fault counts
//   chip<N>       the page store of the chip owned by channel N
//   trace.log     the command trace, one line per command, appended (trace.log.1: the lines
//                 before it grew past 64 MB)
// Save() writes the state and the changed chips whole, each through a temporary file that is
// renamed over the old one, and appends the trace lines gathered since the last save.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_open.h"
#include "platform/files.h"
#include "sim/binio.h"
#include "sim/chip.h"
#include "sim/device.h"

namespace sim {

namespace {

const char StateMagic[8] = {'M', 'S', 'I', 'M', 'S', 'T', 'A', 'T'};
// Version 3 added what the host wrote since power-on and why the controller crashed; a
// version-2 file loads with nothing written and a controller that answers.
constexpr uint32_t StateVersion = 3;
constexpr uint32_t OldestStateVersion = 2;
constexpr size_t MaxCrashText = 4096;
constexpr size_t MaxName = 64;
constexpr uint32_t MaxKinds = 4096;

std::string ChipFile(const std::string& folder, int c) { return folder + "/chip" + std::to_string(c); }

void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes)
{
    WriteFileReplacing(path, bytes.data(), bytes.size());
}

// Reads a file Save wrote, which can hold at most `maxBytes` bytes: a larger one (a sparse
// file planted or grown there) is refused with its name before anything is read, so a damaged
// simulation directory never takes the memory of the process.
std::vector<uint8_t> ReadWhole(const std::string& path, uint64_t maxBytes)
{
    return ReadBoundedFile(path, static_cast<int64_t>(std::min<uint64_t>(maxBytes, INT64_MAX)));
}

} // namespace

// Its fixed fields (104 bytes with the counts, the lengths and the 6-byte assigned ID; 128
// counted), the external RAM, the internal RAM and the map of what was written since
// power-on, two tables of at most MaxKinds command kinds (a name and one or four counters)
// and the crash text.
uint64_t Device::MaxStateFileBytes()
{
    constexpr uint64_t fixedBytes = 128;
    constexpr uint64_t kindBytes = (4 + MaxName + 8) + (4 + MaxName + 4 * 8);
    return fixedBytes + sizeof ram_ + sizeof(CoreState::InternalRam) + sizeof written_ + MaxKinds * kindBytes +
           MaxCrashText;
}

namespace {

constexpr off_t TraceRotateBytes = 64 << 20;

// Appends to the trace; a trace grown past 64 MB becomes trace.log.1 (replacing an older one).
void AppendLines(const std::string& path, const std::string& text)
{
    if (text.empty())
        return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_size > TraceRotateBytes)
        ::rename(path.c_str(), (path + ".1").c_str());
    platform::TWrittenFile trace(path, platform::WriteOpen::Append);
    if (!trace.Write(text))
        throw EWriteError(path);
}

} // namespace

void Device::Save(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (configDirty_) {
        std::string text = config_.ToText();
        WriteFileReplacing(folder + "/device.conf", reinterpret_cast<const uint8_t*>(text.data()), text.size());
        configDirty_ = false;
    }
    for (int c = 0; c < 8; ++c) {
        Chip* chip = chips_[c].get();
        if (!chip || (!chip->Dirty() && FileExists(ChipFile(folder, c))))
            continue;
        BinWriter w;
        chip->Save(w);
        WriteWhole(ChipFile(folder, c), w.Data());
        chip->ClearDirty();
    }
    if (dirty_ || !FileExists(folder + "/state")) {
        BinWriter w;
        w.Bytes(reinterpret_cast<const uint8_t*>(StateMagic), sizeof StateMagic);
        w.U32(StateVersion);
        w.U64(generation_);
        w.U64(seq_);
        w.Bytes(ram_.data(), ram_.size());
        w.U8(selected_);
        w.U8(lastStatus_);
        w.U32(static_cast<uint32_t>(mode_));
        w.Bytes(core_.InternalRam, sizeof core_.InternalRam);
        w.U8(core_.Timer0Run);
        w.U8(core_.Timer0Interrupt);
        w.U8(core_.Port1);
        w.U32(core_.SetupRuns);
        w.Blob(assignedId_);
        w.U8(static_cast<uint8_t>(led_.What));
        w.U8(static_cast<uint8_t>(led_.ProgramRevision));
        w.U8(led_.IdleLed);
        w.U8(led_.BusyRate);
        w.U8(led_.FailPeriod);
        w.U8(led_.FailRate);
        w.U32(restart_.Count);
        w.U8(restart_.Flag);
        w.U32(restart_.Page);
        w.U8(restart_.Channel);
        w.Bytes(restart_.Block, 3);
        w.U8(restart_.IdPageFound);
        w.U8(restart_.SincePowerOn);
        w.Bytes(sense_, 3);
        w.U8(unplugged_);
        w.U64(faultState_.Commands);
        w.U32(static_cast<uint32_t>(faultState_.Calls.size()));
        for (const auto& [kind, n] : faultState_.Calls) {
            w.Str(kind);
            w.U64(n);
        }
        w.U64(faultState_.Random);
        w.U32(static_cast<uint32_t>(counters_.size()));
        for (const auto& [kind, c] : counters_) {
            w.Str(kind);
            w.U64(c.Count);
            w.U64(c.Failed);
            w.U64(c.BytesIn);
            w.U64(c.BytesOut);
        }
        w.Bytes(written_.data(), written_.size());
        w.Str(crash_);
        WriteWhole(folder + "/state", w.Data());
        dirty_ = false;
    }
    AppendLines(folder + "/trace.log", pendingTrace_);
    AccountHeldBytes(-static_cast<int64_t>(pendingTrace_.size()));
    std::string().swap(pendingTrace_);   // a long run's lines are not kept until the next one
}

std::unique_ptr<Device> Device::Load(const std::string& folder, const DeviceConfig& config)
{
    auto d = std::make_unique<Device>(config);
    for (int c = 0; c < 8; ++c) {
        if (!d->chips_[c] || !FileExists(ChipFile(folder, c)))
            continue;
        auto bytes = ReadWhole(ChipFile(folder, c), d->chips_[c]->MaxFileBytes());
        BinReader r(bytes.data(), bytes.size());
        d->chips_[c]->Load(r);
        if (!r.AtEnd())
            throw EStateFormat("chip file " + ChipFile(folder, c) + " has bytes after its end");
    }
    if (!FileExists(folder + "/state")) {
        d->StartFirmware(true);   // never saved: fresh from the factory, powered on with its chips
        return d;
    }
    auto bytes = ReadWhole(folder + "/state", MaxStateFileBytes());
    BinReader r(bytes.data(), bytes.size());
    char magic[8];
    r.Bytes(reinterpret_cast<uint8_t*>(magic), sizeof magic);
    const uint32_t version = std::memcmp(magic, StateMagic, sizeof magic) == 0 ? r.U32() : 0;
    if (version < OldestStateVersion || version > StateVersion)
        throw EStateFormat("not a state file of this simulator version: " + folder + "/state");
    d->generation_ = r.U64();
    d->seq_ = r.U64();
    r.Bytes(d->ram_.data(), d->ram_.size());
    d->selected_ = r.U8();
    if (d->selected_ > 7)
        throw EStateFormat("selected channel out of range");
    d->lastStatus_ = r.U8();
    d->mode_ = static_cast<int>(static_cast<int32_t>(r.U32()));
    r.Bytes(d->core_.InternalRam, sizeof d->core_.InternalRam);
    d->core_.Timer0Run = r.U8() != 0;
    d->core_.Timer0Interrupt = r.U8() != 0;
    d->core_.Port1 = r.U8();
    d->core_.SetupRuns = r.U32();
    d->assignedId_ = r.Blob(6);
    uint8_t what = r.U8();
    if (what > 2)
        throw EStateFormat("LED state out of range");
    d->led_.What = static_cast<LedState::Shows>(what);
    d->led_.ProgramRevision = static_cast<char>(r.U8());
    d->led_.IdleLed = r.U8();
    d->led_.BusyRate = r.U8();
    d->led_.FailPeriod = r.U8();
    d->led_.FailRate = r.U8();
    d->restart_.Count = r.U32();
    d->restart_.Flag = r.U8();
    d->restart_.Page = r.U32();
    d->restart_.Channel = r.U8();
    if (d->restart_.Channel > 7)
        throw EStateFormat("restart channel out of range");
    r.Bytes(d->restart_.Block, 3);
    d->restart_.IdPageFound = r.U8() != 0;
    d->restart_.SincePowerOn = r.U8() != 0;
    r.Bytes(d->sense_, 3);
    d->unplugged_ = r.U8() != 0;
    d->faultState_.Commands = r.U64();
    uint32_t kinds = r.U32();
    if (kinds > MaxKinds)
        throw EStateFormat("too many command kinds");
    for (uint32_t i = 0; i < kinds; ++i) {
        std::string k = r.Str(MaxName);
        d->faultState_.Calls[k] = r.U64();
    }
    d->faultState_.Random = r.U64();
    kinds = r.U32();
    if (kinds > MaxKinds)
        throw EStateFormat("too many command kinds");
    for (uint32_t i = 0; i < kinds; ++i) {
        std::string k = r.Str(MaxName);
        CommandCounter& c = d->counters_[k];
        c.Count = r.U64();
        c.Failed = r.U64();
        c.BytesIn = r.U64();
        c.BytesOut = r.U64();
    }
    if (version >= 3) {
        r.Bytes(d->written_.data(), d->written_.size());
        d->crash_ = r.Str(MaxCrashText);
    }
    if (!r.AtEnd())
        throw EStateFormat("state file has bytes after its end");
    // The firmware's view is not stored: it is derived from the flash and the last restart.
    d->StartFirmware(false);
    d->dirty_ = false;
    return d;
}

} // namespace sim
