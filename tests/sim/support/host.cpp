/*
 * Builds SCSI requests for the simulator's tests and sends each one once, either to a sim::Device
 * directly or through a drive backend's pass-through. Request fills a platform::ScsiRequest from a
 * command-byte list, a direction and a buffer, with a 5-second timeout. Each Host command packs
 * its arguments into those bytes, high byte first, and calls Send, which records the transport
 * error for LastError. Free helpers build flash parts and program images, load and start programs
 * in device RAM, and set flash registers.
 */
#include "tests/sim/support/host.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/lasterror.h"
#include "sim/image.h"

namespace simtest {

using platform::DataDirection;
using platform::ScsiRequest;

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "mastrel-sim-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so tmpl then holds the path of the folder it created.
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

ScsiRequest Request(std::initializer_list<uint8_t> cdb, DataDirection dir, void* data, uint32_t length)
{
    ScsiRequest r;
    size_t i = 0;
    // Bytes are copied in list order; CdbLength is the list's count, for example six for ReadPage.
    for (uint8_t b : cdb)
        r.Cdb[i++] = b;
    r.CdbLength = static_cast<uint8_t>(cdb.size());
    r.Direction = dir;
    r.Data = data;
    r.DataLength = length;
    r.TimeoutSeconds = 5;
    return r;
}

bool Host::Send(ScsiRequest& r)
{
    // A Host built on a device uses only that path; backend_ is then null and never reached.
    if (device_) {
        uint32_t e = 0;
        bool ok = device_->Execute(r, e, lun_);
        // error_ is reset on success, so LastError describes only the latest request.
        error_ = ok ? 0 : e;
        return ok;
    }
    bool ok = backend_->PassThrough(handle_, r);
    error_ = ok ? 0 : GetLastError();
    return ok;
}

bool Host::ReadFlashId(std::array<uint8_t, 6>& id)
{
    auto r = Request({0xFF, 0x00, 0x00, 0x00, 0x00}, DataDirection::In, id.data(), 6);
    return Send(r);
}

bool Host::ReadPage(uint32_t page, uint8_t sectors, std::vector<uint8_t>& out, uint8_t count)
{
    // Each page takes (sectors + 1) × 512 bytes, for example sectors 4 and count 2 give 5120
    // bytes; bytes the transfer does not overwrite stay 0xCC.
    out.assign(static_cast<size_t>(count) * (sectors + 1) * 512, 0xCC);
    // The page number goes out as three bytes, so bits above 24 are dropped: 0x012345 is sent as
    // 01 23 45.
    auto r = Request({0xFF, 0x01, count, uint8_t(page >> 16), uint8_t(page >> 8), uint8_t(page)}, DataDirection::In,
                     out.data(), static_cast<uint32_t>(out.size()));
    return Send(r);
}

bool Host::WritePage(uint32_t page, const std::vector<uint8_t>& data, const std::vector<uint8_t>& header)
{
    // The header bytes come first in the transfer, the data right after them; the count byte is
    // fixed at one page.
    std::vector<uint8_t> buf(header);
    buf.insert(buf.end(), data.begin(), data.end());
    auto r = Request({0xFF, 0x03, 0x01, uint8_t(page >> 16), uint8_t(page >> 8), uint8_t(page)}, DataDirection::Out,
                     buf.data(), static_cast<uint32_t>(buf.size()));
    return Send(r);
}

bool Host::Erase(uint32_t page, uint8_t count)
{
    // Sent with no data buffer, so the direction carries no transfer.
    auto r = Request({0xFF, 0x02, count, uint8_t(page >> 16), uint8_t(page >> 8), uint8_t(page)}, DataDirection::In,
                     nullptr, 0);
    return Send(r);
}

bool Host::Select(uint8_t channel)
{
    auto r = Request({0xFF, 0x04, channel}, DataDirection::Out, nullptr, 0);
    return Send(r);
}

bool Host::ChipInfo(std::array<uint8_t, 32>& info)
{
    auto r = Request({0xFF, 0x08}, DataDirection::In, info.data(), 32);
    return Send(r);
}

bool Host::Status(uint8_t& status)
{
    auto r = Request({0xFF, 0x09}, DataDirection::In, &status, 1);
    return Send(r);
}

uint8_t Host::Status()
{
    uint8_t s = 0;
    // A failed request yields 0xEE even when the device did write a status byte.
    return Status(s) ? s : 0xEE;
}

bool Host::Jump(uint16_t address)
{
    auto r = Request({0xFF, 0x0C, uint8_t(address >> 8), uint8_t(address)}, DataDirection::Out, nullptr, 0);
    return Send(r);
}

bool Host::ReadRam(uint16_t address, uint8_t length, std::vector<uint8_t>& out)
{
    out.assign(length, 0xCC);
    auto r = Request({0xFF, 0x0D, uint8_t(address >> 8), uint8_t(address), length}, DataDirection::In, out.data(),
                     length);
    return Send(r);
}

std::vector<uint8_t> Host::ReadRam(uint16_t address, uint8_t length)
{
    std::vector<uint8_t> out;
    // An empty result means failure, but a successful read of length 0 is empty too.
    if (!ReadRam(address, length, out))
        out.clear();
    return out;
}

bool Host::WriteRam(uint16_t address, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> buf(bytes);
    // The transfer is padded to at least two bytes, while the length field counts only the
    // caller's bytes: {0x05} sends the buffer 05 00 with length 00 01, and an empty list sends one
    // zero byte with length 0.
    if (buf.size() < 2)
        buf.push_back(0x00);
    uint16_t n = static_cast<uint16_t>(bytes.size());
    auto r = Request({0xFF, 0x0E, uint8_t(address >> 8), uint8_t(address), uint8_t(n >> 8), uint8_t(n)},
                     DataDirection::Out, buf.data(), static_cast<uint32_t>(buf.size()));
    return Send(r);
}

bool Host::Mode(uint8_t value)
{
    auto r = Request({0xFF, 0x0F, value}, DataDirection::In, nullptr, 0);
    return Send(r);
}

bool Host::Restart(uint8_t flag, uint32_t page)
{
    auto r = Request({0xFF, 0x10, flag, uint8_t(page >> 16), uint8_t(page >> 8), uint8_t(page)}, DataDirection::In,
                     nullptr, 0);
    return Send(r);
}

bool Host::Inquiry(std::array<uint8_t, 36>& out)
{
    auto r = Request({0x12, 0x00, 0x00, 0x00, 0x24, 0x00}, DataDirection::In, out.data(), 36);
    return Send(r);
}

ScsiRequest Host::Read10(uint32_t lba, uint16_t count, std::vector<uint8_t>& out, uint32_t blockBytes, bool* sent)
{
    // The block count goes in bytes 7 and 8 and the LBA in bytes 2 to 5, both high byte first.
    out.assign(static_cast<size_t>(count) * blockBytes, 0xCC);
    auto r = Request({0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
                      uint8_t(count >> 8), uint8_t(count), 0},
                     DataDirection::In, out.data(), static_cast<uint32_t>(out.size()));
    bool ok = Send(r);
    if (sent)
        *sent = ok;
    // The request is returned whatever the transport result, so the caller can read its status and
    // sense.
    return r;
}

bool Host::ReadCapacity(std::array<uint8_t, 8>& out, uint8_t* scsiStatus)
{
    auto r = Request({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In, out.data(), 8);
    bool ok = Send(r);
    if (scsiStatus)
        *scsiStatus = r.ScsiStatus;
    return ok;
}

sim::FlashPart Part(uint8_t sectors, uint32_t ceMB, uint8_t cell)
{
    // Fields other than these three keep FlashPart's defaults.
    sim::FlashPart p;
    p.SectorsPerPage = sectors;
    p.CeSizeMB = ceMB;
    p.Cell = cell;
    return p;
}

std::vector<uint8_t> ProgramImage(uint8_t procedure, char revision)
{
    sim::ImageHeader h;
    h.Kind = sim::ImageKind::TestProgram;
    h.Procedure = procedure;
    h.Revision = revision;
    h.Size = 512;
    h.FileName = "test_" + sim::ProcedureName(procedure) + ".bin";
    return sim::MakePlaceholderImage(h);
}

bool RunProgram(Host& host, uint8_t procedure, const std::vector<uint8_t>& block, uint16_t at, char revision)
{
    // The parameter block is written at 0xA500 before the image; the && chain stops at the first
    // failed command, so no jump follows a failed load.
    if (!block.empty() && !host.WriteRam(0xA500, block))
        return false;
    return host.WriteRam(at, ProgramImage(procedure, revision)) && host.Jump(at);
}

bool SetFlashRegisters(Host& host, const sim::DeviceConfig& config, int channel)
{
    // The part comes from the channel that Owner names for the given channel, not necessarily that
    // channel itself.
    const sim::FlashPart& part = config.Channels[config.Owner(channel)].Part;
    const bool mode9 = part.FlashMode == 9;
    const uint8_t modeCode = mode9 ? 0x16 : 0x0E;
    // Revision A uses 0xA402 and 0xA44F, revision B 0xA400 and 0xA452, and any other revision
    // 0xA400 and 0xA460.
    const uint16_t sectorsAt = config.Rev == sim::Revision::A ? 0xA402 : 0xA400;
    const uint16_t modeAt = config.Rev == sim::Revision::A   ? 0xA44F
                            : config.Rev == sim::Revision::B ? 0xA452
                                                             : 0xA460;
    // The four writes run in this order and stop at the first failure.
    return host.WriteRam(0xFE02, {static_cast<uint8_t>(part.BusWidth == 16 ? 1 : 0)}) &&
           host.WriteRam(0xFE03, {static_cast<uint8_t>(mode9 ? 0x40 : 0x00)}) &&
           host.WriteRam(sectorsAt, {part.SectorsPerPage}) && host.WriteRam(modeAt, {modeCode});
}

std::vector<uint8_t> Block16(std::initializer_list<uint8_t> head)
{
    // Leading bytes overwrite the start of sixteen 0xFF bytes, so {1, 2} gives 01 02 followed by
    // fourteen FF.
    std::vector<uint8_t> b(16, 0xFF);
    size_t i = 0;
    for (uint8_t v : head)
        b[i++] = v;
    return b;
}

} // namespace simtest
