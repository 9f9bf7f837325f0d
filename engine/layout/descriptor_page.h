// The descriptor page (tag 0xF5): everything the device presents on USB and SCSI, in eight
// 64-byte slots, and the two controller configuration bytes. USB descriptors and INQUIRY data
// keep their standard little-endian form. Pure serializers: plain inputs in, bytes out.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/page_header.h"

constexpr size_t kDescPageSize = 512;
constexpr size_t kDescSlotSize = 64;
// Slots (slot 0 stays zero).
constexpr size_t kDescSlotDevice = 1;         // USB device descriptor, 18 bytes
constexpr size_t kDescSlotManufacturer = 2;   // string descriptor 1
constexpr size_t kDescSlotProduct = 3;        // string descriptor 2
constexpr size_t kDescSlotSerial = 4;         // string descriptor 3
constexpr size_t kDescSlotInquiry = 5;        // INQUIRY data, 36 bytes
constexpr size_t kDescSlotHighSpeed = 6;      // configuration set at high speed, 32 bytes
constexpr size_t kDescSlotFullSpeed = 7;      // configuration set at full speed, 32 bytes
// Slots 1..7 end in 55 AA at these slot bytes.
constexpr size_t kDescSlotMark = 62;
// A string descriptor holds at most this many characters, so it never reaches the mark.
constexpr size_t kDescMaxStringChars = (kDescSlotMark - 2) / 2;   // 30
// Within the device descriptor: idVendor and idProduct, little-endian.
constexpr size_t kDescVidOffset = 8;
constexpr size_t kDescPidOffset = 10;
// Within the INQUIRY data: vendor (8), product (16) and revision (4), blank-padded.
constexpr size_t kInquiryVendorOffset = 8;
constexpr size_t kInquiryVendorWidth = 8;
constexpr size_t kInquiryProductOffset = 16;
constexpr size_t kInquiryProductWidth = 16;
constexpr size_t kInquiryRevisionOffset = 32;
constexpr size_t kInquiryRevisionWidth = 4;
// Copies of the 512-byte page in the descriptor page's data (also on 4 KB and 8 KB pages).
constexpr size_t kDescPageCopies = 4;

// A text of a settings field: at most `Field` bytes, ending earlier at a zero byte.
struct TFieldText {
    const char* Text = "";
    size_t Field = 0;
};

// The identity from the settings that overrides the built-in descriptors.
struct TUsbIdentity {
    uint16_t Vid = 0;
    uint16_t Pid = 0;
    TFieldText Vendor;     // manufacturer string and INQUIRY vendor
    TFieldText Product;    // product string and INQUIRY product
    TFieldText Serial;     // serial-number string
    TFieldText Revision;   // INQUIRY revision
};

// The built-in descriptors, each copied with its own length, and 55 AA at the end of slots
// 1..7. Bytes no descriptor covers keep what `page` held.
void EncodeDefaultDescriptors(uint8_t (&page)[kDescPageSize]);
// The settings' identity over the descriptors: VID and PID, the three strings (2n + 2 bytes
// each; the bytes behind a shorter string keep what they held) and the INQUIRY texts, cut
// and blank-padded. A string stops at its field's end and at 30 characters.
void EncodeUsbIdentity(uint8_t (&page)[kDescPageSize], const TUsbIdentity& identity);
// The descriptor page as written: header tag 0xF5, data = four copies of `desc`, the rest
// 0xFF.
void EncodeDescriptorPage(const uint8_t (&desc)[kDescPageSize], TPageBuffer& buffer);

// The two controller configuration bytes.
struct TControllerConfigInputs {
    int32_t CeSizeMB = 0;        // 128, 256, 512 give size codes 0..2, any other 3
    uint8_t TimingClass = 0;     // 4, 8 or 12
    bool CacheProgram = false;   // single-plane cache programming on
    uint8_t CellType = 0;        // 1 MLC, 2 AGAND, 3 SLC
    uint8_t DeviceCode = 0;      // second flash ID byte
};
std::array<uint8_t, 2> EncodeControllerConfig(const TControllerConfigInputs& in);
