/*
 * Reads and writes the device.conf text and builds device configurations from it or from two
 * presets, one for the controller and one for a foreign disk. FromText splits the text into a top
 * section, [channel n] sections and a [faults] section of key = value lines, and wraps each error
 * with its line number. It ends by running Problem, which returns the first inconsistency it
 * finds. ToText writes the same keys back, leaving out values that equal their defaults. ChipInfo
 * and InquiryData render the fixed-size byte answers the device returns to the host.
 */
#include "sim/config.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "sim/bytes.h"

namespace sim {

namespace {

// Strips spaces, tabs and carriage returns, so files with CRLF line ends parse the same; a blank
// line becomes empty.
std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return {};
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

std::vector<std::string> Words(const std::string& s)
{
    std::istringstream in(s);
    std::vector<std::string> w;
    for (std::string t; in >> t;)
        w.push_back(t);
    return w;
}

// Base 0 means decimal, or hex after 0x: "010" gives 10 and "0x10" gives 16. A leading '-' is
// refused before stoull can wrap it, and the whole word must be used, so "12k" throws. A bare "0x"
// is parsed as decimal, stops after the "0", and throws.
uint64_t ParseNumber(const std::string& word, int base = 0)
{
    size_t used = 0;
    unsigned long long v = 0;
    bool ok = !word.empty() && word[0] != '-';
    if (ok && base == 0) {
        // Decimal, or hexadecimal after "0x"; a leading zero does not mean octal.
        bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
        base = hex ? 16 : 10;
    }
    if (ok) {
        try {
            v = std::stoull(word, &used, base);
        } catch (const std::exception&) {
            ok = false;
        }
    }
    if (!ok || used != word.size())
        throw std::invalid_argument("\"" + word + "\" is not a number");
    return v;
}

// Every word is read in base 16, where stoull also takes a 0x prefix, so "1F 0x20" gives {0x1F,
// 0x20}. Empty text gives an empty vector.
std::vector<uint8_t> ParseHexBytes(const std::string& text)
{
    std::vector<uint8_t> out;
    for (const std::string& w : Words(text)) {
        uint64_t v = ParseNumber(w, 16);
        if (v > 0xFF)
            throw std::invalid_argument("\"" + w + "\" is not a byte");
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// Codes 1 to 3 match the cell names FromText accepts; any other code prints "?", which FromText
// would not read back.
const char* CellName(uint8_t cell)
{
    switch (cell) {
    case 1: return "MLC";
    case 2: return "AGAND";
    case 3: return "SLC";
    default: return "?";
    }
}

} // namespace

// Matching is exact and case-sensitive, and rev is left untouched when the word is unknown.
bool ParseRevision(const std::string& word, Revision& rev)
{
    if (word == "A") rev = Revision::A;
    else if (word == "B") rev = Revision::B;
    else if (word == "C") rev = Revision::C;
    else if (word == "KV738") rev = Revision::KV738;
    else if (word == "KV739") rev = Revision::KV739;
    else return false;
    return true;
}

// Gives the first `channels` channels the same part, at most 8; a count of zero or less leaves
// every channel absent.
DeviceConfig DeviceConfig::Standard(const std::string& name, Revision rev, const FlashPart& part,
                                    int channels)
{
    DeviceConfig c;
    c.Name = name;
    c.Rev = rev;
    for (int i = 0; i < channels && i < 8; ++i) {
        c.Channels[i].Present = true;
        c.Channels[i].Part = part;
    }
    return c;
}

DeviceConfig DeviceConfig::ForeignDisk(const std::string& name, uint32_t sectors)
{
    DeviceConfig c;
    c.Name = name;
    c.Foreign = true;
    c.InquiryVendor = "GENERIC";
    c.InquiryProduct = "USB FLASH DISK";
    c.InquiryRevision = "1.00";
    c.ForeignSectors = sectors;
    c.Usb = ForeignUsbIdentity;
    return c;
}

// The identity text is padded with spaces or cut to 13 bytes. IdentityText "ABC" gives "ABC", ten
// spaces, then " V1.2" and the letter. KV738 gives V1.0 with a zero letter byte, and Other takes
// all three characters from Major, Minor and Letter.
std::array<uint8_t, 32> DeviceConfig::ChipInfo() const
{
    // "TAVO PENDRIVE V1.2C": the identity text, " V", major digit at 15, "." at 16, minor
    // digit at 17, the revision letter at 18, then zeros.
    std::array<uint8_t, 32> a{};
    std::memset(a.data(), ' ', 13);
    std::memcpy(a.data(), IdentityText.data(), IdentityText.size() < 13 ? IdentityText.size() : 13);
    char major = '1', minor = '2', letter = 0;
    switch (Rev) {
    case Revision::A: letter = 'A'; break;
    case Revision::B: letter = 'B'; break;
    case Revision::C: letter = 'C'; break;
    case Revision::KV738: minor = '0'; break;
    case Revision::KV739: minor = '1'; break;
    case Revision::Other: major = Major; minor = Minor; letter = Letter; break;
    }
    a[13] = ' ';
    a[14] = 'V';
    a[15] = static_cast<uint8_t>(major);
    a[16] = '.';
    a[17] = static_cast<uint8_t>(minor);
    a[18] = static_cast<uint8_t>(letter);
    return a;
}

std::array<uint8_t, 36> DeviceConfig::InquiryData() const
{
    std::array<uint8_t, 36> a{};
    // Standard INQUIRY header: byte 1 bit 7 marks removable media, and additional length 0x1F
    // makes the answer 36 bytes.
    const uint8_t head[8] = {0x00, 0x80, 0x02, 0x02, 0x1F, 0x00, 0x00, 0x00};
    std::memcpy(a.data(), head, 8);
    // Each text field is padded with spaces and cut to its width, e.g. a 10-character vendor name
    // keeps only 8 characters.
    auto put = [&](size_t off, size_t width, const std::string& s) {
        std::memset(&a[off], ' ', width);
        std::memcpy(&a[off], s.data(), s.size() < width ? s.size() : width);
    };
    put(8, 8, InquiryVendor);
    put(16, 16, InquiryProduct);
    put(32, 4, InquiryRevision);
    return a;
}

// Resolves an alias one level deep. A channel outside 0 to 7 gives -1, and an alias outside that
// range counts as no alias.
int DeviceConfig::Owner(int channel) const
{
    if (channel < 0 || channel > 7)
        return -1;
    int a = Channels[channel].AliasOf;
    return (a >= 0 && a <= 7) ? a : channel;
}

// The Other form, "digits M N [L]", is the syntax FromText's revision key accepts, so a written
// file reads back the same.
std::string DeviceConfig::RevisionText() const
{
    if (Foreign)
        return "foreign disk";
    switch (Rev) {
    case Revision::A: return "A";
    case Revision::B: return "B";
    case Revision::C: return "C";
    case Revision::KV738: return "KV738";
    case Revision::KV739: return "KV739";
    case Revision::Other: break;
    }
    std::string s = "digits ";
    s += Major;
    s += ' ';
    s += Minor;
    if (Letter) {
        s += ' ';
        s += Letter;
    }
    return s;
}

// Returns the first problem found, or empty. An alias must name a different, present channel that
// has its own chip, so alias chains are rejected. A RAM patch may end exactly at 0x10000: address
// 0xFFFF with 1 byte passes, with 2 bytes it fails.
std::string DeviceConfig::Problem() const
{
    if (Name.empty() || Name.find_first_of("/\\ \t") != std::string::npos || Name[0] == '.')
        return "the device name must be a plain word";
    for (int c = 0; c < 8; ++c) {
        const ChannelConfig& ch = Channels[c];
        if (!ch.Present)
            continue;
        if (ch.AliasOf >= 0) {
            if (ch.AliasOf > 7 || ch.AliasOf == c || !Channels[ch.AliasOf].Present ||
                Channels[ch.AliasOf].AliasOf >= 0)
                return "channel " + std::to_string(c) + " aliases a channel without its own chip";
            continue;
        }
        std::string p = ch.Part.Problem();
        if (!p.empty())
            return "channel " + std::to_string(c) + ": " + p;
        for (uint32_t b : ch.FactoryBad)
            if (b >= ch.Part.Blocks())
                return "channel " + std::to_string(c) + ": bad block " + std::to_string(b) + " beyond the chip";
    }
    for (const RamPatch& r : RamInit)
        if (r.Address + r.Bytes.size() > 0x10000)
            return "initial RAM bytes beyond 0xFFFF";
    return {};
}

// The usb line is written only when the IDs differ from the default for the kind, the same default
// FromText applies when the key is absent. Aliased channels write only their alias, and [faults]
// appears only with a seed or rules.
std::string DeviceConfig::ToText() const
{
    std::ostringstream s;
    s << "# Simulated device " << Name << "\n";
    s << "kind = " << (Foreign ? "foreign" : "controller") << "\n";
    if (Foreign) {
        s << "sectors = " << ForeignSectors << "\n";
    } else {
        s << "revision = " << RevisionText() << "\n";
        s << "identity = " << IdentityText << "\n";
    }
    s << "inquiry = " << InquiryVendor << "|" << InquiryProduct << "|" << InquiryRevision << "\n";
    if (!(Usb == (Foreign ? ForeignUsbIdentity : ControllerUsbIdentity))) {
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04X %04X", Usb.Vendor, Usb.Product);
        s << "usb = " << ids << "\n";
    }
    for (const RamPatch& r : RamInit) {
        char addr[8];
        std::snprintf(addr, sizeof addr, "%04X", r.Address);
        s << "ram " << addr << " = " << HexBytes(r.Bytes.data(), r.Bytes.size()) << "\n";
    }
    for (int c = 0; c < 8; ++c) {
        const ChannelConfig& ch = Channels[c];
        if (!ch.Present)
            continue;
        s << "\n[channel " << c << "]\n";
        if (ch.AliasOf >= 0) {
            s << "alias = " << ch.AliasOf << "\n";
            continue;
        }
        s << "id = " << HexBytes(ch.Part.Id, 6) << "\n";
        s << "sectors-per-page = " << int(ch.Part.SectorsPerPage) << "\n";
        s << "ce-mb = " << ch.Part.CeSizeMB << "\n";
        s << "cell = " << CellName(ch.Part.Cell) << "\n";
        s << "bus = " << int(ch.Part.BusWidth) << "\n";
        s << "mode = " << int(ch.Part.FlashMode) << "\n";
        char timing[8];
        std::snprintf(timing, sizeof timing, "0x%02X", ch.Part.TimingCode);
        s << "timing = " << timing << "\n";
        s << "name = " << ch.Part.Name << "\n";
        if (ch.Part.PagesOverride)
            s << "pages = " << ch.Part.PagesOverride << "\n";
        if (!ch.FactoryBad.empty()) {
            s << "bad =";
            for (uint32_t b : ch.FactoryBad)
                s << " " << b;
            s << "\n";
        }
    }
    if (Faults.Seed || !Faults.Rules.empty()) {
        s << "\n[faults]\n";
        s << "seed = " << Faults.Seed << "\n";
        for (const FaultRule& r : Faults.Rules)
            s << "rule = " << r.Text() << "\n";
    }
    return s.str();
}

// Channels are reset, so only channels that have a section exist; a repeated [channel n] header
// starts that channel over from its defaults.
DeviceConfig DeviceConfig::FromText(const std::string& name, const std::string& text)
{
    DeviceConfig c;
    c.Name = name;
    c.Channels = {};
    enum class Section { Top, Channel, Faults } section = Section::Top;
    int channel = -1;
    bool usbGiven = false;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        try {
            // Everything from the first '#' on is dropped, including a '#' inside a value such as
            // the identity text.
            std::string line = Trim(raw.substr(0, raw.find('#')));
            if (line.empty())
                continue;
            if (line.front() == '[') {
                if (line.back() != ']')
                    throw std::invalid_argument("unclosed section");
                auto w = Words(line.substr(1, line.size() - 2));
                if (w.size() == 2 && w[0] == "channel") {
                    uint64_t ch = ParseNumber(w[1]);
                    if (ch > 7)
                        throw std::invalid_argument("channel above 7");
                    channel = static_cast<int>(ch);
                    c.Channels[channel] = ChannelConfig{};
                    c.Channels[channel].Present = true;
                    section = Section::Channel;
                } else if (w.size() == 1 && w[0] == "faults") {
                    section = Section::Faults;
                } else {
                    throw std::invalid_argument("unknown section");
                }
                continue;
            }
            size_t eq = line.find('=');
            if (eq == std::string::npos)
                throw std::invalid_argument("expected \"key = value\"");
            std::string key = Trim(line.substr(0, eq));
            std::string value = Trim(line.substr(eq + 1));
            if (section == Section::Top) {
                if (key == "kind") {
                    if (value == "controller") c.Foreign = false;
                    else if (value == "foreign") c.Foreign = true;
                    else throw std::invalid_argument("kind must be controller or foreign");
                } else if (key == "revision") {
                    auto w = Words(value);
                    // This branch is empty on purpose: ParseRevision has already stored the
                    // revision.
                    if (w.size() == 1 && ParseRevision(w[0], c.Rev)) {
                    } else if ((w.size() == 3 || w.size() == 4) && w[0] == "digits" && w[1].size() == 1 &&
                               w[2].size() == 1 && (w.size() == 3 || w[3].size() == 1)) {
                        c.Rev = Revision::Other;
                        c.Major = w[1][0];
                        c.Minor = w[2][0];
                        c.Letter = w.size() == 4 ? w[3][0] : 0;
                    } else {
                        throw std::invalid_argument("unknown revision");
                    }
                } else if (key == "identity") {
                    c.IdentityText = value;
                } else if (key == "inquiry") {
                    // Splitting at the first and last '|' lets a product name contain '|' itself,
                    // while a value with only one '|' is refused.
                    size_t a = value.find('|'), b = value.rfind('|');
                    if (a == std::string::npos || a == b)
                        throw std::invalid_argument("inquiry must be vendor|product|revision");
                    c.InquiryVendor = value.substr(0, a);
                    c.InquiryProduct = value.substr(a + 1, b - a - 1);
                    c.InquiryRevision = value.substr(b + 1);
                } else if (key == "usb") {
                    auto w = Words(value);
                    if (w.size() != 2)
                        throw std::invalid_argument("usb must be the vendor and product IDs");
                    const uint64_t vendor = ParseNumber(w[0], 16), product = ParseNumber(w[1], 16);
                    if (vendor > 0xFFFF || product > 0xFFFF)
                        throw std::invalid_argument("a USB ID has 4 hexadecimal digits");
                    c.Usb.Vendor = static_cast<uint16_t>(vendor);
                    c.Usb.Product = static_cast<uint16_t>(product);
                    usbGiven = true;
                } else if (key == "sectors") {
                    uint64_t v = ParseNumber(value);
                    if (v == 0 || v > 0xFFFFFFFFull)
                        throw std::invalid_argument("sectors out of range");
                    c.ForeignSectors = static_cast<uint32_t>(v);
                } else if (key.rfind("ram ", 0) == 0) {
                    uint64_t addr = ParseNumber(Trim(key.substr(4)), 16);
                    RamPatch r;
                    if (addr > 0xFFFF)
                        throw std::invalid_argument("RAM address above 0xFFFF");
                    r.Address = static_cast<uint16_t>(addr);
                    r.Bytes = ParseHexBytes(value);
                    c.RamInit.push_back(std::move(r));
                } else {
                    throw std::invalid_argument("unknown key \"" + key + "\"");
                }
            } else if (section == Section::Channel) {
                // channel is valid here because the Channel section is entered only through a
                // [channel n] header.
                ChannelConfig& ch = c.Channels[channel];
                if (key == "id") {
                    auto bytes = ParseHexBytes(value);
                    if (bytes.size() != 6)
                        throw std::invalid_argument("a flash ID has 6 bytes");
                    std::memcpy(ch.Part.Id, bytes.data(), 6);
                } else if (key == "sectors-per-page") {
                    // These fields are stored after a cast, without range checks of their own; the
                    // whole Part is checked afterwards by Problem through ch.Part.Problem().
                    ch.Part.SectorsPerPage = static_cast<uint8_t>(ParseNumber(value));
                } else if (key == "ce-mb") {
                    ch.Part.CeSizeMB = static_cast<uint32_t>(ParseNumber(value));
                } else if (key == "cell") {
                    if (value == "MLC") ch.Part.Cell = 1;
                    else if (value == "AGAND") ch.Part.Cell = 2;
                    else if (value == "SLC") ch.Part.Cell = 3;
                    else throw std::invalid_argument("cell must be MLC, AGAND or SLC");
                } else if (key == "bus") {
                    uint64_t v = ParseNumber(value);
                    if (v != 8 && v != 16)
                        throw std::invalid_argument("bus must be 8 or 16");
                    ch.Part.BusWidth = static_cast<uint8_t>(v);
                } else if (key == "mode") {
                    uint64_t v = ParseNumber(value);
                    if (v > 0xFF)
                        throw std::invalid_argument("mode is one byte");
                    ch.Part.FlashMode = static_cast<uint8_t>(v);
                } else if (key == "timing") {
                    uint64_t v = ParseNumber(value);
                    if (v > 0xFF)
                        throw std::invalid_argument("timing code is one byte");
                    ch.Part.TimingCode = static_cast<uint8_t>(v);
                } else if (key == "name") {
                    ch.Part.Name = value;
                } else if (key == "pages") {
                    ch.Part.PagesOverride = static_cast<uint32_t>(ParseNumber(value));
                } else if (key == "bad") {
                    // Bad block lists add up across repeated lines, and duplicates collapse in the
                    // set.
                    for (const std::string& w : Words(value))
                        ch.FactoryBad.insert(static_cast<uint32_t>(ParseNumber(w)));
                } else if (key == "alias") {
                    uint64_t a = ParseNumber(value);
                    if (a > 7)
                        throw std::invalid_argument("alias above channel 7");
                    ch.AliasOf = static_cast<int>(a);
                } else {
                    throw std::invalid_argument("unknown key \"" + key + "\"");
                }
            } else {
                if (key == "seed")
                    c.Faults.Seed = ParseNumber(value);
                else if (key == "rule")
                    c.Faults.Rules.push_back(ParseFaultRule(value));
                else
                    throw std::invalid_argument("unknown key \"" + key + "\"");
            }
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument("device.conf of " + name + ", line " + std::to_string(lineNo) +
                                        ": " + e.what());
        }
    }
    // A foreign disk without a usb key takes the foreign identity, even when kind = foreign
    // appears after other keys.
    if (c.Foreign && !usbGiven)
        c.Usb = ForeignUsbIdentity;
    // Cross-field checks run only once the whole text is read, so a channel may name its alias
    // before the target's section appears.
    std::string problem = c.Problem();
    if (!problem.empty())
        throw std::invalid_argument("device.conf of " + name + ": " + problem);
    return c;
}

} // namespace sim
