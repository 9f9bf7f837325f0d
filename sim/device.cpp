/*
 * Implements the simulated device's construction, its locked inspection members, its trace keeping
 * and its flash operations with fault rules applied. The constructor builds one Chip per present,
 * non-alias channel of a controller, and ChipAt resolves an alias channel to its owner's Chip, so
 * two channels can share one chip. The public accessors each take mutex_ before touching state.
 * The private Flash* helpers and AddTrace take no lock of their own. Every change that should
 * reach the next save sets dirty_, and Dirty() also asks each chip.
 */
#include "sim/device.h"

#include <atomic>
#include <cstring>

#include "sim/fw_view.h"

namespace sim {

namespace {
// One limit shared by every device in the process. Relaxed ordering is enough because AddTrace
// only reads it as a bound on the in-memory deque.
std::atomic<size_t> traceKept{20000};
} // namespace

void SetTraceKept(size_t entries)
{
    traceKept.store(entries, std::memory_order_relaxed);
}

std::string LedState::Text() const
{
    switch (What) {
    case Shows::Nothing: return "nothing";
    case Shows::Pass:
        if (ProgramRevision == 'C')
            return std::string("pass (idle ") + (IdleLed == 0 ? "on" : "off") + ", busy rate " +
                   std::to_string(BusyRate) + ")";
        return "pass";
    case Shows::Fail:
        if (ProgramRevision == 'C')
            return "fail (period " + std::to_string(FailPeriod) + ", rate " + std::to_string(FailRate) + ")";
        return "fail (period " + std::to_string(FailPeriod) + ")";
    }
    return "?";
}

// A foreign disk gets no chips at all, and an alias channel gets none of its own. PowerOnLocked
// runs without the lock because no other thread can reach the object yet. dirty_ starts true, so
// the first save writes everything.
Device::Device(const DeviceConfig& config) : config_(config)
{
    for (int c = 0; c < 8; ++c) {
        const ChannelConfig& ch = config_.Channels[c];
        if (config_.Foreign || !ch.Present || ch.AliasOf >= 0)
            continue;
        chips_[c] = std::make_unique<Chip>(ch.Part);
        chips_[c]->SetFactoryBad(ch.FactoryBad);
    }
    PowerOnLocked(0);
    dirty_ = true;
}

// Gives back the bytes that AddTrace accounted for trace text that was never saved, keeping
// AccountHeldBytes balanced.
Device::~Device()
{
    AccountHeldBytes(-static_cast<int64_t>(pendingTrace_.size()));
}

// Null for a channel outside 0..7 or without a section. Otherwise the chip is the owner's, e.g. a
// channel with alias = 0 gets chips_[0]. It is also null when the owner has no Chip, as on a
// foreign disk.
Chip* Device::ChipAt(int channel) const
{
    if (channel < 0 || channel > 7 || !config_.Channels[channel].Present)
        return nullptr;
    int owner = config_.Owner(channel);
    return owner >= 0 ? chips_[owner].get() : nullptr;
}

void Device::PowerOn(uint64_t generation)
{
    std::lock_guard<std::mutex> lock(mutex_);
    PowerOnLocked(generation);
}

uint64_t Device::PowerGeneration() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

void Device::SetUnplugHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    unplugHandler_ = std::move(handler);
}

// Clipped at the end of the 64 KB RAM: address 0xFFFE with length 4 returns 2 bytes. The sum is
// taken in size_t, so it does not wrap to 0.
std::vector<uint8_t> Device::ReadRam(uint16_t address, size_t length) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < length && address + i < ram_.size(); ++i)
        out.push_back(ram_[address + i]);
    return out;
}

// Bytes past 0xFFFF are dropped. MarkWritten records the range as host-written since power-on,
// which WrittenBytes later counts when a jump decides whether a program image was written whole.
void Device::WriteRam(uint16_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < bytes.size() && address + i < ram_.size(); ++i)
        ram_[address + i] = bytes[i];
    MarkWritten(address, static_cast<uint32_t>(bytes.size()));
    dirty_ = true;
}

std::vector<uint8_t> Device::ReadPage(int channel, uint32_t page) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Chip* chip = ChipAt(channel);
    if (!chip)
        return {};
    // The buffer is sized to the part's transfer, data sectors then the header sector. The FlashOp
    // that Read returns is not passed on.
    std::vector<uint8_t> out(chip->Part().TransferBytes());
    chip->Read(page, out.data());
    return out;
}

FlashOp Device::ProgramPage(int channel, uint32_t page, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Chip* chip = ChipAt(channel);
    // A buffer of the wrong size is refused as NoRows without touching the chip.
    if (!chip || bytes.size() != chip->Part().TransferBytes())
        return FlashOp::NoRows;
    dirty_ = true;
    return chip->Program(page, bytes.data());
}

// Goes to the chip directly, so fault rules and register checks do not apply.
FlashOp Device::EraseBlock(int channel, uint32_t page)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Chip* chip = ChipAt(channel);
    if (!chip)
        return FlashOp::NoRows;
    dirty_ = true;
    FlashOp r = FlashOp::Ok;
    // Steps from the block's first page in erase units. With 128-page blocks, page 300 erases
    // pages 256..383 in steps of ErasePages(). The last failing unit's result is returned, but
    // every unit is still tried.
    for (uint32_t p = page - page % PagesPerBlock; p < page - page % PagesPerBlock + PagesPerBlock;
         p += chip->Part().ErasePages()) {
        FlashOp e = chip->Erase(p);
        if (e != FlashOp::Ok)
            r = e;
    }
    return r;
}

bool Device::IsProgrammed(int channel, uint32_t page) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Chip* chip = ChipAt(channel);
    return chip && chip->IsProgrammed(page);
}

void Device::WithChip(int channel, const std::function<void(Chip*)>& fn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Marked dirty unconditionally, because fn may change the chip in ways the device cannot see.
    dirty_ = true;
    fn(ChipAt(channel));
}

uint8_t Device::SelectedChannel() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return selected_;
}

uint8_t Device::LastStatus() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastStatus_;
}

int Device::ControllerMode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_;
}

LedState Device::Led() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return led_;
}

RestartInfo Device::LastRestart() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return restart_;
}

CoreState Device::Core() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return core_;
}

std::vector<uint8_t> Device::AssignedFlashId() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return assignedId_;
}

Counters Device::CommandCounters() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}

std::vector<TraceEntry> Device::Trace() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<TraceEntry>(trace_.begin(), trace_.end());
}

void Device::ClearTrace()
{
    std::lock_guard<std::mutex> lock(mutex_);
    trace_.clear();
}

void Device::SetFaults(const FaultSpec& faults)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.Faults = faults;
    // Fresh FaultState restarts the rules' counts. configDirty_ makes the next save rewrite
    // device.conf with the new rules.
    faultState_ = FaultState{};
    dirty_ = true;
    configDirty_ = true;
}

FaultSpec Device::Faults() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return config_.Faults;
}

std::string Device::Crash() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return crash_;
}

bool Device::Dirty() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (dirty_)
        return true;
    for (const auto& chip : chips_)
        if (chip && chip->Dirty())
            return true;
    return false;
}

void Device::AddTrace(TraceEntry entry)
{
    // Every entry goes to pendingTrace_ for the next save, whatever the kept limit. Its growth is
    // accounted through AccountHeldBytes.
    const size_t before = pendingTrace_.size();
    pendingTrace_ += entry.Line();
    pendingTrace_ += '\n';
    AccountHeldBytes(static_cast<int64_t>(pendingTrace_.size() - before));
    trace_.push_back(std::move(entry));
    // Drops the oldest entries, so the deque keeps at most traceKept of the newest.
    while (trace_.size() > traceKept.load(std::memory_order_relaxed))
        trace_.pop_front();
}

bool Device::BlockRuleMatches(FaultRule::Type type, int channel, uint32_t page) const
{
    int owner = config_.Owner(channel);
    for (const FaultRule& r : config_.Faults.Rules) {
        // Channels are compared by owner, so a rule on an alias channel hits the same chip as one
        // on its target.
        if (r.What != type || config_.Owner(r.Channel) != owner || r.Block != page / PagesPerBlock)
            continue;
        // A negative Page means the rule covers every page of the block.
        if (r.Page < 0 || static_cast<uint32_t>(r.Page) == page)
            return true;
    }
    return false;
}

namespace {
const char* OpText(FlashOp op)
{
    switch (op) {
    case FlashOp::Ok: return "ok";
    case FlashOp::NoRows: return "no block behind the address";
    case FlashOp::FactoryBad: return "factory bad block";
    case FlashOp::NotErased: return "page programmed again without an erase";
    }
    return "?";
}
void Why(std::string* why, const std::string& text, uint32_t page)
{
    if (why)
        *why = text + " at page " + std::to_string(page);
}
} // namespace

// Steps run in order: a missing chip, then a register mismatch, then the chip's own error, then
// corruption, then an injected read failure. On a register mismatch the output is 0xFF bytes.
bool Device::FlashRead(int channel, uint32_t page, uint8_t* out, std::string* why)
{
    Chip* chip = ChipAt(channel);
    if (!chip) {
        Why(why, "no flash on channel " + std::to_string(channel), page);
        return false;
    }
    if (!registerFault_.empty()) {
        std::memset(out, 0xFF, chip->Part().TransferBytes());
        Why(why, registerFault_, page);
        return false;
    }
    FlashOp r = chip->Read(page, out);
    if (r != FlashOp::Ok) {
        Why(why, OpText(r), page);
        return false;
    }
    for (const FaultRule& rule : config_.Faults.Rules) {
        if (rule.What != FaultRule::Type::Corrupt || config_.Owner(rule.Channel) != config_.Owner(channel) ||
            rule.Block != page / PagesPerBlock || (rule.Page >= 0 && static_cast<uint32_t>(rule.Page) != page))
            continue;
        // Each matching Corrupt rule flips the bits CorruptBits yields, within the page's bytes:
        // bit 13 flips mask 0x20 of byte 1.
        for (uint32_t bit : CorruptBits(config_.Faults, config_.Owner(channel), page, rule.Bits,
                                        chip->Part().PageBytes()))
            out[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    }
    // Checked after corruption, so out still holds the page's (possibly corrupted) bytes when the
    // status fails.
    if (BlockRuleMatches(FaultRule::Type::ReadFail, channel, page)) {
        Why(why, "injected read failure", page);
        return false;
    }
    return true;
}

bool Device::FlashProgram(int channel, uint32_t page, const uint8_t* bytes, std::string* why)
{
    Chip* chip = ChipAt(channel);
    if (!chip) {
        Why(why, "no flash on channel " + std::to_string(channel), page);
        return false;
    }
    if (!registerFault_.empty()) {
        Why(why, registerFault_, page);
        return false;
    }
    // Set before programming, since a failed Program may still have changed the chip.
    dirty_ = true;
    FlashOp r = chip->Program(page, bytes);
    if (r != FlashOp::Ok) {
        Why(why, OpText(r), page);
        return false;
    }
    // The injected failure is checked after the page was programmed, so the data stays on the chip
    // while the status fails.
    if (BlockRuleMatches(FaultRule::Type::ProgramFail, channel, page)) {
        Why(why, "injected program failure", page);
        return false;
    }
    return true;
}

bool Device::FlashProgramFill(int channel, uint32_t page, uint32_t fillId, std::string* why)
{
    Chip* chip = ChipAt(channel);
    if (!chip) {
        Why(why, "no flash on channel " + std::to_string(channel), page);
        return false;
    }
    if (!registerFault_.empty()) {
        Why(why, registerFault_, page);
        return false;
    }
    dirty_ = true;
    FlashOp r = chip->ProgramFill(page, fillId);
    if (r != FlashOp::Ok) {
        Why(why, OpText(r), page);
        return false;
    }
    // As with FlashProgram, the fill stays on the chip when an injected program failure fires.
    if (BlockRuleMatches(FaultRule::Type::ProgramFail, channel, page)) {
        Why(why, "injected program failure", page);
        return false;
    }
    return true;
}

bool Device::FlashErase(int channel, uint32_t page, std::string* why)
{
    Chip* chip = ChipAt(channel);
    if (!chip) {
        Why(why, "no flash on channel " + std::to_string(channel), page);
        return false;
    }
    if (!registerFault_.empty()) {
        Why(why, registerFault_, page);
        return false;
    }
    // Unlike program failures, an injected erase failure is checked before the erase, so the block
    // keeps its contents.
    if (BlockRuleMatches(FaultRule::Type::EraseFail, channel, page)) {
        Why(why, "injected erase failure", page);
        return false;
    }
    dirty_ = true;
    FlashOp r = chip->Erase(page);
    if (r != FlashOp::Ok) {
        Why(why, OpText(r), page);
        return false;
    }
    return true;
}

} // namespace sim
