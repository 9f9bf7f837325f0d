/*
 * Programs the status LED of a port whose run ended, for chip revisions C and B. ResultLedBlock
 * turns the settings' LED values into the parameter block. ProgramResultLed sends it through
 * SendSequence, which writes the block, then the revision's program or programs from the
 * test-program images, then jumps to them, and it closes the run's handle in every case.
 */
#include "console/station/result_led.h"

#include <cstring>

#include "device/cmd.h"
#include "device/discovery.h"
#include "device/xram.h"
#include "platform/clock.h"
#include "records/chip_rev.h"
#include "workdir/test_programs.h"

namespace {

const char* const kLedSpeedProgram = "pr_writeLedSpeed.bin";
const char* const kLedTimerProgram = "pr_LedTmr0IdleBusy.bin";

// By the settings' rate value 0..4 (1, 2, 4, 8, 16 Hz); any other value takes the 16 Hz one.
constexpr uint8_t kRateCodes[5] = {39, 19, 9, 5, 3};
constexpr uint8_t kFailPeriods[5] = {200, 100, 50, 25, 12};
constexpr uint8_t kBusyOff = 5;   // BusyLed: no blinking while busy

// Values of 5 or more take the last entry.
uint8_t RateCode(uint8_t value) { return value < 5 ? kRateCodes[value] : kRateCodes[4]; }
// BusyLed 5 yields 0, not the last rate code as RateCode would.
uint8_t BusyRateCode(uint8_t value) { return value == kBusyOff ? 0 : RateCode(value); }
uint8_t FailPeriod(uint8_t value) { return value < 5 ? kFailPeriods[value] : kFailPeriods[4]; }

// Writes a 512-byte program of the revision's set to external RAM (from a copy of its image).
bool WriteProgram(HANDLE h, uint8_t chipRev, const char* fileName, uint16_t address)
{
    const uint8_t* image = TestProgramImage(chipRev, fileName);
    if (image == nullptr)
        return false;
    // The write is given a local copy of the 512 bytes, never the image itself.
    uint8_t copy[kTestProgramSize];
    std::memcpy(copy, image, sizeof copy);
    return WriteExternalRam(h, address, sizeof copy, copy);
}

bool SendSequence(HANDLE h, uint8_t chipRev, const std::vector<uint8_t>& block)
{
    if (!WriteExternalRam(h, xram::ParamBlock, static_cast<uint32_t>(block.size()), block.data()))
        return false;
    // Revision C loads the timer program at the first area and the speed program at the second,
    // then jumps to the second; each step runs only if the one before succeeded.
    if (chipRev == ChipRevC)
        return WriteProgram(h, chipRev, kLedTimerProgram, xram::ProgramArea) &&
               WriteProgram(h, chipRev, kLedSpeedProgram, xram::SecondProgramArea) &&
               JumpToAddress(h, xram::SecondProgramArea);
    return WriteProgram(h, chipRev, kLedSpeedProgram, xram::ProgramArea) && JumpToAddress(h, xram::ProgramArea);
}

} // namespace

std::vector<uint8_t> ResultLedBlock(uint8_t chipRev, bool passed, const TOptionSettings& settings)
{
    if (chipRev == ChipRevC)
        return passed ? std::vector<uint8_t>{settings.IdleLed, 0xFF, BusyRateCode(settings.BusyLed), 0xFF}
                      : std::vector<uint8_t>{0xFF, FailPeriod(settings.FailLed), 0xFF, RateCode(settings.FailLed)};
    if (chipRev == ChipRevB)
        return passed ? std::vector<uint8_t>{0x01, 0xFF} : std::vector<uint8_t>{0xFF, FailPeriod(settings.FailLed)};
    return {};
}

bool ProgramResultLed(TPortRecord& record, bool passed, const TOptionSettings& settings, bool deviceGone)
{
    const std::vector<uint8_t> block = ResultLedBlock(record.ChipRev, passed, settings);
    // Short-circuit: a gone device or an empty block means no command at all.
    const bool completed = !deviceGone && !block.empty() && SendSequence(record.Device, record.ChipRev, block);
    CloseHandle(record.Device);
    record.Device = HANDLE::None();
    if (completed)
        Sleep(50);
    return completed;
}
