// The descriptor page's slots and the controller configuration bytes.
#include "engine/layout/descriptor_page.h"

#include <cstring>

#include "platform/bytes.h"

namespace {

// Built-in descriptors.
constexpr uint8_t kDeviceDescriptor[18] = {
    0x12, 0x01, 0x00, 0x02,   // length, type, bcdUSB 2.00
    0x00, 0x00, 0x00, 0x40,   // class, subclass, protocol 0; endpoint 0 packets of 64
    0x4B, 0x9E, 0x03, 0x01,   // idVendor 0x9E4B, idProduct 0x0103
    0x00, 0x00,               // bcdDevice 0.00
    0x01, 0x02, 0x03, 0x01};  // strings 1, 2, 3; one configuration
constexpr const char* kManufacturer = "Tavo Technology";
constexpr const char* kProduct = "KV740   Pen Drive";
constexpr const char* kSerial = "0001";
constexpr uint8_t kInquiryHead[8] = {0x00, 0x80, 0x02, 0x02, 0x1F, 0x00, 0x00, 0x00};
constexpr const char* kInquiryVendor = "TAVO";
constexpr const char* kInquiryProduct = "KV740";
constexpr const char* kInquiryRevision = "3.00";
// Configuration set: configuration (32 bytes in all, one interface, value 1, bus powered,
// 200 mA), interface (mass storage, SCSI, bulk only, two endpoints), bulk OUT 0x01 and bulk
// IN 0x82, each with its packet size.
constexpr size_t kConfigSetSize = 32;
// Packet-size fields of the bulk OUT and bulk IN descriptors within the 32-byte set; PutConfigSet
// overwrites both with the speed's size.
constexpr size_t kOutPacketOffset = 22;
constexpr size_t kInPacketOffset = 29;
constexpr uint8_t kConfigSet[kConfigSetSize] = {
    0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x64,
    0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00,
    0x07, 0x05, 0x01, 0x02, 0x00, 0x00, 0x00,
    0x07, 0x05, 0x82, 0x02, 0x00, 0x00, 0x00};
// Slot 6 gets 512-byte packets and slot 7 gets 64-byte packets, both from the same set template.
constexpr uint16_t kHighSpeedPacket = 512;
constexpr uint16_t kFullSpeedPacket = 64;

// Controller configuration byte 0: size code | timing class | these flags.
constexpr uint8_t kConfigCacheOff = 0x80;
constexpr uint8_t kConfigMlc = 0x10;
// Byte 1.
constexpr uint8_t kConfigAgand = 0x01;
constexpr uint8_t kConfigAgandDevice29 = 0x02;
// Byte 1 for any cell type but AGAND; AGAND instead gets 0x01, or 0x03 when the device code is
// 0x29.
constexpr uint8_t kConfigNotAgand = 0xFC;

uint8_t* Slot(uint8_t (&page)[kDescPageSize], size_t slot)
{
    // Slot n starts at n * 64, so slot 7 ends exactly at the page's 512th byte.
    return page + slot * kDescSlotSize;
}

size_t TextLength(const TFieldText& t, size_t limit)
{
    size_t n = 0;
    // Stops at the first of three limits: the field's width, the caller's limit, or a zero byte. A
    // field of 8 holding "AB" then a zero gives 2.
    while (n < t.Field && n < limit && t.Text[n] != '\0')
        n++;
    return n;
}

// A string descriptor: length 2n + 2, type 3, each character followed by a zero byte.
void PutStringDescriptor(uint8_t* slot, const TFieldText& text)
{
    // Capped at 30 characters, so the descriptor spans at most 2 * 30 + 2 = 62 bytes and stops
    // just before the 55 AA mark.
    const size_t n = TextLength(text, kDescMaxStringChars);
    slot[0] = static_cast<uint8_t>(2 * n + 2);
    slot[1] = 0x03;
    // Each byte is widened to a 16-bit little-endian unit by adding a zero high byte; bytes above
    // 0x7F are not converted.
    for (size_t i = 0; i < n; i++) {
        slot[2 + 2 * i] = static_cast<uint8_t>(text.Text[i]);
        slot[3 + 2 * i] = 0x00;
    }
}

// A text cut to `width` characters and padded with blanks.
void PutPadded(uint8_t* out, const TFieldText& text, size_t width)
{
    // n never exceeds width, so the blank fill cannot underflow. The output carries no terminating
    // zero.
    const size_t n = TextLength(text, width);
    std::memcpy(out, text.Text, n);
    std::memset(out + n, ' ', width - n);
}

void PutConfigSet(uint8_t* slot, uint16_t packet)
{
    std::memcpy(slot, kConfigSet, kConfigSetSize);
    platform::PutLe16(slot + kOutPacketOffset, packet);
    platform::PutLe16(slot + kInPacketOffset, packet);
}

TFieldText Literal(const char* text)
{
    // The field's width is the literal's full length, so only the literal's own end limits it.
    return {text, std::strlen(text)};
}

} // namespace

void EncodeDefaultDescriptors(uint8_t (&page)[kDescPageSize])
{
    // Slot 0 is never written, and bytes after each descriptor keep what the page held.
    std::memcpy(Slot(page, kDescSlotDevice), kDeviceDescriptor, sizeof kDeviceDescriptor);
    PutStringDescriptor(Slot(page, kDescSlotManufacturer), Literal(kManufacturer));
    PutStringDescriptor(Slot(page, kDescSlotProduct), Literal(kProduct));
    PutStringDescriptor(Slot(page, kDescSlotSerial), Literal(kSerial));
    uint8_t* inquiry = Slot(page, kDescSlotInquiry);
    std::memcpy(inquiry, kInquiryHead, sizeof kInquiryHead);
    PutPadded(inquiry + kInquiryVendorOffset, Literal(kInquiryVendor), kInquiryVendorWidth);
    PutPadded(inquiry + kInquiryProductOffset, Literal(kInquiryProduct), kInquiryProductWidth);
    PutPadded(inquiry + kInquiryRevisionOffset, Literal(kInquiryRevision), kInquiryRevisionWidth);
    static_assert(kInquiryRevisionOffset + kInquiryRevisionWidth == 36, "INQUIRY data is 36 bytes");
    PutConfigSet(Slot(page, kDescSlotHighSpeed), kHighSpeedPacket);
    PutConfigSet(Slot(page, kDescSlotFullSpeed), kFullSpeedPacket);
    for (size_t slot = 1; slot <= 7; slot++) {
        // The mark goes into every slot 1..7; because strings are capped at 30 characters, later
        // string writes cannot overwrite it.
        Slot(page, slot)[kDescSlotMark] = 0x55;
        Slot(page, slot)[kDescSlotMark + 1] = 0xAA;
    }
}

void EncodeUsbIdentity(uint8_t (&page)[kDescPageSize], const TUsbIdentity& id)
{
    uint8_t* device = Slot(page, kDescSlotDevice);
    // Only VID and PID change; the device descriptor's other bytes keep what the page held, so the
    // page needs the built-in descriptors in place first.
    platform::PutLe16(device + kDescVidOffset, id.Vid);
    platform::PutLe16(device + kDescPidOffset, id.Pid);
    PutStringDescriptor(Slot(page, kDescSlotManufacturer), id.Vendor);
    PutStringDescriptor(Slot(page, kDescSlotProduct), id.Product);
    // A shorter string leaves the old string's tail bytes behind; its length byte bounds what a
    // reader takes.
    PutStringDescriptor(Slot(page, kDescSlotSerial), id.Serial);
    uint8_t* inquiry = Slot(page, kDescSlotInquiry);
    PutPadded(inquiry + kInquiryVendorOffset, id.Vendor, kInquiryVendorWidth);
    PutPadded(inquiry + kInquiryProductOffset, id.Product, kInquiryProductWidth);
    PutPadded(inquiry + kInquiryRevisionOffset, id.Revision, kInquiryRevisionWidth);
}

void EncodeDescriptorPage(const uint8_t (&desc)[kDescPageSize], TPageBuffer& buffer)
{
    ClearPageBuffer(buffer);
    HeaderOf(buffer)[kHdrTag] = TagDescriptor;
    // Four 512-byte copies fill the first 2048 data bytes; the rest of the data stays 0xFF.
    for (size_t i = 0; i < kDescPageCopies; i++)
        std::memcpy(DataOf(buffer) + i * kDescPageSize, desc, kDescPageSize);
}

std::array<uint8_t, 2> EncodeControllerConfig(const TControllerConfigInputs& in)
{
    // For example, a CeSizeMB of 1024 or 64 falls through to size code 3.
    const uint8_t sizeCode = in.CeSizeMB == 128 ? 0 : in.CeSizeMB == 256 ? 1 : in.CeSizeMB == 512 ? 2 : 3;
    // Size codes 0..3 use bits 0-1 and timing classes 4, 8 and 12 use bits 2-3, so the OR keeps
    // both intact.
    uint8_t b0 = static_cast<uint8_t>(sizeCode | in.TimingClass);
    if (!in.CacheProgram)
        b0 |= kConfigCacheOff;
    if (in.CellType == 1)
        b0 |= kConfigMlc;
    uint8_t b1 = kConfigNotAgand;
    if (in.CellType == 2)
        b1 = static_cast<uint8_t>(kConfigAgand | (in.DeviceCode == 0x29 ? kConfigAgandDevice29 : 0));
    return {b0, b1};
}
