// A scripted KV740 controller for the device-access tests, answering the vendor commands on
// top of the scripted drive backend: identity and INQUIRY answers, eight flash channels with
// their IDs, the channel-check program and an external RAM whose writes are logged.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/scripted_drives.h"

namespace accesstest {

struct XramWrite {
    uint16_t Address = 0;
    uint16_t Length = 0;            // the length the CDB names
    std::vector<uint8_t> Data;      // the bytes transferred
};

struct FakeDevice {
    uint8_t ChipInfo[32] = {};
    uint8_t InquiryData[36] = {};
    bool Present[8] = {};
    uint8_t Ids[8][6] = {};
    uint8_t CheckResult = 1;        // what the channel check answers on a channel with flash
    int FailSelectOn = -1;          // SelectChannel of this channel fails every attempt
    int FailCheckOn = -1;           // the channel check's jump fails every attempt on this channel
    bool FailFlashId = false;       // ReadFlashID fails every attempt
    uint8_t Selected = 0xFF;
    uint8_t Xram[65536] = {};
    std::vector<XramWrite> Writes;
    std::vector<uint16_t> Jumps;
    std::vector<uint8_t> ProbedChannels;   // channels selected, in order
};

// Identity answer for revision digits (byte 15, 17, 18).
void SetChipInfo(FakeDevice& dev, char major, char minor, char letter, const char* text = "TAVO PENDRIVE");
void SetInquiry(FakeDevice& dev, const char* vendor8, const char* product16);

class FakeController {
public:
    explicit FakeController(testsupport::ScriptedDrives& drives);
    // A removable drive with a device of this controller (revision C unless changed).
    FakeDevice& Add(char letter, uint32_t type = 2);
    FakeDevice& Device(char letter) { return devices_.at(letter); }
    // The drive letter of every request answered, in order; and the drives asked, each run
    // of requests to one drive counted once.
    const std::string& RequestLetters() const { return letters_; }
    std::string DrivesAsked() const;

private:
    bool Answer(const testsupport::RecordedRequest& rec, platform::ScsiRequest& request, uint32_t& error);

    testsupport::ScriptedDrives& drives_;
    std::map<char, FakeDevice> devices_;
    std::string letters_;
};

} // namespace accesstest
