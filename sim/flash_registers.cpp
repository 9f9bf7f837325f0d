// The flash registers in external RAM that the host sets and the controller's flash interface
// works with. Each is judged by what it tells the interface:
// - sectors per page (0xA402 on revision A, 0xA400 on every other): the page the interface
//   moves, data sectors and header; it must be the chip's;
// - bus width (0xFE02): 1 drives a 16-bit bus, 0 an 8-bit one; it must be the chip's;
// - flash mode: the mode code (0xA44F on revision A, 0xA452 on B, 0xA460 on every other) is
//   0x0E for a mode-6 part and 0x16 for a mode-9 part and must be the chip's; bit 6 of 0xFE03
//   switches on the mode-9 command sequence, which a mode-6 part does not know (a mode-9 part
//   also works with it off: the station clears it for the last pages it writes). A part of
//   another mode is driven however the host sets these;
// - timing (bits 0..1 of 0xFE00): 2 is the fastest read/write cycle, 0 the slowest; a setting
//   faster than the part keeps up with fails, a slower one works.
// The firmware (power-on, restart) keeps its own settings and does not use them.
#include "sim/bytes.h"
#include "sim/device.h"

namespace sim {

namespace {

constexpr uint16_t SectorsPerPageRevA = 0xA402;
constexpr uint16_t SectorsPerPage = 0xA400;
constexpr uint16_t ModeCodeRevA = 0xA44F;
constexpr uint16_t ModeCodeRevB = 0xA452;
constexpr uint16_t ModeCode = 0xA460;
constexpr uint16_t Timing = 0xFE00;
constexpr uint16_t BusWidth = 0xFE02;
constexpr uint16_t FlashMode = 0xFE03;
constexpr uint8_t Mode9Sequence = 0x40;   // bit 6 of FlashMode

std::string Register(uint16_t address, uint8_t value)
{
    return "register " + Hex4(address) + " = " + Hex2(value);
}

} // namespace

std::string Device::FlashRegisterMismatch(const FlashPart& part) const
{
    const char rev = OwnRevision();
    const uint16_t sectorsAt = rev == 'A' ? SectorsPerPageRevA : SectorsPerPage;
    const uint16_t modeAt = rev == 'A' ? ModeCodeRevA : rev == 'B' ? ModeCodeRevB : ModeCode;
    if (ram_[sectorsAt] != part.SectorsPerPage)
        return Register(sectorsAt, ram_[sectorsAt]) + ": the chip has " + std::to_string(part.SectorsPerPage) +
               " sectors per page";
    const uint8_t bus = part.BusWidth == 16 ? 1 : 0;
    if (ram_[BusWidth] != bus)
        return Register(BusWidth, ram_[BusWidth]) + ": the chip has a " + std::to_string(part.BusWidth) + "-bit bus";
    if (part.FlashMode == 6 || part.FlashMode == 9) {
        const uint8_t code = part.FlashMode == 6 ? 0x0E : 0x16;
        if (ram_[modeAt] != code)
            return Register(modeAt, ram_[modeAt]) + ": the chip is driven in flash mode " +
                   std::to_string(part.FlashMode);
        if (part.FlashMode == 6 && (ram_[FlashMode] & Mode9Sequence))
            return Register(FlashMode, ram_[FlashMode]) + ": a flash-mode-6 chip does not know the mode-9 sequence";
    }
    if ((ram_[Timing] & 3) > part.FastestTiming())
        return Register(Timing, ram_[Timing]) + ": faster than the chip's timing (at most " +
               std::to_string(part.FastestTiming()) + " in bits 0..1)";
    return {};
}

void Device::CheckFlashRegisters()
{
    Chip* chip = ChipAt(selected_);
    registerFault_ = chip ? FlashRegisterMismatch(chip->Part()) : std::string();
}

} // namespace sim
