// The static description of a simulated device: what it is (a controller of a chip revision,
// or a removable disk that is not this controller), its flash channels, the initial contents
// of its external RAM and its faults. Kept as "device.conf" text in the device's folder:
//
//   kind = controller                 controller | foreign
//   revision = C                      A | B | C | KV738 | KV739 | digits <major> <minor> [<letter>]
//   identity = TAVO PENDRIVE          the identity text of the chip-info answer
//   inquiry = TAVO|KV740|3.00         INQUIRY vendor, product, revision
//   usb = 9E4B 0104                   USB vendor and product IDs before production (hex; a
//                                     foreign disk's default is 1234 5678)
//   sectors = 2097152                 foreign disk: its capacity in 512-byte sectors
//   ram B11F = A5 00                  initial external-RAM bytes at an address (repeatable)
//   [channel 0]
//   id = EC DA 10 95 00 00
//   sectors-per-page = 4              4 | 8 | 16
//   ce-mb = 256                       capacity of the chip enable, as its description row says
//   cell = MLC                        MLC | AGAND | SLC
//   bus = 8                           8 | 16 bits
//   mode = 6                          the controller's flash mode for the part (6 or 9)
//   timing = 0x32                     timing code: 0x21 fast, 0x32 normal, others slow
//   name = K9F2G08U0A
//   pages = 0                         row-address space in pages, 0 = derived from the above
//   bad = 5 17 300                    factory bad blocks (128-page blocks)
//   alias = 0                         this channel shows the chip of channel 0 (instead of a part)
//   [faults]
//   seed = 7
//   rule = fail write-page attempts 3
// Channels without a section carry no flash.
#pragma once
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/flash_part.h"

namespace sim {

enum class Revision { A, B, C, KV738, KV739, Other };

// The USB identity a device presents: vendor and product IDs and its release (bcdDevice).
struct UsbIdentity {
    uint16_t Vendor = 0;
    uint16_t Product = 0;
    uint16_t Release = 0;
    bool operator==(const UsbIdentity&) const = default;
};
// The controller's own identity (before production gives it the settings' IDs), and the
// default identity of a removable disk of another kind.
constexpr UsbIdentity ControllerUsbIdentity{0x9E4B, 0x0104, 0x0100};
constexpr UsbIdentity ForeignUsbIdentity{0x1234, 0x5678, 0x0100};

struct ChannelConfig {
    bool Present = false;
    FlashPart Part;
    std::set<uint32_t> FactoryBad;
    int AliasOf = -1; // another channel whose chip this channel shows
};

struct RamPatch {
    uint16_t Address = 0;
    std::vector<uint8_t> Bytes;
};

struct DeviceConfig {
    std::string Name;
    bool Foreign = false;
    Revision Rev = Revision::C;
    char Major = '1', Minor = '2', Letter = 'C'; // used with Revision::Other
    std::string IdentityText = "TAVO PENDRIVE";
    std::string InquiryVendor = "TAVO";
    std::string InquiryProduct = "KV740";
    std::string InquiryRevision = "3.00";
    uint32_t ForeignSectors = 2097152;
    UsbIdentity Usb = ControllerUsbIdentity;   // presented until a produced descriptor page says otherwise
    std::array<ChannelConfig, 8> Channels;
    std::vector<RamPatch> RamInit;
    FaultSpec Faults;

    // A controller of that revision with `channels` channels (0, 1, ...) of the part.
    static DeviceConfig Standard(const std::string& name, Revision rev, const FlashPart& part,
                                 int channels);
    // A removable disk of another kind, which does not know the controller's commands.
    static DeviceConfig ForeignDisk(const std::string& name, uint32_t sectors);

    // The 32-byte identity answer of the chip-info command.
    std::array<uint8_t, 32> ChipInfo() const;
    // The 36-byte INQUIRY answer.
    std::array<uint8_t, 36> InquiryData() const;
    // The channel that owns the chip channel c shows (c itself, or its alias target).
    int Owner(int channel) const;
    std::string RevisionText() const;

    // Empty when the description is consistent, else the first problem.
    std::string Problem() const;
    std::string ToText() const;
    // Raises std::invalid_argument naming the line of the first error.
    static DeviceConfig FromText(const std::string& name, const std::string& text);
};

// The largest device.conf the simulator reads: a description of the largest geometry it models
// takes well under 8 MB (eight channels of 2^17 blocks, each listed bad in at most 7
// characters: 7.3 MB; the whole external RAM as initial bytes: 192 KB; a few thousand fault
// rules); the rest leaves room for comments. A larger file is refused, never read.
constexpr int64_t MaxConfigBytes = 16 << 20;

// "A" -> Revision::A and so on; false when the word names none.
bool ParseRevision(const std::string& word, Revision& rev);

} // namespace sim
