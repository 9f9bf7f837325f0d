// The device's side of the command set: each request is checked against the command's CDB
// layout, direction and transfer length; a request that does not fit is refused (the transport
// fails) and the trace says why.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/bytes.h"
#include "sim/bytes.h"
#include "sim/device.h"

namespace sim {

using platform::DataDirection;
using platform::ScsiRequest;

// Outcome of one request as the dispatchers fill it in. Ok and Error decide what Execute returns
// and what lands in the caller's error. Note becomes the trace entry's note. In and Out are the
// bytes moved in each direction; ExecuteLocked copies the one for the request's direction into
// Transferred, and adds both to the command's counters only when Ok holds.
struct Device::Reply {
    bool Ok = true;
    uint32_t Error = 0;
    std::string Note;
    uint64_t In = 0;
    uint64_t Out = 0;

    // Fails the request at the transport level and replaces any note set so far rather than
    // appending to it. It returns void, so the dispatchers can end with `return
    // reply.Refuse(...)`.
    void Refuse(const std::string& why)
    {
        Ok = false;
        Error = 31; // ERROR_GEN_FAILURE: the device did not complete the request
        Note = "refused: " + why;
    }
};

namespace {

// Error codes that ExecuteLocked writes into the caller's error when a request fails before or
// outside dispatch.
constexpr uint32_t ErrorInvalidParameter = 87;
constexpr uint32_t ErrorTimeout = 121;           // ERROR_SEM_TIMEOUT
constexpr uint32_t ErrorNotConnected = 1167;     // ERROR_DEVICE_NOT_CONNECTED
constexpr uint32_t ErrorGeneral = 31;

// Names the command for the trace entry, the per-kind counters and the fault rules, since
// NextCommandFault is keyed by this name. Standard commands are named by byte 0, vendor commands
// (0xFF) by the sub-code in byte 1, and anything else by its hex code, e.g. opcode 0x2A gives
// "op-" followed by Hex2(0x2A).
std::string KindOf(const ScsiRequest& r)
{
    if (r.CdbLength == 0)
        return "empty";
    switch (r.Cdb[0]) {
    case 0x00: return "test-unit-ready";
    case 0x03: return "request-sense";
    case 0x12: return "inquiry";
    case 0x25: return "read-capacity";
    case 0x28: return "read10";
    case 0xFF:
        // A one-byte vendor CDB has no sub-code, so it is traced as plain "vendor"; DispatchVendor
        // later refuses it.
        if (r.CdbLength < 2)
            return "vendor";
        switch (r.Cdb[1]) {
        case 0x00: return "read-flash-id";
        case 0x01: return "read-page";
        case 0x02: return "erase";
        case 0x03: return "write-page";
        case 0x04: return "select-channel";
        case 0x08: return "chip-info";
        case 0x09: return "last-result";
        case 0x0C: return "jump";
        case 0x0D: return "read-ram";
        case 0x0E: return "write-ram";
        case 0x0F: return "controller-mode";
        case 0x10: return "restart";
        default: return "vendor-" + Hex2(r.Cdb[1]);
        }
    default: return "op-" + Hex2(r.Cdb[0]);
    }
}

// One letter per direction, 'i', 'o' or '-', used both in trace entries and in Shape's direction
// test.
char DirChar(DataDirection d)
{
    return d == DataDirection::In ? 'i' : d == DataDirection::Out ? 'o' : '-';
}

// Checks a request against a command's shape: at least `cdbLength` CDB bytes, of which those
// from `meaningful` on are zero (a CDB padded with zeros is the same command), the transfer
// length, and the direction (a command without data may come with none or with the
// direction its layout names).
bool Shape(const ScsiRequest& r, uint8_t meaningful, uint8_t cdbLength, char dir, uint32_t length,
           std::string& why)
{
    if (r.CdbLength < cdbLength) {
        why = "CDB of " + std::to_string(r.CdbLength) + " bytes, the command has " + std::to_string(cdbLength);
        return false;
    }
    // The scan stops at 16 because that is as many CDB bytes as the request carries. For example,
    // READ CAPACITY checks with meaningful 1 and cdbLength 10, so a 12-byte CDB passes only when
    // bytes 1 to 11 are all zero.
    for (uint8_t i = meaningful; i < r.CdbLength && i < 16; ++i)
        if (r.Cdb[i] != 0) {
            why = "CDB byte " + std::to_string(i) + " is " + Hex2(r.Cdb[i]) + ", not 00";
            return false;
        }
    if (r.DataLength != length) {
        why = "transfer of " + std::to_string(r.DataLength) + " bytes, the command moves " + std::to_string(length);
        return false;
    }
    char d = DirChar(r.Direction);
    // A command that moves data needs exactly its own direction. One that moves none also accepts
    // '-': TEST UNIT READY (dir 'i', length 0) passes with None or In but is refused with Out.
    if (length > 0 ? d != dir : (d != '-' && d != dir)) {
        why = std::string("data direction ") + d + ", the command needs " + dir;
        return false;
    }
    return true;
}

} // namespace

// The handlers are copied while mutex_ is held and called only after it is released, so a handler
// may call back into the device without blocking on the same std::mutex. The CD-ROM handler runs
// only when this request changed whether cd_ exists, and it gets the new state.
bool Device::Execute(ScsiRequest& request, uint32_t& error, int lun)
{
    bool unplugNow = false;
    std::function<void()> handler;
    std::function<void(bool)> cdrom;
    bool ok, hasCd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool hadCd = cd_ != nullptr;
        ok = ExecuteLocked(request, error, unplugNow, lun);
        hasCd = cd_ != nullptr;
        if (unplugNow)
            handler = unplugHandler_;
        if (hasCd != hadCd)
            cdrom = cdromHandler_;
    }
    if (handler)
        handler();
    if (cdrom)
        cdrom(hasCd);
    return ok;
}

// Every request, whatever its fate, gets a sequence number, marks the device dirty, is counted
// under its kind and is traced. Failures are chosen in a fixed order: unplugged, crashed
// controller, malformed request block, injected fault. Only when none of them applies does the
// command reach Dispatch.
bool Device::ExecuteLocked(ScsiRequest& req, uint32_t& error, bool& unplugNow, int lun)
{
    TraceEntry e;
    e.Seq = ++seq_;
    e.Kind = KindOf(req);
    e.Cdb = HexBytes(req.Cdb, std::min<size_t>(req.CdbLength, 16));
    e.Direction = DirChar(req.Direction);
    e.Length = req.DataLength;
    dirty_ = true;

    Reply reply;
    if (unplugged_) {
        reply.Ok = false;
        reply.Error = ErrorNotConnected;
        reply.Note = "the device is unplugged";
    } else if (!crash_.empty()) {
        reply.Ok = false;
        reply.Error = ErrorTimeout;
        reply.Note = "the controller stopped answering (" + crash_ + ")";
    } else if (req.CdbLength == 0 || req.CdbLength > 16 || (req.DataLength > 0 && !req.Data) ||
               (req.DataLength > 0 && req.Direction == DataDirection::None)) {
        reply.Ok = false;
        reply.Error = ErrorInvalidParameter;
        reply.Note = "the transport refuses the request block";
    } else {
        // Injected faults are drawn only for well-formed requests on a connected, running device,
        // so the fault state advances once per such request.
        switch (NextCommandFault(config_.Faults, faultState_, e.Kind)) {
        case CommandFault::Unplug:
            // The unplug persists: unplugged_ stays set, so every later request fails with
            // ErrorNotConnected, and unplugNow makes Execute call the unplug handler for this
            // request.
            unplugged_ = true;
            unplugNow = true;
            reply.Ok = false;
            reply.Error = ErrorNotConnected;
            reply.Note = "fault: the device is unplugged";
            break;
        case CommandFault::Hang:
            reply.Ok = false;
            reply.Error = ErrorTimeout;
            reply.Note = "fault: the device does not answer";
            break;
        case CommandFault::Fail:
            reply.Ok = false;
            reply.Error = ErrorGeneral;
            reply.Note = "fault: injected command failure";
            break;
        case CommandFault::Short:
            if (req.Direction == DataDirection::In && req.DataLength > 0) {
                // The command runs in full into a buffer of its own; only the first half of
                // its answer reaches the caller, whose buffer keeps the rest as it was.
                req.ScsiStatus = 0;
                req.SenseLength = 0;
                std::vector<uint8_t> answer(req.DataLength);
                void* callers = req.Data;
                req.Data = answer.data();
                Dispatch(req, e.Kind, reply, lun);
                req.Data = callers;
                // The caller receives half of its requested length at most, and never more than
                // the command really produced. A 2560-byte read that yields 2560 bytes delivers
                // 1280; a command that was refused (In 0) delivers 0.
                const uint64_t moved = std::min<uint64_t>(reply.In, req.DataLength / 2);
                std::memcpy(callers, answer.data(), static_cast<size_t>(moved));
                reply.In = moved;
                req.Transferred = static_cast<uint32_t>(moved);
                reply.Note += (reply.Note.empty() ? "" : "; ") + std::string("fault: short transfer, ") +
                              std::to_string(moved) + " of " + std::to_string(req.DataLength) + " bytes";
                break;
            }
            // A Short fault on an Out or zero-length request has nothing to cut short, so the
            // command runs in full.
            [[fallthrough]];
        case CommandFault::None:
            req.ScsiStatus = 0;
            req.SenseLength = 0;
            Dispatch(req, e.Kind, reply, lun);
            // Transferred reports only the count for the request's own direction; a refused
            // command leaves it at whatever the dispatcher had set, usually 0.
            req.Transferred = static_cast<uint32_t>(req.Direction == DataDirection::Out ? reply.Out : reply.In);
            break;
        }
    }

    // It is cleared after every request, whichever branch ran, including requests that never
    // reached Dispatch.
    registerFault_.clear();   // it holds for one command only
    CommandCounter& c = counters_[e.Kind];
    ++c.Count;
    // A check condition still counts as Ok here, because the transport succeeded. Only transport
    // failures increment Failed, and their byte counts are not added.
    if (reply.Ok) {
        c.BytesIn += reply.In;
        c.BytesOut += reply.Out;
    } else {
        ++c.Failed;
    }
    e.Ok = reply.Ok;
    e.Error = reply.Ok ? 0 : reply.Error;
    e.Note = reply.Note;
    AddTrace(std::move(e));
    // On success the caller's error is left untouched.
    if (!reply.Ok)
        error = reply.Error;
    return reply.Ok;
}

// A foreign disk, or any unit other than LUN 0, takes the foreign path, which turns vendor
// commands into check conditions. The controller's own disk sends 0xFF to the vendor set and
// everything else to the standard set.
void Device::Dispatch(ScsiRequest& req, const std::string& kind, Reply& reply, int lun)
{
    if (config_.Foreign || lun != 0)
        DispatchForeign(req, kind, reply, lun);
    else if (req.Cdb[0] == 0xFF)
        DispatchVendor(req, kind, reply);
    else
        DispatchStandard(req, kind, reply, lun);
}

// Builds fixed-format sense data: response code 0x70, key in byte 2, additional length 10 in byte
// 7, ASC and ASCQ in bytes 12 and 13, with SCSI status 2. It also keeps key, ASC and ASCQ in
// sense_, so a later REQUEST SENSE returns them. The request stays Ok at the transport level.
void Device::CheckCondition(ScsiRequest& req, Reply& reply, uint8_t key, uint8_t asc, uint8_t ascq)
{
    sense_[0] = key;
    sense_[1] = asc;
    sense_[2] = ascq;
    req.ScsiStatus = 2;
    req.SenseLength = 18;
    std::memset(req.Sense, 0, sizeof req.Sense);
    req.Sense[0] = 0x70;
    req.Sense[2] = key;
    req.Sense[7] = 10;
    req.Sense[12] = asc;
    req.Sense[13] = ascq;
    reply.Note += (reply.Note.empty() ? "" : "; ") + std::string("check condition, sense ") + Hex2(key) + "/" +
                  Hex2(asc) + "/" + Hex2(ascq);
}

void Device::DispatchForeign(ScsiRequest& req, const std::string& kind, Reply& reply, int lun)
{
    if (req.Cdb[0] == 0xFF) {
        // Another maker's disk, and the CD-ROM unit, do not know the vendor commands: they
        // complete them with an illegal-request check condition and move no data.
        reply.Note = (lun != 0 ? "the CD-ROM unit takes no vendor command: " : "not this controller: ") + kind;
        CheckCondition(req, reply, 0x05, 0x20, 0x00);
        return;
    }
    DispatchStandard(req, kind, reply, lun);
}

// The unit is chosen by LUN: 0 is the disk, any other is the CD-ROM. A missing unit answers TEST
// UNIT READY, READ CAPACITY and READ(10) with sense 02/3A/00 instead of a refusal.
void Device::DispatchStandard(ScsiRequest& req, const std::string& /*kind*/, Reply& reply, int lun)
{
    std::string why;
    const uint8_t* cdb = req.Cdb;
    auto* data = static_cast<uint8_t*>(req.Data);
    DiskView* unit = lun == 0 ? disk_.get() : cd_.get();
    switch (cdb[0]) {
    case 0x00: // TEST UNIT READY
        // meaningful 1 means CDB bytes 1 to 5 must all be zero.
        if (!Shape(req, 1, 6, 'i', 0, why))
            return reply.Refuse(why);
        if (!unit)
            CheckCondition(req, reply, 0x02, 0x3A, 0x00);
        return;
    case 0x03: { // REQUEST SENSE
        // The allocation length in byte 4 is also the exact transfer Shape demands. why stays
        // empty when only the flag bytes or a zero length failed, hence the fallback text.
        uint8_t n = req.CdbLength >= 5 ? cdb[4] : 0;
        if (!Shape(req, 5, 6, 'i', n, why) || cdb[1] || cdb[2] || cdb[3] || n == 0)
            return reply.Refuse(why.empty() ? "malformed REQUEST SENSE" : why);
        uint8_t s[18] = {0x70, 0, sense_[0], 0, 0, 0, 0, 10, 0, 0, 0, 0, sense_[1], sense_[2], 0, 0, 0, 0};
        std::memset(data, 0, n);
        std::memcpy(data, s, std::min<size_t>(n, sizeof s));
        // Reading the sense clears it, so a second REQUEST SENSE in a row reports key 0.
        std::memset(sense_, 0, sizeof sense_);
        reply.In = n;
        return;
    }
    case 0x12: { // INQUIRY
        uint8_t n = req.CdbLength >= 5 ? cdb[4] : 0;
        if (!Shape(req, 5, 6, 'i', n, why))
            return reply.Refuse(why);
        if (cdb[1] || cdb[2] || cdb[3] || n == 0)
            return reply.Refuse("INQUIRY fields other than a standard page");
        auto inq = InquiryAnswer(lun);
        std::memset(data, 0, n);
        std::memcpy(data, inq.data(), std::min<size_t>(n, inq.size()));
        reply.In = n;
        // The note keeps bytes 8 to 35 of the answer, the vendor, product and revision text
        // fields.
        reply.Note = std::string(reinterpret_cast<const char*>(&inq[8]), 28);
        return;
    }
    case 0x25: { // READ CAPACITY(10)
        if (!Shape(req, 1, 10, 'i', 8, why))
            return reply.Refuse(why);
        if (!unit) {
            reply.Note = "no medium presented";
            CheckCondition(req, reply, 0x02, 0x3A, 0x00);
            return;
        }
        uint32_t sectors = unit->Sectors();
        // READ CAPACITY returns the last LBA rather than the count: 1000 sectors give 999, and an
        // empty unit gives 0 rather than wrapping.
        platform::PutBe32(data, sectors ? sectors - 1 : 0);
        platform::PutBe32(data + 4, unit->BlockBytes());
        reply.In = 8;
        reply.Note = std::to_string(sectors) + " sectors";
        return;
    }
    case 0x28: { // READ(10)
        // The CDB length is checked before anything else because lba and count are read from bytes
        // 2 to 8 before Shape runs.
        if (req.CdbLength < 10)
            return reply.Refuse("READ(10) with a CDB of " + std::to_string(req.CdbLength) + " bytes");
        uint32_t lba = platform::GetBe32(cdb + 2);
        uint32_t count = platform::GetBe16(cdb + 7);
        if (cdb[1] || cdb[6] || cdb[9])
            return reply.Refuse("READ(10) flags, group or control byte set");
        if (count == 0)
            return reply.Refuse("READ(10) of no sectors");
        // With no unit, 512-byte blocks still let the transfer length be checked before no medium
        // is reported; for example, count 8 must come with 4096 bytes.
        const uint32_t block = unit ? unit->BlockBytes() : 512;
        if (!Shape(req, 10, 10, 'i', count * block, why))
            return reply.Refuse(why);
        reply.Note = "sectors " + std::to_string(lba) + " +" + std::to_string(count);
        if (!unit) {
            CheckCondition(req, reply, 0x02, 0x3A, 0x00);
            return;
        }
        // The 64-bit sum keeps lba 0xFFFFFFFF plus 1 from wrapping to 0 and passing the range
        // test.
        if (static_cast<uint64_t>(lba) + count > unit->Sectors()) {
            CheckCondition(req, reply, 0x05, 0x21, 0x00);
            return;
        }
        // A failed read becomes a medium-error check condition (key 03), with the unit's reason
        // added to the note; reply.In stays 0.
        if (!unit->ReadSectors(lba, count, data, &why)) {
            reply.Note += ": " + why;
            CheckCondition(req, reply, 0x03, 0x11, 0x00);
            return;
        }
        reply.In = static_cast<uint64_t>(count) * block;
        return;
    }
    default:
        return reply.Refuse("unknown operation code " + Hex2(cdb[0]));
    }
}

// Vendor commands act on the chip behind the selected channel. ChipAt may give null there, and the
// reads, writes and erases below then still run through the Flash helpers with fallback sizes.
void Device::DispatchVendor(ScsiRequest& req, const std::string& kind, Reply& reply)
{
    std::string why;
    const uint8_t* cdb = req.Cdb;
    auto* data = static_cast<uint8_t*>(req.Data);
    if (req.CdbLength < 2)
        return reply.Refuse("vendor command without a sub-code");
    Chip* chip = ChipAt(selected_);
    switch (cdb[1]) {
    case 0x00: { // read flash ID
        if (!Shape(req, 2, 5, 'i', 6, why))
            return reply.Refuse(why);
        if (chip)
            std::memcpy(data, chip->Part().Id, 6);
        else
            std::memset(data, 0xFF, 6);
        reply.In = 6;
        reply.Note = "channel " + std::to_string(selected_) + ": " + HexBytes(data, 6);
        return;
    }
    case 0x01:   // read page
    case 0x03: { // write page
        const bool write = cdb[1] == 0x03;
        CheckFlashRegisters();
        if (req.CdbLength < 6)
            return reply.Refuse("CDB of " + std::to_string(req.CdbLength) + " bytes, the command has 6");
        const uint32_t n = cdb[2];
        const uint32_t page = platform::GetBe24(cdb + 3);
        if (n == 0)
            return reply.Refuse("page count 0");
        uint32_t unit;
        if (chip) {
            unit = chip->Part().TransferBytes();
        } else {
            // No flash behind the channel: the transfer still has to be one of a page's sizes.
            unit = req.DataLength / n;
            if (req.DataLength % n || (unit != 5 * 512 && unit != 9 * 512 && unit != 17 * 512))
                return reply.Refuse("transfer of " + std::to_string(req.DataLength) + " bytes is no page size");
        }
        if (!Shape(req, 6, 6, write ? 'o' : 'i', n * unit, why))
            return reply.Refuse(why + " (" + std::to_string(n) + " pages of " + std::to_string(unit) + " bytes)");
        bool pass = true;
        std::string firstWhy;
        // dataBytes is the page minus its 512-byte header sector.
        const uint32_t dataBytes = unit - 512;
        std::vector<uint8_t> page_(unit);
        for (uint32_t i = 0; i < n; ++i) {
            std::string w;
            bool ok;
            if (write) {
                // On the wire a page write carries the header sector first, then the data.
                const uint8_t* src = data + static_cast<size_t>(i) * unit;
                // The data is copied in ahead of the header to reach the chip's own layout: with a
                // unit of 2560, src[512..2559] goes to page_[0..2047] and src[0..511] to
                // page_[2048..2559]. Reads below copy page_ out unchanged, data first.
                std::memcpy(page_.data(), src + 512, dataBytes);
                std::memcpy(page_.data() + dataBytes, src, 512);
                ok = FlashProgram(selected_, page + i, page_.data(), &w);
            } else {
                ok = FlashRead(selected_, page + i, page_.data(), &w);
                // With no chip, the read answer is all 0xFF, whatever FlashRead left in the
                // buffer.
                if (!chip)
                    std::memset(page_.data(), 0xFF, unit);
                std::memcpy(data + static_cast<size_t>(i) * unit, page_.data(), unit);
            }
            // Every page is attempted even after one fails, and only the first reason is kept for
            // the note. The full transfer is still counted, and the failure shows up only in
            // lastStatus_ (1 pass, 0 fail), which sub-code 0x09 returns.
            if (!ok && pass) {
                pass = false;
                firstWhy = w;
            }
        }
        lastStatus_ = pass ? 1 : 0;
        (write ? reply.Out : reply.In) = static_cast<uint64_t>(n) * unit;
        reply.Note = "ch " + std::to_string(selected_) + " page " + std::to_string(page) +
                     (n > 1 ? " +" + std::to_string(n) : "") + (pass ? ": pass" : ": status fail, " + firstWhy);
        return;
    }
    case 0x02: { // erase
        if (!Shape(req, 6, 6, 'i', 0, why))
            return reply.Refuse(why);
        const uint32_t n = cdb[2];
        const uint32_t page = platform::GetBe24(cdb + 3);
        if (n == 0)
            return reply.Refuse("unit count 0");
        CheckFlashRegisters();
        const uint32_t unit = chip ? chip->Part().ErasePages() : PagesPerBlock;
        // Erase units are aligned down to their boundary. With a 128-page unit, page 300 gives
        // first 256, and a count of 2 erases the units at 256 and 384.
        const uint32_t first = page - page % unit;
        bool pass = true;
        std::string firstWhy;
        for (uint32_t i = 0; i < n; ++i) {
            std::string w;
            if (!FlashErase(selected_, first + i * unit, &w) && pass) {
                pass = false;
                firstWhy = w;
            }
        }
        lastStatus_ = pass ? 1 : 0;
        reply.Note = "ch " + std::to_string(selected_) + " erase " + std::to_string(n) + " x " +
                     std::to_string(unit) + " pages at " + std::to_string(first) +
                     (pass ? ": pass" : ": status fail, " + firstWhy);
        return;
    }
    case 0x04: { // select channel
        if (!Shape(req, 3, 3, 'o', 0, why))
            return reply.Refuse(why);
        // Channels run 0 to 7. The selection persists in selected_ and applies to every later
        // vendor command, even when no chip sits behind it.
        if (cdb[2] > 7)
            return reply.Refuse("channel " + std::to_string(cdb[2]) + " does not exist");
        selected_ = cdb[2];
        reply.Note = "channel " + std::to_string(selected_) + (ChipAt(selected_) ? "" : " (no flash)");
        return;
    }
    case 0x08: { // chip info
        if (!Shape(req, 2, 2, 'i', 32, why))
            return reply.Refuse(why);
        auto info = config_.ChipInfo();
        std::memcpy(data, info.data(), 32);
        reply.In = 32;
        return;
    }
    case 0x09: { // status of the last flash operation
        if (!Shape(req, 2, 2, 'i', 1, why))
            return reply.Refuse(why);
        data[0] = lastStatus_;
        reply.In = 1;
        reply.Note = "status " + Hex2(lastStatus_);
        return;
    }
    case 0x0C: { // jump
        if (!Shape(req, 4, 4, 'o', 0, why))
            return reply.Refuse(why);
        const uint16_t address = platform::GetBe16(cdb + 2);
        std::string note;
        // A plain RunAt failure is a refusal. When RunAt set crash_, the request times out
        // instead, and crash_ then makes ExecuteLocked fail every later request with ErrorTimeout.
        if (!RunAt(address, note)) {
            if (crash_.empty())
                return reply.Refuse("jump to " + Hex4(address) + ": " + note);
            // Started on bytes that are no program for it, the controller does not come back.
            reply.Ok = false;
            reply.Error = ErrorTimeout;
            reply.Note = "the controller crashed: " + crash_;
            return;
        }
        reply.Note = "jump to " + Hex4(address) + ": " + note;
        return;
    }
    case 0x0D: { // read external RAM
        const uint32_t n = req.CdbLength >= 5 ? cdb[4] : 0;
        if (!Shape(req, 5, 5, 'i', n, why))
            return reply.Refuse(why);
        const uint32_t address = platform::GetBe16(cdb + 2);
        if (n == 0)
            return reply.Refuse("length 0");
        // address is at most 0xFFFF and n at most 255, so the 32-bit sum cannot wrap: 0xFFF0 +
        // 0x20 = 0x10010 is refused.
        if (address + n > 0x10000)
            return reply.Refuse("read beyond 0xFFFF");
        std::memcpy(data, &ram_[address], n);
        reply.In = n;
        reply.Note = Hex4(address) + " +" + std::to_string(n);
        return;
    }
    case 0x0E: { // write external RAM
        // The length comes from bytes 4 and 5, but the transfer must be at least 2 bytes. For n =
        // 1 the host sends 2 bytes, only the first reaches ram_, and Out still counts both.
        const uint32_t n = req.CdbLength >= 6 ? platform::GetBe16(cdb + 4) : 0;
        if (!Shape(req, 6, 6, 'o', n < 2 ? 2 : n, why))
            return reply.Refuse(why);
        const uint32_t address = platform::GetBe16(cdb + 2);
        if (n == 0)
            return reply.Refuse("length 0");
        if (address + n > 0x10000)
            return reply.Refuse("write beyond 0xFFFF");
        std::memcpy(&ram_[address], data, n);
        MarkWritten(address, n);
        reply.Out = req.DataLength;
        reply.Note = Hex4(address) + " +" + std::to_string(n);
        return;
    }
    case 0x0F: { // controller mode
        if (!Shape(req, 3, 3, 'i', 0, why))
            return reply.Refuse(why);
        // Any byte is accepted as the mode and stored as it stands.
        mode_ = cdb[2];
        reply.Note = "mode " + Hex2(cdb[2]);
        return;
    }
    case 0x10: { // restart
        if (!Shape(req, 6, 6, 'i', 0, why))
            return reply.Refuse(why);
        std::string note;
        // The restart result goes to lastStatus_, so sub-code 0x09 reports it like a flash
        // operation's status.
        lastStatus_ = Restart(cdb[2], platform::GetBe24(cdb + 3), note) ? 1 : 0;
        reply.Note = note;
        return;
    }
    default:
        return reply.Refuse("unknown vendor command " + kind);
    }
}

} // namespace sim
