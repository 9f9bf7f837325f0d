/*
 * Implements the scripted controller. The constructor installs Answer as the ScriptedDrives
 * responder, so every request sent to a drive reaches Answer. Answer maps the request's handle to
 * a drive letter, logs that letter and serves the command from that letter's FakeDevice,
 * dispatching the 0xFF vendor commands on the second CDB byte. Add registers a drive and gives its
 * device default identity and INQUIRY answers. Tests then adjust the returned FakeDevice and read
 * back the logs that Answer fills (Writes, Jumps, ProbedChannels and the letter string).
 */
#include "tests/device/access_fake_controller.h"

#include <cstring>

#include "platform/bytes.h"

namespace accesstest {

void SetChipInfo(FakeDevice& dev, char major, char minor, char letter, const char* text)
{
    // Zeroing first leaves bytes 13, 14 and 19 to 31 zero, and the text is cut at 13 bytes so it
    // never reaches the revision bytes 15 to 18; the default "TAVO PENDRIVE" is exactly 13 bytes.
    std::memset(dev.ChipInfo, 0, sizeof dev.ChipInfo);
    std::memcpy(dev.ChipInfo, text, std::min<size_t>(std::strlen(text), 13));
    dev.ChipInfo[15] = static_cast<uint8_t>(major);
    dev.ChipInfo[16] = '.';
    dev.ChipInfo[17] = static_cast<uint8_t>(minor);
    dev.ChipInfo[18] = static_cast<uint8_t>(letter);
}

void SetInquiry(FakeDevice& dev, const char* vendor8, const char* product16)
{
    // Spaces pad short names in their fixed fields; afterwards byte 0 is zeroed, the vendor fills
    // 8..15 and the product 16..31, each cut to its field, while bytes 1..7 and 32..35 stay
    // spaces.
    std::memset(dev.InquiryData, ' ', sizeof dev.InquiryData);
    dev.InquiryData[0] = 0;
    std::memcpy(dev.InquiryData + 8, vendor8, std::min<size_t>(std::strlen(vendor8), 8));
    std::memcpy(dev.InquiryData + 16, product16, std::min<size_t>(std::strlen(product16), 16));
}

FakeController::FakeController(testsupport::ScriptedDrives& drives) : drives_(drives)
{
    // The lambda captures this, so the controller must outlive every request the backend answers
    // through it.
    drives_.SetResponder([this](const testsupport::RecordedRequest& rec, platform::ScsiRequest& request,
                                uint32_t& error) { return Answer(rec, request, error); });
}

FakeDevice& FakeController::Add(char letter, uint32_t type)
{
    drives_.AddDrive(letter, type);
    // The first use default-constructs the device. Adding the same letter again reuses it but
    // resets its identity and INQUIRY answers. The returned reference stays valid because std::map
    // elements do not move on later insertions.
    FakeDevice& dev = devices_[letter];
    SetChipInfo(dev, '1', '2', 'C');
    SetInquiry(dev, "TAVO", "KV740");
    return dev;
}

std::string FakeController::DrivesAsked() const
{
    std::string asked;
    // Only consecutive repeats collapse: "EEFFE" gives "EFE", so a drive asked again after another
    // drive counts again.
    for (char c : letters_)
        if (asked.empty() || asked.back() != c)
            asked += c;
    return asked;
}

bool FakeController::Answer(const testsupport::RecordedRequest& rec, platform::ScsiRequest& request,
                            uint32_t& error)
{
    char letter = drives_.LetterOf(platform::DeviceHandle(rec.Handle));
    // A handle the backend cannot map gives letter 0 and is logged as '?', so RequestLetters still
    // has one character per request.
    letters_ += letter != 0 ? letter : '?';
    auto it = devices_.find(letter);
    // An unknown drive or an empty CDB fails with error 21 before any opcode is looked at.
    if (it == devices_.end() || rec.Cdb.empty()) {
        error = 21; // not ready
        return false;
    }
    FakeDevice& dev = it->second;
    auto* data = static_cast<uint8_t*>(request.Data);
    const std::vector<uint8_t>& cdb = rec.Cdb;
    if (cdb[0] == 0x12) {
        // Copies at most 36 bytes, or fewer when the caller's buffer is smaller.
        std::memcpy(data, dev.InquiryData, std::min<size_t>(36, request.DataLength));
        return true;
    }
    // Any other opcode fails and leaves error as the caller passed it.
    if (cdb[0] != 0xFF || cdb.size() < 2)
        return false;
    switch (cdb[1]) {
    case 0x00: // flash ID of the selected channel
        if (dev.FailFlashId)
            return false;
        // Selected starts at 0xFF, so before any select, or on a channel without flash, the ID
        // reads as six 0xFF bytes.
        if (dev.Selected < 8 && dev.Present[dev.Selected])
            std::memcpy(data, dev.Ids[dev.Selected], 6);
        else
            std::memset(data, 0xFF, 6);
        return true;
    case 0x04:
        // The channel is logged before the failure check, so failing attempts also appear in
        // ProbedChannels.
        dev.ProbedChannels.push_back(cdb[2]);
        // The default of -1 never equals a byte value 0..255, so selects only fail when a test
        // sets a channel.
        if (cdb[2] == dev.FailSelectOn)
            return false;
        dev.Selected = cdb[2];
        return true;
    case 0x08:
        std::memcpy(data, dev.ChipInfo, std::min<size_t>(32, request.DataLength));
        return true;
    case 0x0C: {
        uint16_t address = platform::GetBe16(&cdb[2]);
        dev.Jumps.push_back(address);
        if (address == 0xA200 && dev.Selected == dev.FailCheckOn)
            return false;
        // A jump to 0xA200 acts as the channel check: it stores CheckResult at 0xA500 for a
        // selected channel with flash and 0 otherwise. Other jump addresses are only logged.
        if (address == 0xA200)
            dev.Xram[0xA500] = (dev.Selected < 8 && dev.Present[dev.Selected]) ? dev.CheckResult : 0;
        return true;
    }
    case 0x0D: {
        uint16_t address = platform::GetBe16(&cdb[2]);
        // The address is masked, so a read running past 0xFFFF wraps to 0.
        for (uint32_t i = 0; i < request.DataLength; i++)
            data[i] = dev.Xram[(address + i) & 0xFFFF];
        return true;
    }
    case 0x0E: {
        XramWrite w;
        w.Address = platform::GetBe16(&cdb[2]);
        w.Length = platform::GetBe16(&cdb[4]);
        w.Data = rec.DataOut;
        // Copies the smaller of the bytes transferred and the length the CDB names; the write is
        // logged in full either way.
        for (size_t i = 0; i < w.Data.size() && i < w.Length; i++)
            dev.Xram[(w.Address + i) & 0xFFFF] = w.Data[i];
        dev.Writes.push_back(w);
        return true;
    }
    default:
        // Unknown vendor subcommands succeed without touching the data buffer.
        return true;
    }
}

} // namespace accesstest
