// The flash as the controller's firmware sees it: per channel a page size, a row space and
// page reads. The simulated device offers its chips through it (with the injected faults);
// MemoryFlash holds a few pages in memory, for tests and for fuzzing the firmware's reader.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class FlashPages {
public:
    virtual ~FlashPages() = default;
    // Sectors per page of the chip behind a channel (4, 8 or 16); 0 when it carries none.
    virtual uint8_t SectorsPerPage(int channel) const = 0;
    // Row-address space of the channel in pages.
    virtual uint32_t PageCount(int channel) const = 0;
    // One page: its data sectors, then the header sector (SectorsPerPage x 512 + 512 bytes).
    // False, with the reason, when the read fails.
    virtual bool ReadPage(int channel, uint32_t page, uint8_t* out, std::string* why) = 0;
    // The programmed pages of [first, end) in address order, until fn returns false.
    virtual void ForEachWrittenPage(int channel, uint32_t first, uint32_t end,
                                    const std::function<bool(uint32_t page)>& fn) = 0;

    uint32_t TransferBytes(int channel) const { return SectorsPerPage(channel) * 512u + 512u; }
};

// Pages held in memory; pages never set read as erased (0xFF).
class MemoryFlash : public FlashPages {
public:
    // A chip behind the channel (sectors 4, 8 or 16; pages up to 2^24).
    void AddChip(int channel, uint8_t sectorsPerPage, uint32_t pages);
    // Sets a page (data, then header; shorter input leaves the rest 0xFF).
    void SetPage(int channel, uint32_t page, const std::vector<uint8_t>& bytes);
    // Overwrites bytes of a page from an offset (the rest as it was); out-of-range bytes are dropped.
    void Patch(int channel, uint32_t page, uint32_t offset, const uint8_t* bytes, size_t n);

    uint8_t SectorsPerPage(int channel) const override;
    uint32_t PageCount(int channel) const override;
    bool ReadPage(int channel, uint32_t page, uint8_t* out, std::string* why) override;
    void ForEachWrittenPage(int channel, uint32_t first, uint32_t end,
                            const std::function<bool(uint32_t page)>& fn) override;
    size_t WrittenPages() const;
    // The pages set, channel by channel in address order.
    void ForEachPage(const std::function<void(int channel, uint32_t page, const std::vector<uint8_t>&)>& fn) const;

private:
    struct Chip {
        uint8_t Sectors = 0;
        uint32_t Pages = 0;
        std::map<uint32_t, std::vector<uint8_t>> Store;
    };
    Chip* At(int channel);
    const Chip* At(int channel) const;
    std::map<int, Chip> chips_;
};

// What the host left for a restart: the ID page the command named on the selected channel,
// and the 3-byte restart block at 0xB800.
struct RestartHint {
    int Channel = 0;
    uint32_t IdPage = 0;
    uint8_t Block[3] = {};
};

// A flash image from bytes, for fuzzing the reader (any input gives some image):
//   byte 0      bits 0..1 sectors per page (4, 8, 16, 16), bit 2 a second chip on channel 1,
//               bit 3 a restart follows: 1 byte channel, 3 bytes ID page, 3 bytes restart block
//   then patches: 1 byte channel (bit 0), 3 bytes page (below 0x80000), 2 bytes offset within
//               the page, 2 bytes length, the bytes
// Chips have 0x80000 pages.
struct FlashImage {
    MemoryFlash Flash;
    std::optional<RestartHint> Restart;
};
FlashImage ParseFlashImage(const uint8_t* data, size_t size);
// The bytes of an image in that form (runs of 0xFF left out), for seeds and reproducers; only
// channels 0 and 1 with the sectors per page of channel 0 and pages below 0x80000 are kept.
std::vector<uint8_t> FlashImageBytes(const MemoryFlash& flash, const std::optional<RestartHint>& restart);

} // namespace sim
