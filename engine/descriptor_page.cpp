// The descriptor page's USB and SCSI identity, and the controller configuration bytes.
#include <cstring>

#include "device/flash_params.h"
#include "engine/flash_engine.h"

namespace {

constexpr size_t kSlotSize = 64;
constexpr size_t kSlotDevice = 1;
constexpr size_t kSlotManufacturer = 2;
constexpr size_t kSlotProduct = 3;
constexpr size_t kSlotSerial = 4;
constexpr size_t kSlotInquiry = 5;
constexpr size_t kSlotHighSpeed = 6;
constexpr size_t kSlotFullSpeed = 7;

// Built-in descriptors.
constexpr uint8_t kDeviceDescriptor[18] = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x4B,
                                           0x9E, 0x03, 0x01, 0x00, 0x00, 0x01, 0x02, 0x03, 0x01};
constexpr const char* kManufacturer = "Tavo Technology";
constexpr const char* kProduct = "KV740   Pen Drive";
constexpr const char* kSerial = "0001";
constexpr uint8_t kInquiryLength = 36;
constexpr uint8_t kInquiryHead[8] = {0x00, 0x80, 0x02, 0x02, 0x1F, 0x00, 0x00, 0x00};
constexpr const char* kInquiryVendor = "TAVO    ";
constexpr const char* kInquiryProduct = "KV740           ";
constexpr const char* kInquiryRevision = "3.00";
constexpr uint8_t kHighSpeedConfig[32] = {
    0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x64,   // configuration
    0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00,   // interface: mass storage, bulk only
    0x07, 0x05, 0x01, 0x02, 0x00, 0x02, 0x00,               // bulk OUT, 512 bytes
    0x07, 0x05, 0x82, 0x02, 0x00, 0x02, 0x00};              // bulk IN, 512 bytes
constexpr uint8_t kFullSpeedConfig[32] = {
    0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x64,
    0x09, 0x04, 0x00, 0x00, 0x02, 0x08, 0x06, 0x50, 0x00,
    0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00,               // bulk OUT, 64 bytes
    0x07, 0x05, 0x82, 0x02, 0x40, 0x00, 0x00};              // bulk IN, 64 bytes

constexpr size_t kInquiryVendorOffset = 8;
constexpr size_t kInquiryProductOffset = 16;
constexpr size_t kInquiryRevisionOffset = 32;

uint8_t* Slot(uint8_t (&page)[512], size_t slot)
{
    return page + slot * kSlotSize;
}

// A string descriptor: length 2n + 2, type 3, the n characters each followed by a zero byte.
void PutStringDescriptor(uint8_t* slot, const char* text, size_t maxChars)
{
    size_t n = 0;
    while (n < maxChars && text[n] != '\0')
        n++;
    // Slot bytes 62 and 63 hold the slot mark; the text never reaches them.
    if (2 * n + 2 > kSlotSize - 2)
        n = (kSlotSize - 4) / 2;
    slot[0] = static_cast<uint8_t>(2 * n + 2);
    slot[1] = 0x03;
    for (size_t i = 0; i < n; i++) {
        slot[2 + 2 * i] = static_cast<uint8_t>(text[i]);
        slot[3 + 2 * i] = 0x00;
    }
}

// Text cut to `width` characters and padded with blanks.
void PutPadded(uint8_t* out, const char* text, size_t maxChars, size_t width)
{
    size_t i = 0;
    for (; i < width && i < maxChars && text[i] != '\0'; i++)
        out[i] = static_cast<uint8_t>(text[i]);
    for (; i < width; i++)
        out[i] = ' ';
}

} // namespace

void TFlashEngine::DefaultDescriptorPage()
{
    std::memcpy(Slot(DescPage, kSlotDevice), kDeviceDescriptor, sizeof kDeviceDescriptor);
    PutStringDescriptor(Slot(DescPage, kSlotManufacturer), kManufacturer, 30);
    PutStringDescriptor(Slot(DescPage, kSlotProduct), kProduct, 30);
    PutStringDescriptor(Slot(DescPage, kSlotSerial), kSerial, 30);
    uint8_t* inquiry = Slot(DescPage, kSlotInquiry);
    std::memcpy(inquiry, kInquiryHead, sizeof kInquiryHead);
    PutPadded(inquiry + kInquiryVendorOffset, kInquiryVendor, 8, 8);
    PutPadded(inquiry + kInquiryProductOffset, kInquiryProduct, 16, 16);
    PutPadded(inquiry + kInquiryRevisionOffset, kInquiryRevision, 4, 4);
    static_assert(kInquiryRevisionOffset + 4 == kInquiryLength, "INQUIRY data is 36 bytes");
    std::memcpy(Slot(DescPage, kSlotHighSpeed), kHighSpeedConfig, sizeof kHighSpeedConfig);
    std::memcpy(Slot(DescPage, kSlotFullSpeed), kFullSpeedConfig, sizeof kFullSpeedConfig);
    for (size_t slot = 1; slot <= 7; slot++) {
        Slot(DescPage, slot)[62] = 0x55;
        Slot(DescPage, slot)[63] = 0xAA;
    }
}

void TFlashEngine::BuildDescriptorsFromSettings()
{
    const TOptionSettings& set = PortRecord->Settings;
    uint8_t* device = Slot(DescPage, kSlotDevice);
    device[8] = static_cast<uint8_t>(set.Vid);
    device[9] = static_cast<uint8_t>(set.Vid >> 8);
    device[10] = static_cast<uint8_t>(set.Pid);
    device[11] = static_cast<uint8_t>(set.Pid >> 8);
    PutStringDescriptor(Slot(DescPage, kSlotManufacturer), set.VendorStr, sizeof set.VendorStr);
    PutStringDescriptor(Slot(DescPage, kSlotProduct), set.ProductStr, sizeof set.ProductStr);
    PutStringDescriptor(Slot(DescPage, kSlotSerial), PortRecord->SerialNo, sizeof PortRecord->SerialNo);
    uint8_t* inquiry = Slot(DescPage, kSlotInquiry);
    PutPadded(inquiry + kInquiryVendorOffset, set.VendorStr, sizeof set.VendorStr, 8);
    PutPadded(inquiry + kInquiryProductOffset, set.ProductStr, sizeof set.ProductStr, 16);
    PutPadded(inquiry + kInquiryRevisionOffset, set.ProductRev, sizeof set.ProductRev, 4);
}

void TFlashEngine::GetControllerConfig(uint8_t (&config)[2]) const
{
    const TPortRecord& rec = *PortRecord;
    int32_t ceSize = rec.Flash.CeSizeMB;
    uint8_t sizeCode = ceSize == 128 ? 0 : ceSize == 256 ? 1 : ceSize == 512 ? 2 : 3;
    uint8_t b0 = static_cast<uint8_t>(sizeCode | GetTimingClass(rec));
    if (FeatureSwitch(FeatureCacheProgram) == 0)
        b0 |= 0x80;
    if (rec.CellType == 1)
        b0 |= 0x10;
    uint8_t b1 = 0xFC;
    if (rec.CellType == 2)
        b1 = static_cast<uint8_t>(0x01 | (rec.FlashId[1] == 0x29 ? 0x02 : 0x00));
    config[0] = b0;
    config[1] = b1;
}
