/*
 * Models a controller's page store behind the scripted drive backend. Attach routes every request
 * to Answer, which serves READ(10) from DiskSectors through ReadDisk and decodes vendor commands
 * into NandOp entries. Pages live in one ordered map keyed by channel and page. The current
 * channel and the last flash status persist between commands, so a status query reports the most
 * recent read, program, erase or restart on whichever channel was selected last.
 */
#include "tests/engine/fake_nand.h"

#include <algorithm>
#include <cstring>

namespace enginetest {

FakeNand::FakeNand(uint8_t sectors, uint32_t pagesPerBlock) : sectors_(sectors), pagesPerBlock_(pagesPerBlock) {}

void FakeNand::Attach(testsupport::ScriptedDrives& drives)
{
    // The lambda captures this, so the FakeNand must outlive any request the drives answer.
    drives.SetResponder([this](const testsupport::RecordedRequest& rec, platform::ScsiRequest& request,
                               uint32_t& error) { return Answer(rec, request, error); });
}

std::vector<uint8_t> FakeNand::Header(uint8_t channel, uint32_t page) const
{
    auto it = pages_.find(Key(channel, page));
    // A page absent from the map reads as erased: a 512-byte header of 0xFF, and data of sectors_
    // times 512 bytes of 0xFF.
    return it != pages_.end() ? it->second.Header : std::vector<uint8_t>(512, 0xFF);
}

std::vector<uint8_t> FakeNand::Data(uint8_t channel, uint32_t page) const
{
    auto it = pages_.find(Key(channel, page));
    return it != pages_.end() ? it->second.Data : std::vector<uint8_t>(sectors_ * 512u, 0xFF);
}

bool FakeNand::Written(uint8_t channel, uint32_t page) const
{
    return pages_.count(Key(channel, page)) != 0;
}

void FakeNand::Store(uint8_t channel, uint32_t page, const std::vector<uint8_t>& header,
                     const std::vector<uint8_t>& data)
{
    pages_[Key(channel, page)] = Page{header, data};
}

std::vector<NandOp> FakeNand::OpsOfKind(char kind) const
{
    std::vector<NandOp> out;
    for (const NandOp& op : Ops)
        if (op.Kind == kind)
            out.push_back(op);
    return out;
}

bool FakeNand::Answer(const testsupport::RecordedRequest& rec, platform::ScsiRequest& request, uint32_t& error)
{
    const std::vector<uint8_t>& cdb = rec.Cdb;
    // READ(10) needs at least 10 CDB bytes. Any other opcode than 0xFF fails with error 1 and is
    // not recorded in Ops.
    if (cdb.size() >= 10 && cdb[0] == 0x28)
        return ReadDisk(cdb, request, error);
    if (cdb.size() < 2 || cdb[0] != 0xFF) {
        error = 1;
        return false;
    }
    // Big-endian page number from CDB bytes 3..5; for example 00 02 80 gives 0x280.
    auto page24 = [&] { return (uint32_t(cdb[3]) << 16) | (uint32_t(cdb[4]) << 8) | cdb[5]; };
    // An unknown subcommand is still recorded as '?' and answered with success.
    NandOp op{'?', channel_, 0, 0};
    switch (cdb[1]) {
    case 0x01: op = {'R', channel_, page24(), 0}; break;
    case 0x02: op = {'E', channel_, page24(), 0}; break;
    case 0x03: op = {'W', channel_, page24(), 0}; break;
    // The channel select carries its channel in cdb[2] and stores it as both Channel and Address;
    // it takes effect only in the switch below.
    case 0x04: op = {'C', cdb[2], cdb[2], 0}; break;
    case 0x09: op = {'S', channel_, 0, 0}; break;
    case 0x0C: op = {'J', channel_, (uint32_t(cdb[2]) << 8) | cdb[3], 0}; break;
    case 0x0D: op = {'x', channel_, (uint32_t(cdb[2]) << 8) | cdb[3], cdb[4]}; break;
    case 0x0E: op = {'X', channel_, (uint32_t(cdb[2]) << 8) | cdb[3], (uint32_t(cdb[4]) << 8) | cdb[5]}; break;
    case 0x0F: op = {'M', channel_, cdb[2], 0}; break;
    case 0x10: op = {'B', channel_, page24(), cdb[2]}; break;
    default: break;
    }
    // Ops is appended before the transport check, so a command FailTransport rejects with error 31
    // still appears in Ops.
    Ops.push_back(op);
    if (FailTransport && FailTransport(op)) {
        error = 31;
        return false;
    }
    uint8_t* in = static_cast<uint8_t*>(request.Data);
    switch (op.Kind) {
    case 'R': {
        // The transfer is the page's data sectors and its header sector.
        auto it = pages_.find(Key(channel_, op.Address));
        // With 4 sectors, a DataLength of 2560 gives 2048 data bytes, and the header is copied at
        // offset 2048. A buffer under 512 bytes is left untouched.
        size_t dataBytes = request.DataLength >= 512 ? request.DataLength - 512 : 0;
        if (in != nullptr && request.DataLength >= 512) {
            std::memset(in, 0xFF, request.DataLength);
            if (it != pages_.end()) {
                std::memcpy(in, it->second.Data.data(), std::min(dataBytes, it->second.Data.size()));
                std::memcpy(in + dataBytes, it->second.Header.data(), 512);
            }
        }
        // A page in FailReadPages still returns its bytes but leaves status 0 for the next status
        // query.
        status_ = FailReadPages.count({channel_, op.Address}) ? 0 : 1;
        break;
    }
    case 'W': {
        uint32_t block = BlockOf(op.Address);
        // A rejected block keeps its old contents and sets status 0.
        if (RejectProgramBlocks.count({channel_, block})) {
            status_ = 0;
            break;
        }
        const std::vector<uint8_t>& out = rec.DataOut;
        Page p;
        // The first 512 bytes sent are the header, padded with 0xFF when shorter; any bytes after
        // them are the data.
        p.Header.assign(out.begin(), out.begin() + std::min<size_t>(512, out.size()));
        p.Header.resize(512, 0xFF);
        if (out.size() > 512)
            p.Data.assign(out.begin() + 512, out.end());
        if (CorruptPages.count({channel_, op.Address}))
            p.Data[0] ^= 0x01;
        if (CorruptHeaderPages.count({channel_, op.Address}))
            p.Header[10] ^= 0x01;
        pages_[Key(channel_, op.Address)] = p;
        status_ = 1;
        break;
    }
    case 'E': {
        uint32_t block = BlockOf(op.Address);
        if (RejectEraseBlocks.count({channel_, block})) {
            status_ = 0;
            break;
        }
        // Erases the whole block of the addressed page on the current channel; with 128 pages per
        // block, page 0x205 clears pages 512..639. The ordered key keeps one channel's pages
        // contiguous for the lower_bound range.
        uint32_t first = block * pagesPerBlock_;
        for (auto it = pages_.lower_bound(Key(channel_, first)); it != pages_.end() && it->first < Key(channel_, first + pagesPerBlock_);)
            it = pages_.erase(it);
        status_ = 1;
        break;
    }
    case 'C': channel_ = op.Channel; break;
    // The status query, the channel select and the external-RAM accesses leave status_ unchanged.
    case 'S':
        if (in != nullptr && request.DataLength >= 1)
            in[0] = status_;
        break;
    case 'x':
        if (in != nullptr)
            for (uint32_t i = 0; i < request.DataLength; i++)
                in[i] = Xram[(op.Address + i) & 0xFFFF];
        break;
    case 'X':
        for (uint32_t i = 0; i < rec.DataOut.size(); i++)
            Xram[(op.Address + i) & 0xFFFF] = rec.DataOut[i];
        break;
    case 'B': status_ = RestartStatus; break;
    default: break;
    }
    return true;
}

bool FakeNand::ReadDisk(const std::vector<uint8_t>& cdb, platform::ScsiRequest& request, uint32_t& error)
{
    // Big-endian LBA from CDB bytes 2..5 and a count from bytes 7..8. The read is logged in
    // DiskReads before FailDiskRead can fail it.
    const uint32_t first = (uint32_t(cdb[2]) << 24) | (uint32_t(cdb[3]) << 16) | (uint32_t(cdb[4]) << 8) | cdb[5];
    const uint32_t count = (uint32_t(cdb[7]) << 8) | cdb[8];
    DiskReads.emplace_back(first, count);
    if (FailDiskRead && FailDiskRead(first)) {
        error = 31;
        return false;
    }
    uint8_t* in = static_cast<uint8_t*>(request.Data);
    // Only whole sectors that fit in DataLength are filled. An unset sector reads as zeros, and a
    // stored sector shorter than 512 bytes copies only its own length.
    for (uint32_t k = 0; k < count && in != nullptr && (k + 1) * 512 <= request.DataLength; k++) {
        auto it = DiskSectors.find(first + k);
        if (it != DiskSectors.end())
            std::memcpy(in + 512 * k, it->second.data(), std::min<size_t>(512, it->second.size()));
        else
            std::memset(in + 512 * k, 0, 512);
    }
    return true;
}

} // namespace enginetest
