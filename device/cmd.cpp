#include "device/cmd.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "device/lasterr_log.h"
#include "device/passthrough.h"
#include "platform/clock.h"
#include "platform/lasterror.h"

std::atomic<uint8_t> MainFlashTypeSel{0};
uint8_t FlashIdSelect[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
std::atomic<uint8_t> LastErrFileNo{0};

namespace {

constexpr int Attempts = 3;
constexpr uint32_t RetryPause = 1000;           // ms after every failed attempt
constexpr uint32_t ErrorInvalidParameter = 87;  // a request the layer refuses to send
constexpr uint8_t DownGradeFlash = 1;
constexpr uint32_t SectorSize = 512;
constexpr uint32_t SectorsPerRead = 4;          // READ(10) commands never cross a 4-sector boundary
constexpr size_t PageReadBufferMin = 8704;
constexpr size_t HeaderCopyOffset = 0x2000;

enum class Form { Buffered, Direct };

// The fixed part of one table row.
struct TCommandSpec {
    uint8_t CdbLength;
    Form Block;
    uint8_t DataIn;
    uint32_t TimeOut;
};

constexpr TCommandSpec SpecReadFlashID{5, Form::Buffered, PassThrough::DataIn, 5};
constexpr TCommandSpec SpecReadPhyPage{6, Form::Direct, PassThrough::DataIn, 5};
constexpr TCommandSpec SpecEraseMultiBlock{6, Form::Buffered, PassThrough::DataIn, 10};
constexpr TCommandSpec SpecWriteMultiPhyPage{6, Form::Direct, PassThrough::DataOut, 5};
constexpr TCommandSpec SpecSelectChannel{3, Form::Buffered, PassThrough::DataOut, 5};
constexpr TCommandSpec SpecReadChipInfo{2, Form::Buffered, PassThrough::DataIn, 5};
constexpr TCommandSpec SpecGetLastResult{2, Form::Buffered, PassThrough::DataIn, 50};
constexpr TCommandSpec SpecJumpToAddress{4, Form::Buffered, PassThrough::DataOut, 5};
constexpr TCommandSpec SpecReadExternalRam{5, Form::Buffered, PassThrough::DataIn, 5};
constexpr TCommandSpec SpecWriteExternalRam{6, Form::Direct, PassThrough::DataOut, 5};
constexpr TCommandSpec SpecSetControllerMode{3, Form::Buffered, PassThrough::DataIn, 5};
constexpr TCommandSpec SpecRestartController{6, Form::Buffered, PassThrough::DataIn, 5};
constexpr TCommandSpec SpecInquiry{6, Form::Buffered, PassThrough::DataIn, 5};
constexpr TCommandSpec SpecRead10{10, Form::Direct, PassThrough::DataIn, 5};

// One command: its table row, CDB bytes and transfer length; `direct` is the caller's buffer
// of a direct command, `out` receives the data of a buffered data-in command.
struct TCommand {
    TCommandSpec Spec;
    uint8_t Cdb[PassThrough::CdbSize] = {};
    uint32_t Length = 0;
    void* Direct = nullptr;
    uint8_t* Out = nullptr;
};

TCommand MakeCommand(const TCommandSpec& spec, std::initializer_list<uint8_t> cdb, uint32_t length)
{
    TCommand c{spec};
    std::copy(cdb.begin(), cdb.end(), c.Cdb);
    c.Length = length;
    return c;
}

// Bits 23..16, 15..8 and 7..0 of a page address.
uint8_t A2(uint32_t page) { return static_cast<uint8_t>(page >> 16); }
uint8_t A1(uint32_t page) { return static_cast<uint8_t>(page >> 8); }
uint8_t A0(uint32_t page) { return static_cast<uint8_t>(page); }
uint8_t Hi(uint32_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t Lo(uint32_t v) { return static_cast<uint8_t>(v); }

TCommandBlock HeaderValues(const TCommand& c)
{
    TCommandBlock b;
    std::memcpy(b.Cdb, c.Cdb, sizeof(b.Cdb));
    b.CdbLength = c.Spec.CdbLength;
    b.DataIn = c.Spec.DataIn;
    b.DataTransferLength = c.Length;
    b.TimeOutValue = c.Spec.TimeOut;
    return b;
}

// Sends the request. A data-in command that moved fewer bytes than its length is a failed
// attempt: the rest of its buffer holds nothing the device sent.
bool Carry(HANDLE h, platform::ScsiRequest& request)
{
    if (!platform::Drives().PassThrough(h, request))
        return false;
    if (platform::ShortDataIn(request)) {
        SetLastError(platform::ErrorShortDataIn);
        return false;
    }
    return true;
}

// One attempt with a freshly zeroed block. Its block lives on this thread's stack. The
// caller's buffer of a direct data-in command is zeroed too, so no byte of an earlier answer
// can pass for this one.
bool Attempt(HANDLE h, const TCommand& c)
{
    TCommandBlock values = HeaderValues(c);
    if (c.Spec.Block == Form::Direct) {
        TPassThroughDirect block;
        FillPassThroughDirect(block, values, c.Direct);
        if (c.Spec.DataIn == PassThrough::DataIn && c.Direct != nullptr)
            std::memset(c.Direct, 0, c.Length);
        platform::ScsiRequest request = RequestFromBlock(block);
        if (!Carry(h, request))
            return false;
        StoreRequestResult(block, request);
        return true;
    }
    TPassThroughBuf block;
    if (!FillPassThroughBuf(block, values)) {
        SetLastError(ErrorInvalidParameter);
        return false;
    }
    platform::ScsiRequest request = RequestFromBlock(block);
    if (!Carry(h, request))
        return false;
    StoreRequestResult(block, request);
    if (c.Out != nullptr && c.Spec.DataIn == PassThrough::DataIn)
        std::memcpy(c.Out, block.Bytes + PassThrough::OffData, c.Length);
    return true;
}

// The retry rule: up to three attempts, a pause after every failed one (the last included).
// `log` records each failure before its pause.
bool Send(HANDLE h, const TCommand& c, TLastErrLog* log = nullptr)
{
    for (int attempt = 0; attempt < Attempts; attempt++) {
        if (Attempt(h, c))
            return true;
        if (log != nullptr)
            log->Record(attempt, GetLastError());
        Sleep(RetryPause);
    }
    return false;
}

// The Down Grade rule, read at the moment of the decision.
bool DownGrade() { return MainFlashTypeSel.load() == DownGradeFlash; }

bool ValidSectorsPerPage(uint8_t m) { return m == 4 || m == 8 || m == 16; }

// Bytes of `count` pages of m data sectors and a header sector; 0 for a count the one-byte
// count field cannot carry or an unknown page size.
size_t PageBytes(uint32_t count, uint8_t m)
{
    if (!ValidSectorsPerPage(m) || count == 0 || count > 0xFF)
        return 0;
    return static_cast<size_t>(count) * (m + 1u) * SectorSize;
}

bool Refuse()
{
    SetLastError(ErrorInvalidParameter);
    return false;
}

} // namespace

bool ReadFlashID(HANDLE h, uint8_t (&id)[6])
{
    uint8_t answer[6] = {};
    TCommand c = MakeCommand(SpecReadFlashID, {0xFF, 0x00, 0x00, 0x00, 0x00}, sizeof(answer));
    c.Out = answer;
    if (!Send(h, c))
        return false;
    std::memcpy(id, answer, sizeof(id));
    if (FlashIdSelect[0] != 0xFF)
        std::memcpy(id, FlashIdSelect, sizeof(id));
    return true;
}

bool ReadPhyPage(HANDLE h, uint32_t page, uint32_t count, uint8_t* buffer, size_t bufferSize,
                 uint8_t sectorsPerPage)
{
    size_t bytes = PageBytes(count, sectorsPerPage);
    if (bytes == 0 || buffer == nullptr || bufferSize < std::max(bytes, PageReadBufferMin))
        return Refuse();
    TCommand c = MakeCommand(SpecReadPhyPage,
                             {0xFF, 0x01, static_cast<uint8_t>(count), A2(page), A1(page), A0(page)},
                             static_cast<uint32_t>(bytes));
    c.Direct = buffer;
    if (!Send(h, c))
        return false;
    // The header sector follows the data sectors of the (first) page; callers also find it
    // at 0x2000. Copied only where that overwrites nothing read: with 16 sectors per page it
    // is there already, and several pages may reach past 0x2000.
    size_t header = static_cast<size_t>(sectorsPerPage) * SectorSize;
    if (header != HeaderCopyOffset && bytes <= HeaderCopyOffset)
        std::memmove(buffer + HeaderCopyOffset, buffer + header, SectorSize);
    return true;
}

bool EraseMultiBlock(HANDLE h, uint32_t page, uint8_t count)
{
    TCommand c = MakeCommand(SpecEraseMultiBlock, {0xFF, 0x02, count, A2(page), A1(page), A0(page)}, 0);
    if (Send(h, c))
        return true;
    return DownGrade();
}

bool WriteMultiPhyPage(HANDLE h, uint32_t page, uint32_t count, const uint8_t* buffer,
                       size_t bufferSize, uint8_t sectorsPerPage)
{
    size_t bytes = PageBytes(count, sectorsPerPage);
    if (bytes == 0 || buffer == nullptr || bufferSize < bytes)
        return Refuse();
    TCommand c = MakeCommand(SpecWriteMultiPhyPage,
                             {0xFF, 0x03, static_cast<uint8_t>(count), A2(page), A1(page), A0(page)},
                             static_cast<uint32_t>(bytes));
    // Data out: the backend only reads from it.
    c.Direct = const_cast<uint8_t*>(buffer);
    if (Send(h, c))
        return true;
    return DownGrade();
}

bool SelectChannel(HANDLE h, uint8_t channel)
{
    return Send(h, MakeCommand(SpecSelectChannel, {0xFF, 0x04, channel}, 0));
}

bool ReadChipInfo(HANDLE h, uint8_t (&info)[32])
{
    uint8_t answer[32] = {};
    TCommand c = MakeCommand(SpecReadChipInfo, {0xFF, 0x08}, sizeof(answer));
    c.Out = answer;
    if (!Send(h, c))
        return false;
    std::memcpy(info, answer, sizeof(info));
    return true;
}

bool GetLastResult(HANDLE h, uint8_t& status)
{
    uint8_t answer[1] = {};
    TCommand c = MakeCommand(SpecGetLastResult, {0xFF, 0x09}, sizeof(answer));
    c.Out = answer;
    TLastErrLog log;
    if (!Send(h, c, &log))
        return false;
    status = DownGrade() ? 1 : answer[0];
    return true;
}

bool JumpToAddress(HANDLE h, uint16_t address)
{
    return Send(h, MakeCommand(SpecJumpToAddress, {0xFF, 0x0C, Hi(address), Lo(address)}, 0));
}

bool ReadExternalRam(HANDLE h, uint16_t address, uint32_t length, uint8_t* out)
{
    // Only one length byte travels in the command.
    if (length == 0 || length > 0xFF || out == nullptr)
        return Refuse();
    uint8_t answer[0xFF] = {};
    TCommand c = MakeCommand(SpecReadExternalRam,
                             {0xFF, 0x0D, Hi(address), Lo(address), static_cast<uint8_t>(length)}, length);
    c.Out = answer;
    if (!Send(h, c))
        return false;
    std::memcpy(out, answer, length);
    return true;
}

bool WriteExternalRam(HANDLE h, uint16_t address, uint32_t length, const uint8_t* data)
{
    // Two length bytes travel in the command; data is needed for every byte asked for.
    if (length > 0xFFFF || (length != 0 && data == nullptr))
        return Refuse();
    // The device takes at least 2 bytes. A shorter write sends its bytes from a buffer of its
    // own, padded with 0, and never reads past the caller's data.
    uint8_t small[2] = {0, 0};
    uint8_t* source = const_cast<uint8_t*>(data); // data out: only read
    if (length < sizeof(small)) {
        if (length != 0)
            small[0] = data[0];
        source = small;
    }
    TCommand c = MakeCommand(SpecWriteExternalRam,
                             {0xFF, 0x0E, Hi(address), Lo(address), Hi(length), Lo(length)},
                             std::max<uint32_t>(length, sizeof(small)));
    c.Direct = source;
    return Send(h, c);
}

bool SetControllerMode(HANDLE h, uint8_t value)
{
    return Send(h, MakeCommand(SpecSetControllerMode, {0xFF, 0x0F, value}, 0));
}

bool RestartController(HANDLE h, uint8_t flag, uint32_t page)
{
    return Send(h, MakeCommand(SpecRestartController, {0xFF, 0x10, flag, A2(page), A1(page), A0(page)}, 0));
}

bool Inquiry(HANDLE h, uint8_t (&out)[36])
{
    uint8_t answer[36] = {};
    TCommand c = MakeCommand(SpecInquiry, {0x12, 0x00, 0x00, 0x00, 0x24, 0x00}, sizeof(answer));
    c.Out = answer;
    if (!Send(h, c))
        return false;
    std::memcpy(out, answer, sizeof(out));
    return true;
}

bool ReadSectors(HANDLE h, uint32_t first, int32_t count, uint8_t* buffer, size_t bufferSize)
{
    if (count <= 0)
        return false;
    uint64_t total = static_cast<uint64_t>(count);
    if (buffer == nullptr || bufferSize / SectorSize < total ||
        static_cast<uint64_t>(first) + total - 1 > 0xFFFFFFFFu)
        return Refuse();
    for (int attempt = 0; attempt < Attempts; attempt++) {
        bool failed = false;
        for (uint64_t done = 0; done < total && !failed;) {
            uint32_t sector = static_cast<uint32_t>(first + done);
            uint32_t k = static_cast<uint32_t>(
                std::min<uint64_t>(total - done, SectorsPerRead - sector % SectorsPerRead));
            TCommand c = MakeCommand(SpecRead10,
                                     {0x28, 0x00, static_cast<uint8_t>(sector >> 24),
                                      static_cast<uint8_t>(sector >> 16), static_cast<uint8_t>(sector >> 8),
                                      static_cast<uint8_t>(sector), 0x00, 0x00, static_cast<uint8_t>(k), 0x00},
                                     k * SectorSize);
            c.Direct = buffer + done * SectorSize;
            if (Attempt(h, c))
                done += k;
            else
                failed = true;
        }
        if (!failed)
            return true;
        // A failed command: pause, then read the whole request again from its first sector.
        Sleep(RetryPause);
    }
    return false;
}

bool EraseBlock(HANDLE h, uint32_t page, uint8_t count, uint8_t cellType)
{
    uint32_t block = page & ~0x7Fu;
    if (cellType != 3)
        return EraseMultiBlock(h, block, count);
    // SLC use of MLC flash: two halves of 64 pages; the second only when the first passed.
    if (!EraseMultiBlock(h, block, 1))
        return false;
    uint8_t status = 0;
    if (!GetLastResult(h, status))
        return false;
    if ((status & 1) != 0 && !EraseMultiBlock(h, block + 64, 1))
        return false;
    return true;
}
