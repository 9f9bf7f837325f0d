/*
 * Carries out the mastrel-sim commands, each a function that takes the command's arguments (the
 * simulation folder first) and an output stream, and returns an exit code. Most commands check
 * their argument count with Need, refuse a folder that holds no simulation before building a
 * SimDir (whose constructor would lay out an empty one), and then read a device through Look: an
 * unlocked copy that is never saved. Only faults takes the device with Open, and only produce
 * hands the run to the produce library. Wrong invocations raise UsageError, other refusals
 * std::runtime_error, and Subcommands() ties each command name to its usage text and function.
 */
#include "sim/tool/commands.h"

#include <cstdio>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "platform/bytes.h"
#include "platform/files.h"
#include "sim/bytes.h"
#include "sim/faults.h"
#include "sim/produce/letter_state.h"
#include "sim/produce/produce.h"
#include "sim/simdir.h"

namespace simtool {

namespace {

// Both bounds are inclusive: Need(a, 2, 3) accepts two or three arguments and raises UsageError
// otherwise.
void Need(const Args& a, size_t min, size_t max)
{
    if (a.size() < min || a.size() > max)
        throw UsageError("wrong number of arguments");
}

// Every command but create works on a simulation that is there: a folder that holds none (a
// mistyped path) is refused by name, never made into an empty one.
void NeedSimulation(const std::string& path)
{
    // This runs before any SimDir is built, because the constructor would make the layout in a
    // mistyped folder.
    const std::string problem = sim::SimulationProblem(path);
    if (!problem.empty())
        throw std::runtime_error(problem);
}

// Parses an unsigned number that must fill the whole word: decimal, or hexadecimal with a
// "0x"/"0X" prefix, or always hexadecimal when base is 16; any other base value behaves as 0.
uint64_t Number(const std::string& s, int base = 0)
{
    size_t used = 0;
    unsigned long long v = 0;
    // An empty word is refused, and so is a leading minus, which std::stoull would otherwise
    // accept and wrap into a huge value.
    bool ok = !s.empty() && s[0] != '-';
    if (ok) {
        // The prefix needs a digit after it, so "0x" alone is read as decimal, parses only the "0"
        // and is refused. The base passed to stoull is always 10 or 16, never 0, so "010" is ten,
        // not octal eight.
        bool hex = base == 16 || (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'));
        try {
            // std::stoull throws invalid_argument for no digits and out_of_range for more than 64
            // bits; both become the usage error below.
            v = std::stoull(s, &used, hex ? 16 : 10);
        } catch (const std::exception&) {
            ok = false;
        }
    }
    // Trailing characters are refused: for "12k", stoull uses 2 of 3 characters.
    if (!ok || used != s.size())
        throw UsageError("\"" + s + "\" is not a number");
    return v;
}

// Prints 16 bytes a line: the address base+off as six hex digits, the bytes as " %02X", two
// spaces, then the bytes as ASCII with '.' for anything outside 0x20..0x7E. At most 7+48+2+16+1 =
// 74 characters, so the 96-byte buffer holds a full line. With base 0xA600, the second line starts
// "00A610".
void HexDump(std::ostream& out, const uint8_t* p, size_t n, uint32_t base)
{
    char line[96];
    for (size_t off = 0; off < n; off += 16) {
        int k = std::snprintf(line, sizeof line, "%06X ", static_cast<unsigned>(base + off));
        for (size_t i = 0; i < 16; ++i)
            k += off + i < n ? std::snprintf(line + k, sizeof line - k, " %02X", p[off + i])
                             : std::snprintf(line + k, sizeof line - k, "   ");
        k += std::snprintf(line + k, sizeof line - k, "  ");
        for (size_t i = 0; i < 16 && off + i < n; ++i)
            line[k++] = (p[off + i] >= 0x20 && p[off + i] < 0x7F) ? static_cast<char>(p[off + i]) : '.';
        // Ends the string after the ASCII part, which the loop above writes without a terminator.
        line[k] = 0;
        out << line << "\n";
    }
}

// A text field of at most max bytes, ending at its first NUL; a field with no NUL gives all max
// bytes.
std::string Text(const uint8_t* p, size_t max)
{
    size_t n = strnlen(reinterpret_cast<const char*>(p), max);
    return std::string(reinterpret_cast<const char*>(p), n);
}

// One line per device: its name, its disk letter or "--", and its CD-ROM letter when it has one. A
// foreign disk shows only its sector count. Any other device shows its revision and then each of
// its 8 channels that carries flash.
int List(const Args& a, std::ostream& out)
{
    Need(a, 1, 1);
    NeedSimulation(a[0]);
    sim::SimDir dir(a[0]);
    for (const auto& name : dir.DeviceNames()) {
        auto cfg = dir.LoadConfig(name);
        auto drive = dir.DriveOfDevice(name);
        auto cd = dir.CdDriveOfDevice(name);
        out << name << "  " << (drive ? std::string(1, drive->Letter) + ":" : std::string("--")) << "  "
            << (cd ? "(CD-ROM " + std::string(1, cd->Letter) + ":)  " : "");
        if (cfg.Foreign) {
            out << "removable disk of another kind, " << cfg.ForeignSectors << " sectors\n";
            continue;
        }
        out << "KV740 revision " << cfg.RevisionText() << "\n";
        for (int c = 0; c < 8; ++c) {
            const auto& ch = cfg.Channels[c];
            if (!ch.Present)
                continue;
            out << "    channel " << c << ": ";
            // An aliased channel shares the chip of another channel, so only that reference is
            // printed; the chip's details appear under its own channel.
            if (ch.AliasOf >= 0) {
                out << "the chip of channel " << ch.AliasOf << "\n";
                continue;
            }
            // SectorsPerPage / 2 is printed as KB, so 8 sectors per page shows as "4 KB pages".
            out << ch.Part.Name << " (" << sim::HexBytes(ch.Part.Id, 6) << "), " << ch.Part.CeSizeMB << " MB, "
                << ch.Part.SectorsPerPage / 2 << " KB pages, " << ch.Part.Blocks() << " blocks, "
                << ch.FactoryBad.size() << " factory bad\n";
        }
    }
    // Drive table entries with no device, such as fixed disks added with AddDrive, are listed
    // after all devices.
    for (const auto& d : dir.Drives())
        if (d.Device.empty())
            out << "(drive " << d.Letter << ": " << sim::DriveTypeName(d.Type) << ", not simulated)\n";
    return 0;
}

// A word that names a drive letter: "E" or "E:".
bool IsLetterWord(const std::string& word)
{
    // "E", "e" and "E:" qualify; "EE", "E:x" and "1" do not. The caller uppercases the letter.
    return (word.size() == 1 || (word.size() == 2 && word[1] == ':')) &&
           std::isalpha(static_cast<unsigned char>(word[0]));
}

// The refusal of a device name the simulation does not hold, with the names it holds.
std::runtime_error NoDevice(const sim::SimDir& dir, const std::string& name, const std::string& note = "")
{
    // Builds the refusal, for example "no device dev3 in work/sim (its devices: dev1, dev2)". A
    // note goes inside the parentheses, before the list.
    std::string names;
    for (const std::string& n : dir.DeviceNames())
        names += (names.empty() ? "" : ", ") + n;
    return std::runtime_error("no device " + name + " in " + dir.Path() + " (" + note +
                              (names.empty() ? std::string("it holds none)") : "its devices: " + names + ")"));
}

// The refusal of a word that names no device, where a command takes a device's name: a drive
// letter is answered with the device plugged in there, and every refusal lists the names.
std::runtime_error NoDeviceForLetter(const sim::SimDir& dir, const std::string& word)
{
    // A letter word is looked up in the drive table, so the refusal can say which device is
    // plugged in under that letter. A fixed disk or a free letter is reported as holding no
    // device.
    if (IsLetterWord(word)) {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        auto drive = dir.DriveOf(letter);
        const std::string at = std::string(1, letter) + ":";
        const std::string held = drive && !drive->Device.empty() ? at + " is " + drive->Device + "; "
                                                                 : at + " holds no device of this simulation; ";
        return NoDevice(dir, word, "a device is named here, not a drive letter: " + held);
    }
    return NoDevice(dir, word);
}

// The device as last saved, powered on for its current plug when it has been plugged in since.
std::unique_ptr<sim::Device> Look(const sim::SimDir& dir, const std::string& name)
{
    // The name is checked first, because Snapshot has nothing to copy for a device the folder
    // lacks.
    if (!dir.HasDevice(name))
        throw NoDeviceForLetter(dir, name);
    // No lock is taken, so this works while another process holds the device. Changes made to the
    // copy, including the power-on below, are never saved.
    auto d = dir.Snapshot(name);
    auto drive = dir.DriveOfDevice(name);
    // The saved state may belong to an earlier plug. For example, saved at plug 3 while the table
    // now says plug 4: the copy is powered on for plug 4 so it shows what the device presents now.
    // An unplugged device is shown exactly as saved.
    if (drive && drive->Generation != d->PowerGeneration())
        d->PowerOn(drive->Generation);
    return d;
}

// Arguments: the folder, the device name, and optionally the letter to plug it in as.
int Plug(const Args& a, std::ostream& out)
{
    Need(a, 2, 3);
    NeedSimulation(a[0]);
    sim::SimDir dir(a[0]);
    char letter = 0;
    // A letter word is accepted with or without its colon and is uppercased. A missing letter
    // stays 0, and SimDir::Plug then picks the lowest free letter from D.
    if (a.size() == 3) {
        if (!IsLetterWord(a[2]))
            throw UsageError("a drive letter is one letter");
        letter = static_cast<char>(std::toupper(static_cast<unsigned char>(a[2][0])));
    }
    const std::string& name = a[1];
    // A letter given here where a name belongs gets the plain refusal with the device list, not
    // the letter lookup that NoDeviceForLetter does.
    if (!dir.HasDevice(name))
        throw NoDevice(dir, name);
    // A device keeps its letter while it is plugged in: another one asked for is refused.
    if (auto e = dir.DriveOfDevice(name)) {
        // For a device that is already plugged in, asking for no letter or for its own letter just
        // reports it with exit 0; only a different letter is refused.
        const std::string now = std::string(1, e->Letter) + ":";
        if (letter != 0 && letter != e->Letter)
            throw std::runtime_error(name + " is plugged in as " + now + " already; unplug it first (mastrel-sim unplug " +
                                     a[0] + " " + name + ") to plug it in as " + std::string(1, letter) + ":");
        out << name << " is plugged in as " << now << " already\n";
        return 0;
    }
    // Plug returns the letter it chose, which may differ from the one passed when that was 0.
    const char plugged = dir.Plug(name, letter);
    out << name << " plugged in as " << plugged << ":\n";
    return 0;
}

// Accepts a device name or a drive letter. A word in letter form is always taken as a letter, even
// if a device has that name.
int Unplug(const Args& a, std::ostream& out)
{
    Need(a, 2, 2);
    NeedSimulation(a[0]);
    sim::SimDir dir(a[0]);
    const std::string& word = a[1];
    // The fixed-disk check comes before Unplug, so a machine drive is refused with its type rather
    // than reported as holding no device.
    if (IsLetterWord(word)) {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        // A drive of the machine (the fixed disk) is no device of the simulation: it stays.
        if (auto e = dir.DriveOf(letter); e && e->Device.empty())
            throw std::runtime_error(std::string(1, letter) + ": is a " + sim::DriveTypeName(e->Type) +
                                     " drive of the machine, no device of this simulation: nothing unplugged");
        // Said as produce says what the letter holds: a device unplugged there before, or the
        // letters the simulation's devices have.
        if (!dir.Unplug(letter))
            throw std::runtime_error(produce::WhyNoDevice(dir.Path(), letter) + ": nothing unplugged");
    } else {
        // The existence check comes first, so an unknown name lists the devices instead of saying
        // "not plugged in".
        if (!dir.HasDevice(word))
            throw NoDevice(dir, word);
        // UnplugDevice returns false for a device that has no drive entry.
        if (!dir.UnplugDevice(word))
            throw std::runtime_error(word + " is not plugged in: nothing unplugged (mastrel-sim plug " + a[0] + " " +
                                     word + " plugs it in)");
    }
    // Echoes the word as given, so "e:" prints "e: unplugged".
    out << word << " unplugged\n";
    return 0;
}

// Shows one flash page of the device copy from Look. The channel and page may be decimal or
// 0x-prefixed.
int Page(const Args& a, std::ostream& out)
{
    Need(a, 4, 4);
    NeedSimulation(a[0]);
    sim::SimDir dir(a[0]);
    auto d = Look(dir, a[1]);
    int channel = static_cast<int>(Number(a[2]));
    uint32_t page = static_cast<uint32_t>(Number(a[3]));
    // An empty result means the channel carries no flash.
    auto bytes = d->ReadPage(channel, page);
    if (bytes.empty())
        throw std::runtime_error("channel " + std::to_string(channel) + " of " + a[1] +
                                 " carries no flash (mastrel-sim list " + a[0] + " shows the channels that do)");
    // The last 512 bytes of a page are its header sector and the rest is data: a 4608-byte page
    // gives 4096 data bytes.
    const size_t data = bytes.size() - 512;
    // A page that was never programmed is marked "(erased)".
    out << "page " << page << " of channel " << channel << (d->IsProgrammed(channel, page) ? "" : " (erased)")
        << ": data\n";
    // Both dumps number their offsets from 0 within the data part and within the header part.
    HexDump(out, bytes.data(), data, 0);
    out << "header\n";
    HexDump(out, bytes.data() + data, 512, 0);
    return 0;
}

// The address is always read as hexadecimal ("A600" or "0xA600"). The length may be decimal or
// 0x-prefixed and defaults to 256.
int Ram(const Args& a, std::ostream& out)
{
    Need(a, 3, 4);
    NeedSimulation(a[0]);
    sim::SimDir dir(a[0]);
    auto d = Look(dir, a[1]);
    uint64_t address = Number(a[2], 16);
    uint64_t length = a.size() == 4 ? Number(a[3]) : 256;
    // The range must end by 0x10000: FF00 with length 256 passes, FF01 with length 256 is refused,
    // and a length of 0 is refused.
    if (address > 0xFFFF || length == 0 || address + length > 0x10000)
        throw UsageError("the range must lie within 0000..FFFF");
    // The check above keeps both narrowing casts lossless.
    auto bytes = d->ReadRam(static_cast<uint16_t>(address), static_cast<size_t>(length));
    HexDump(out, bytes.data(), bytes.size(), static_cast<uint32_t>(address));
    return 0;
}

// Shows the 128 bytes at 0xA600 in RAM, then decodes them as the production record.
int Record(const Args& a, std::ostream& out)
{
    Need(a, 2, 2);
    NeedSimulation(a[0]);
    sim::SimDir dir(a[0]);
    auto d = Look(dir, a[1]);
    auto r = d->ReadRam(0xA600, 128);
    HexDump(out, r.data(), r.size(), 0xA600);
    // A record whose first two bytes are both 0xFF counts as absent.
    if (r[0] == 0xFF && r[1] == 0xFF) {
        out << "no production record\n";
        return 0;
    }
    // The two area numbers are big-endian 16-bit values at offsets 0 and 2.
    out << "first area " << platform::GetBe16(&r[0]) << ", second area " << platform::GetBe16(&r[2]) << "\n";
    // The tool version at offset 16 and the production text at offset 96 are each read up to 31
    // bytes. They are shown only when byte 16 is not 0xFF.
    if (r[16] != 0xFF)
        out << "tool version \"" << Text(&r[16], 31) << "\", produced \"" << Text(&r[96], 31) << "\"\n";
    return 0;
}

// Prints the device's description text, then its controller state, its command counters, and the
// flash in use on each channel.
int Dump(const Args& a, std::ostream& out)
{
    Need(a, 2, 2);
    NeedSimulation(a[0]);
    sim::SimDir dir(a[0]);
    auto d = Look(dir, a[1]);
    out << d->Config().ToText() << "\n# State\n";
    // The drive entry is looked up again to print the letter and plug generation; a device that is
    // not plugged in prints "no".
    auto drive = dir.DriveOfDevice(a[1]);
    out << "plugged in: " << (drive ? std::string(1, drive->Letter) + ": (plug " + std::to_string(drive->Generation) + ")" : "no")
        << "\nselected channel: " << int(d->SelectedChannel()) << "\nlast status: " << int(d->LastStatus())
        << "\ncontroller mode: " << d->ControllerMode() << "\nLED: " << d->Led().Text();
    auto id = d->AssignedFlashId();
    if (!id.empty())
        out << "\nassigned flash ID: " << sim::HexBytes(id.data(), id.size());
    auto r = d->LastRestart();
    out << "\nrestarts: " << r.Count;
    // The details of the last restart are printed only when there has been at least one restart.
    if (r.Count)
        out << " (last: flag " << int(r.Flag) << ", page " << r.Page << (r.IdPageFound ? ", ID page found)" : ", no ID page)");
    out << "\nset-up code runs: " << d->Core().SetupRuns << "\nfirmware: " << d->FirmwareSummary();
    if (!d->Crash().empty())
        out << "\nstopped answering until plugged again: " << d->Crash();
    out << "\n\n# Commands\n";
    for (const auto& [kind, c] : d->CommandCounters())
        out << kind << ": " << c.Count << " (" << c.Failed << " failed), " << c.BytesIn << " bytes in, " << c.BytesOut
            << " bytes out\n";
    out << "\n# Flash\n";
    // Channels with no chip are skipped, and so are channels whose chip is owned by another
    // channel, so a shared chip is printed once, under its owner.
    for (int c = 0; c < 8; ++c) {
        d->WithChip(c, [&](sim::Chip* chip) {
            if (!chip || d->Config().Owner(c) != c)
                return;
            out << "channel " << c << ": " << chip->ProgrammedPages() << " pages programmed in " << chip->UsedBlocks()
                << " blocks\n";
            for (const auto& line : chip->Describe())
                out << "  " << line << "\n";
        });
    }
    return 0;
}

// Prints the last N lines of the device's trace.log, 50 by default. A device with no trace file
// prints nothing and exits 0.
int Trace(const Args& a, std::ostream& out)
{
    Need(a, 2, 3);
    NeedSimulation(a[0]);
    sim::SimDir dir(a[0]);
    if (!dir.HasDevice(a[1]))
        throw NoDeviceForLetter(dir, a[1]);
    // N may be 0: each line is pushed and then erased at once, so nothing is printed.
    size_t n = a.size() == 3 ? static_cast<size_t>(Number(a[2])) : 50;
    std::string path = dir.DeviceFolder(a[1]) + "/trace.log";
    if (!FileExists(path))
        return 0;
    // Read through the programs' reader: a regular file, never waited on.
    std::istringstream in(ReadFileText(path));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
        // Keeps a sliding window of at most n lines by dropping the oldest line as each new one
        // arrives past the limit.
        if (lines.size() > n)
            lines.erase(lines.begin());
    }
    for (const auto& l : lines)
        out << l << "\n";
    return 0;
}

// Arguments: the folder, the new device's name, then options from index 2 on. A folder that holds
// no simulation is allowed here, because create is the command that makes one.
int Create(const Args& a, std::ostream& out)
{
    if (a.size() < 2)
        throw UsageError("wrong number of arguments");
    // A working directory given for its simulation: a device made there would make a second
    // simulation beside the one its programs use.
    if (const std::string problem = sim::SimulationProblem(a[0]);
        !problem.empty() && sim::SimulationProblem(a[0] + "/sim").empty())
        throw std::runtime_error(problem + "; create would make a second simulation in " + a[0]);
    // This constructor call lays out the simulation when the folder lacks it.
    sim::SimDir dir(a[0]);
    sim::FlashPart part;
    // Defaults used when no option is given: 2 channels and revision C, and 2097152 sectors for a
    // foreign disk given without a value.
    int channels = 2;
    sim::Revision rev = sim::Revision::C;
    bool foreign = false;
    uint32_t sectors = 2097152;
    std::vector<std::pair<int, uint32_t>> bad;
    for (size_t i = 2; i < a.size(); ++i) {
        // Returns the option's value and advances i past it, so the loop's ++i moves on to the
        // next option. The last option without a value is a usage error.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= a.size())
                throw UsageError(a[i] + " needs a value");
            return a[++i];
        };
        const std::string& o = a[i];
        if (o == "--rev") {
            if (!sim::ParseRevision(value(), rev))
                throw UsageError("revision A, B, C, KV738 or KV739");
        } else if (o == "--channels") {
            channels = static_cast<int>(Number(value()));
        } else if (o == "--id") {
            std::istringstream s(value());
            std::string w;
            int k = 0;
            // Six hexadecimal words such as "EC DA 10 95 00 00". Fewer than six, or a seventh word
            // left in the stream, is refused.
            while (s >> w && k < 6)
                part.Id[k++] = static_cast<uint8_t>(Number(w, 16));
            if (k != 6 || (s >> w))
                throw UsageError("a flash ID has 6 bytes");
        } else if (o == "--sectors") {
            part.SectorsPerPage = static_cast<uint8_t>(Number(value()));
        } else if (o == "--ce-mb") {
            part.CeSizeMB = static_cast<uint32_t>(Number(value()));
        } else if (o == "--cell") {
            const std::string& v = value();
            // Any word other than MLC, AGAND or SLC gives cell type 0.
            part.Cell = v == "MLC" ? 1 : v == "AGAND" ? 2 : v == "SLC" ? 3 : 0;
        } else if (o == "--bus") {
            part.BusWidth = static_cast<uint8_t>(Number(value()));
        } else if (o == "--mode") {
            part.FlashMode = static_cast<uint8_t>(Number(value()));
        } else if (o == "--timing") {
            part.TimingCode = static_cast<uint8_t>(Number(value(), 16));
        } else if (o == "--name") {
            part.Name = value();
        } else if (o == "--bad") {
            std::istringstream s(value());
            // A comma-separated list of channel:block pairs such as "0:12,1:40". The option may be
            // repeated, and each use adds to the list.
            for (std::string item; std::getline(s, item, ',');) {
                size_t colon = item.find(':');
                if (colon == std::string::npos)
                    throw UsageError("bad blocks are channel:block");
                bad.emplace_back(static_cast<int>(Number(item.substr(0, colon))),
                                 static_cast<uint32_t>(Number(item.substr(colon + 1))));
            }
        } else if (o == "--foreign") {
            // The device becomes a foreign disk of that many sectors. ForeignDisk then takes no
            // part, revision or channel count, so those options have no effect on it.
            foreign = true;
            sectors = static_cast<uint32_t>(Number(value()));
        } else {
            throw UsageError("unknown option " + o);
        }
    }
    // The channel count is checked only after all options are read, so a later --channels
    // overrides an earlier one.
    if (channels < 0 || channels > 8)
        throw UsageError("channels 0..8");
    auto cfg = foreign ? sim::DeviceConfig::ForeignDisk(a[1], sectors)
                       : sim::DeviceConfig::Standard(a[1], rev, part, channels);
    // Bad blocks are checked against the built description, so a channel must be present there.
    // With --channels 2, "3:7" is refused.
    for (auto [c, b] : bad) {
        if (c < 0 || c > 7 || !cfg.Channels[c].Present)
            throw UsageError("channel " + std::to_string(c) + " carries no flash");
        cfg.Channels[c].FactoryBad.insert(b);
    }
    // CreateDevice raises std::invalid_argument for an inconsistent description or an existing
    // name.
    dir.CreateDevice(cfg);
    out << "device " << a[1] << " made\n";
    return 0;
}

// After a rule that does not parse: where it and the arguments after it make one rule, the
// rule was given unquoted, as several arguments; "" otherwise.
std::string UnquotedRuleHint(const Args& a, size_t first)
{
    // Joins the rule with one following argument, then two, and so on; the first joined text that
    // parses gives the quoting hint. The loop starts one argument past first because the rule
    // alone already failed.
    std::string joined = a[first];
    for (size_t j = first + 1; j < a.size(); ++j) {
        joined += " " + a[j];
        try {
            sim::ParseFaultRule(joined);
        } catch (const std::invalid_argument&) {
            continue;
        }
        return "; a rule is one argument, so quote it: \"" + joined + "\"";
    }
    // With no joined text parsing, a stray --seed among the rules gets its own hint.
    if (a[first] == "--seed")
        return "; --seed N comes before the rules";
    return "";
}

// Arguments: the folder, the device, an optional "--seed N" right after the device, then one
// argument per rule. With no rules, the device's rules are cleared.
int Faults(const Args& a, std::ostream& out)
{
    if (a.size() < 2)
        throw UsageError("wrong number of arguments");
    NeedSimulation(a[0]);
    sim::SimDir dir(a[0]);
    sim::FaultSpec spec;
    size_t i = 2;
    // "--seed" given last with no value is parsed as a rule. Its parse fails, and the hint says
    // the seed comes before the rules.
    if (i + 1 < a.size() && a[i] == "--seed") {
        spec.Seed = Number(a[i + 1]);
        i += 2;
    }
    for (; i < a.size(); ++i) {
        try {
            // All rules are parsed before the device is checked or opened, so a malformed rule is
            // reported first.
            spec.Rules.push_back(sim::ParseFaultRule(a[i]));
        } catch (const std::invalid_argument& e) {
            throw UsageError(e.what() + UnquotedRuleHint(a, i));
        }
    }
    // A device by its name: a drive letter given instead is refused with the names to use.
    if (!dir.HasDevice(a[1]))
        throw NoDeviceForLetter(dir, a[1]);
    // This sets the wait for the whole process to zero, so a device held by another process raises
    // ESimBusy at once instead of waiting.
    sim::SimDir::LockWaitMs = 0;
    std::shared_ptr<sim::Device> d;
    try {
        // Unlike Look, this takes the device's lock, because the new rules must be saved with the
        // device.
        d = dir.Open(a[1]);
    } catch (const sim::ESimBusy&) {
        // Its rules are saved with it: they wait for the program that holds it.
        const std::string holder = dir.DeviceHolder(a[1]);
        throw std::runtime_error(a[1] + " is in use by another program" + (holder.empty() ? "" : ", " + holder) +
                                 ", so its fault rules cannot be changed now; try again when it has let go");
    }
    // The rules replace the device's rules, and the reset drops the only pointer. That last
    // release writes the state back and frees the lock before the report is printed.
    d->SetFaults(spec);
    d.reset();
    out << a[1] << ": " << spec.Rules.size() << " fault rule(s), seed " << spec.Seed << "\n";
    return 0;
}

// The device named by its name or by one of its drive letters ("E" or "E:").
std::string DeviceNamed(const sim::SimDir& dir, const std::string& word)
{
    // Any one-character word, or any two-character word ending in ':', counts as a letter here;
    // unlike IsLetterWord, no alphabetic test is made.
    if (word.size() == 1 || (word.size() == 2 && word[1] == ':')) {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        auto e = dir.DriveOf(letter);
        if (!e || e->Device.empty())
            throw UsageError(produce::WhyNoDevice(dir.Path(), letter));
        return e->Device;
    }
    // The refusal with the device list is raised as a usage error.
    if (!dir.HasDevice(word))
        throw UsageError(NoDevice(dir, word).what());
    return word;
}

// A dump is written outside the simulation: one inside it (or a link to one of its files)
// would write over a device's state or chips.
void NeedOutsideSimulation(const sim::SimDir& dir, const std::string& out)
{
    // Holds also catches a path reached through a symbolic link and a hard link to one of the
    // simulation's files.
    if (dir.Holds(out))
        throw UsageError(out + " lies inside the simulation folder " + dir.Path() +
                         ": the dump would write over the simulation's own files; name a file outside it");
}

// Writes the device's CD-ROM drive image from the unsaved copy to a file given by name or letter.
int DumpCd(const Args& a, std::ostream& out)
{
    Need(a, 3, 3);
    NeedSimulation(a[0]);
    sim::SimDir dir(a[0]);
    const std::string name = DeviceNamed(dir, a[1]);
    // The output path is refused before the device is read.
    NeedOutsideSimulation(dir, a[2]);
    auto d = Look(dir, name);
    std::string why;
    // DumpCd returns false and fills why when there is no image to write.
    if (!d->DumpCd(a[2], why))
        throw std::runtime_error(name + ": " + why);
    out << name << ": CD-ROM image written to " << a[2] << "\n";
    return 0;
}

// The whole disk, or with --partition the volume of its first partition alone.
int DumpDisk(const Args& a, std::ostream& out)
{
    // A fourth argument is accepted only when it is "--partition".
    Need(a, 3, 4);
    const bool partition = a.size() == 4;
    if (partition && a[3] != "--partition")
        throw UsageError("unknown option " + a[3]);
    NeedSimulation(a[0]);
    sim::SimDir dir(a[0]);
    const std::string name = DeviceNamed(dir, a[1]);
    NeedOutsideSimulation(dir, a[2]);
    auto d = Look(dir, name);
    std::string why;
    // DumpDisk receives the partition flag and returns false with why when it cannot write.
    if (!d->DumpDisk(a[2], why, partition))
        throw std::runtime_error(name + ": " + why);
    out << name << ": " << (partition ? "FAT volume" : "disk") << " written to " << a[2] << "\n";
    return 0;
}

// The serial number a produced device presents, as produce's "serial:" line gave it.
int Serial(const Args& a, std::ostream& out)
{
    // Shows the serial number the device copy presents; the device is given by name or letter.
    Need(a, 2, 2);
    NeedSimulation(a[0]);
    sim::SimDir dir(a[0]);
    const std::string name = DeviceNamed(dir, a[1]);
    auto d = Look(dir, name);
    std::string why;
    // An empty result comes with why explaining the absence.
    const std::optional<std::string> serial = d->SerialNumber(why);
    if (!serial) {
        // How to give it one, where it is plugged in: a format through produce.
        const auto drive = dir.DriveOfDevice(name);
        const std::string how = drive ? " (mastrel-sim produce " + a[0] + " " + std::string(1, drive->Letter) +
                                            " WORKDIR --mode 4: a High Level Format)"
                                      : "";
        throw std::runtime_error(name + " presents no serial number of the station: " + why + how + ".");
    }
    out << "serial: " << *serial << "\n";
    return 0;
}

// Arguments: the folder, a bare drive letter and the working directory, then options. The letter
// is checked before anything on disk.
int Produce(const Args& a, std::ostream& out)
{
    if (a.size() < 3)
        throw UsageError("wrong number of arguments");
    produce::Options o;
    o.SimDir = a[0];
    // "E:" is refused with a hint to give "E", because produce takes the letter alone.
    if (a[1].size() == 2 && a[1][1] == ':' && std::isalpha(static_cast<unsigned char>(a[1][0])))
        throw UsageError("\"" + a[1] + "\" is not a drive letter: give the letter alone, " + a[1].substr(0, 1));
    if (a[1].size() != 1 || !std::isalpha(static_cast<unsigned char>(a[1][0])))
        throw UsageError("\"" + a[1] + "\" is not a drive letter (one letter: E for the drive E:)");
    o.Letter = static_cast<char>(std::toupper(static_cast<unsigned char>(a[1][0])));
    o.WorkDir = a[2];
    for (size_t i = 3; i < a.size(); ++i) {
        const std::string& opt = a[i];
        // Takes an unbounded number, used for --stop-at-jump.
        auto value = [&]() -> uint64_t {
            if (i + 1 >= a.size())
                throw UsageError(opt + " needs a value");
            return Number(a[++i]);
        };
        // A setting the run can carry out: out of its range, or no number, is a usage error
        // that names the option.
        auto setting = [&](int max) {
            if (i + 1 >= a.size())
                throw UsageError(opt + " needs a value");
            const std::string& text = a[++i];
            uint64_t v = 0;
            bool ok = true;
            try {
                v = Number(text);
            } catch (const UsageError&) {
                ok = false;
            }
            if (!ok || v > static_cast<uint64_t>(max))
                throw UsageError(opt + " takes 0 to " + std::to_string(max) + ", not \"" + text + "\"");
            return static_cast<int>(v);
        };
        // The ranges of the options dialog: six modes, six test levels, three scan speeds,
        // four plane choices.
        if (opt == "--mode")
            o.Mode = setting(5);
        else if (opt == "--level")
            o.Level = setting(5);
        else if (opt == "--speed")
            o.Speed = setting(2);
        else if (opt == "--plane")
            o.Plane = setting(3);
        else if (opt == "--keep-tables")
            o.KeepTables = setting(1);
        else if (opt == "--no-pauses")
            o.NoPauses = true;
        else if (opt == "--stop-at-jump")
            o.StopAtJump = static_cast<uint32_t>(value());
        else
            throw UsageError("unknown option " + opt);
    }
    // The working directory given first and its simulation last: said with the order to use.
    if (!sim::SimulationProblem(o.SimDir).empty() && sim::SimulationProblem(o.WorkDir).empty())
        throw std::runtime_error(o.SimDir + " holds no simulation, and " + o.WorkDir +
                                 ", given as WORKDIR, is one: the simulation comes first and the working directory "
                                 "last (mastrel-sim produce " + o.WorkDir + " " + std::string(1, o.Letter) + " " +
                                 o.SimDir + ")");
    // Runs after the check for swapped arguments, so a swap gets the message with the right order
    // instead of the plain refusal.
    NeedSimulation(o.SimDir);
    // The run gets an absolute simulation path, so that path no longer depends on the current
    // working directory.
    std::string simDir = std::filesystem::absolute(o.SimDir).string();
    o.SimDir = simDir;
    produce::Result r;
    try {
        // Run writes progress to out. A refusal raised as EProduce skips the result and exits 1.
        r = produce::Run(o, out);
    } catch (const produce::EProduce& e) {
        // A refusal is an error, for a script's error log: standard error. Only the progress
        // and the result go to standard output.
        out.flush();
        // The refusal goes to standard error after out is flushed, so a shared terminal shows the
        // progress before the error.
        std::cerr << "mastrel-sim produce: " << e.what() << "\n";
        return 1;
    }
    produce::PrintResult(r, out);
    // Exit 0 for a passed run and 3 for a failed one; the help text gives 2 for usage errors.
    return r.Passed ? 0 : 3;
}

// The extra help of the produce entry in Subcommands(): the options' values, the standard output
// lines and the exit codes.
const char kProduceHelp[] =
    "The settings are the working directory's option.cfg (the defaults where there is none); the options\n"
    "change one run's, as OPTION's lists do:\n"
    "  --mode         Flash Test & Format: 0 Erase, 1 Scan, 2 Scan(Fast), 3 Low Level Format,\n"
    "                 4 High Level Format, 5 High Level Format (Fast)\n"
    "  --level        the test level of Scan and Low Level Format: 0 \"Level 1\" .. 5 \"Level 6\";\n"
    "                 for Scan(Fast) 0 \"Level1\", 1 \"Random\"\n"
    "  --speed        the scan speed: 0 Very Fast, 1 Fast, 2 Normal\n"
    "  --plane        the plane test: 0 Normal, 1 Auto Detect, 2 Plane0, 3 Plane1\n"
    "  --keep-tables  Reserve Bad Block Table: 1 the run looks for the tables an earlier run left\n"
    "  --no-pauses    the station's fixed pauses take no time (a simulated device needs none)\n"
    "  --stop-at-jump presses the port's Stop button when the device has taken N jumps since START\n"
    "Standard output: the device's identity, \"progress N\" per report, then \"passed: yes|no\",\n"
    "\"error: 0xNN\" (0xFF: none), \"text: \" and the port's result text, \"bad blocks: N\" (in blocks of\n"
    "128 pages), \"disk size: N MB\" where the run passed and sized a disk, and \"serial: \" with the\n"
    "number the device got (only a format writes it to the device).\n"
    "Exit codes: 0 the run passed; 3 it failed; 1 it was refused before the run started, nothing\n"
    "written to the device (said on standard error: a station on the simulation, a damaged\n"
    "option.cfg, no device at the letter, ...); 2 a usage error.\n";

} // namespace

const std::vector<Subcommand>& Subcommands()
{
    // Built once, on the first call. Each entry gives the name, the arguments after the folder, a
    // one-line description and the function; faults and produce also carry extra help text.
    static const std::vector<Subcommand> list = {
        {"list", "", "the devices, their letters, revisions and flash", List},
        {"plug", "DEVICE [LETTER]", "plugs a device in (the lowest free letter from D)", Plug},
        {"unplug", "DEVICE|LETTER", "unplugs a device", Unplug},
        {"page", "DEVICE CHANNEL PAGE", "shows a page: its data sectors and its header sector", Page},
        {"ram", "DEVICE ADDRESS [LENGTH]", "shows external RAM (address in hexadecimal, 256 bytes)", Ram},
        {"record", "DEVICE", "shows the 128 bytes at 0xA600: the production record", Record},
        {"dump", "DEVICE", "shows the description, the controller state, the counters and the flash in use", Dump},
        {"trace", "DEVICE [N]", "shows the last N commands (50)", Trace},
        {"create", "NAME [--rev R] [--channels N] [--id \"EC DA 10 95 00 00\"] [--sectors 4|8|16] [--ce-mb M]"
                   " [--cell MLC|AGAND|SLC] [--bus 8|16] [--mode 6|9] [--timing 21|32|42] [--name TEXT]"
                   " [--bad CH:BLOCK,...] [--foreign SECTORS]",
         "makes a device", Create},
        {"faults", "DEVICE [--seed N] [RULE...]", "sets the device's fault rules (none: clears them)", Faults,
         sim::FaultRuleHelp()},
        {"dump-disk", "DEVICE|LETTER OUT [--partition]",
         "writes the produced disk, as the device's firmware reads it, to a sparse file of its full size;"
         " with --partition the FAT volume of its first partition alone (for fsck.fat and mtools)",
         DumpDisk},
        {"serial", "DEVICE|LETTER",
         "shows the serial number a produced device presents (the number its run's \"serial:\" line gave)",
         Serial},
        {"dump-cd", "DEVICE|LETTER OUT", "writes the device's CD-ROM drive image to a sparse file of its full size",
         DumpCd},
        {"produce", "LETTER WORKDIR [--mode 0..5] [--level 0..5] [--speed 0..2] [--plane 0..3] [--keep-tables 0|1]"
                    " [--no-pauses] [--stop-at-jump N]",
         "runs one port's production on the device plugged in as LETTER with the working directory's"
         " settings and files; prints the progress and the result with the port's result text and the serial"
         " number the device got (exit 3: the run failed); a refusal goes to standard error (exit 1)",
         Produce, kProduceHelp},
    };
    // The reference stays valid for the life of the program, because the list is a function-local
    // static.
    return list;
}

} // namespace simtool
