#include "kit/layout.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include "console/station/station_lock.h"
#include "kit/des_rows.h"
#include "kit/icons.h"
#include "kit/names.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "sim/image.h"
#include "sim/simdir.h"

namespace kit {

namespace {

// Makes the folder and any parents it lacks; says why not: something that is no folder in
// the way (the name itself or one on its way), or the system's reason.
void MakeDir(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (!ec && std::filesystem::is_directory(path, ec))
        return;
    std::filesystem::path way;
    for (const auto& part : std::filesystem::path(path)) {
        way /= part;
        std::error_code look;
        const auto status = std::filesystem::status(way, look);
        if (std::filesystem::exists(status) && !std::filesystem::is_directory(status))
            throw std::runtime_error("cannot make the folder " + path + ": " +
                                     (way == std::filesystem::path(path) ? "a file of that name is in the way"
                                                                         : "the file " + way.string() + " is in the way"));
    }
    throw std::runtime_error("cannot make the folder " + path + (ec ? ": " + ec.message() : std::string()));
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Puts the kit's files into a working directory, writing only those that are missing: a file
// the operator put there (the maker's image in place of a placeholder, an edited 740flash.des or
// Vendor.cfg) stays byte for byte as it is. A name counts as there in any letter case, as the
// station finds it: a file the kit wrote beside it in the exact case would be the one the
// station reads.
class Placer {
public:
    explicit Placer(std::string dir) : dir_(std::move(dir)) {}

    void Put(const std::string& relative, const std::vector<uint8_t>& bytes)
    {
        std::string path;
        try {
            path = MatchPathNoCase(dir_ + "/" + relative);
        } catch (const EAmbiguousFileName&) {
            // Two files answer to the name; the station refuses both, the kit adds no third.
            Keep(FolderOf(dir_ + "/" + relative));
            return;
        }
        std::error_code ec;
        const auto type = std::filesystem::symlink_status(path, ec).type();
        if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none) {
            Keep(FolderOf(path));
            return;
        }
        MakeDir(FolderOf(path));
        if (WriteFileIfAbsent(path, bytes.data(), bytes.size()))
            ++written_;
        else
            Keep(FolderOf(path));
    }

    void Report(std::ostream& log) const
    {
        log << "Working directory " << dir_ << ": " << written_ << (written_ == 1 ? " file" : " files") << " written";
        if (kept_ == 0) {
            log << "\n";
            return;
        }
        log << ", " << kept_ << (kept_ == 1 ? " file" : " files") << " already there kept as they were:\n";
        for (const auto& [folder, count] : keptIn_)
            log << "  " << count << " in " << folder << "\n";
        log << "The kit writes only missing files: remove one to have the kit's own written again.\n";
    }

private:
    void Keep(const std::string& folder)
    {
        ++kept_;
        ++keptIn_[folder];
    }

    std::string dir_;
    size_t written_ = 0;
    size_t kept_ = 0;
    std::map<std::string, size_t> keptIn_;
};

std::vector<uint8_t> Image(sim::ImageKind kind, uint8_t procedure, char revision, uint32_t size,
                           const std::string& name)
{
    sim::ImageHeader h;
    h.Kind = kind;
    h.Procedure = procedure;
    h.Revision = revision;
    h.Size = static_cast<uint16_t>(size);
    h.FileName = name;
    return sim::MakePlaceholderImage(h);
}

// "kv740_module_mlc_8k_2p.bin" of revision C -> "740C_MLC_8K_2P"
std::string ModuleNameText(const std::string& file, char revision)
{
    std::string classes = file.substr(std::string("kv740_module_").size());
    classes = classes.substr(0, classes.size() - 4);
    for (char& c : classes)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return std::string("740") + revision + "_" + classes;
}

// A few factory bad blocks per channel, spread over the chip and never block 0.
std::set<uint32_t> BadBlocks(uint32_t blocks, int device, int channel)
{
    std::set<uint32_t> bad;
    uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(device * 8 + channel + 1);
    const size_t want = 2 + static_cast<size_t>((device + channel) % 3);
    while (bad.size() < want && blocks > 1) {
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDull;
        x ^= x >> 29;
        bad.insert(1 + static_cast<uint32_t>(x % (blocks - 1)));
    }
    return bad;
}

} // namespace

std::vector<std::string> WorkingDirectoryFiles()
{
    std::vector<std::string> files = {"Vendor.cfg", "740flash.des"};
    for (const std::string& b : Brands())
        files.push_back(b + ".ico");
    for (char rev : {'A', 'B', 'C'})
        for (const std::string& f : TestProgramFiles(rev))
            files.push_back(LoadModuleFolder(rev) + "/" + f);
    for (char rev : {'A', 'B', 'C'}) {
        for (const std::string& f : ModuleFiles(rev))
            files.push_back(DynamicModuleFolder(rev) + "/" + f);
        for (const std::string& f : CodeBankFiles(rev))
            files.push_back(DynamicModuleFolder(rev) + "/" + f);
    }
    for (const std::string& f : LedCodeFiles())
        files.push_back(DynamicModuleFolder('C') + "/" + f);
    return files;
}

namespace {

// The description file the simulated devices take their parts from: the one the station will
// read in the working directory when it is there already, else the one the kit copies.
std::string DeviceDescriptionFile(const std::string& dir, const KitOptions& o)
{
    std::string own;
    try {
        own = MatchPathNoCase(dir + "/740flash.des");
    } catch (const EAmbiguousFileName&) {
        return o.FlashDes;
    }
    return FileExists(own) ? own : o.FlashDes;
}

// Reads a description file as the station's loader reads 740flash.des (at most 1 MB, the
// station's parser) into `bytes` and `rows`. What is wrong with it, "" when nothing: a file
// that cannot be read, or one the station would refuse at start-up, named with its line.
std::string ReadDescriptionFile(const std::string& path, std::vector<uint8_t>& bytes, std::vector<TFlashDesc>& rows)
{
    try {
        bytes = ReadBoundedFile(path, kMaxDataFileBytes);
    } catch (const EStreamError& e) {
        return e.what();
    }
    TFlashDescParse parse = TryParseFlashDescriptions(std::string(bytes.begin(), bytes.end()));
    if (parse.Error != TFlashDescParse::TError::None)
        return FlashDescProblem(parse, path) + " (the station would refuse the file)";
    rows = std::move(parse.Rows);
    return "";
}

// A part the simulated devices can take: a row the station can lay out. Without one, the
// lines the station passed over are named.
std::string NoUsablePart(const std::string& path, const std::vector<TFlashDesc>& rows, const std::string& text)
{
    if (std::any_of(rows.begin(), rows.end(), ProducibleRow))
        return "";
    std::string why = rows.empty() ? "no line of it describes a part"
                                   : "no row of a page size and chip-enable size the station lays out";
    if (const std::string passed = PassedOverLines(text); !passed.empty())
        why += "; the station passes over " + passed;
    return path + " describes no flash part a simulated device can carry (" + why + ")";
}

// Whether DIR/sim is kept: a simulation that holds devices, and no --fresh-sim.
bool KeepsSimulation(const std::string& simDir, const KitOptions& o)
{
    return !o.FreshSim && sim::SimulationProblem(simDir).empty() && !sim::SimDir(simDir).DeviceNames().empty();
}

// Holds the simulation's station lock alone, as a station does, while the kit remakes an
// existing simulation: a station or a run of mastrel-sim produce on it is never left working on
// a simulation remade under it. Raises std::runtime_error, with the holder named, while one of
// them holds it; nothing is changed then.
void HoldSimulation(platform::InstanceLock& lock, const std::string& simDir)
{
    const std::string tail = ", so the kit changes nothing";
    switch (TakeSimulationLockExclusive(lock, simDir)) {
    case platform::InstanceLock::Outcome::Taken:
        return;
    case platform::InstanceLock::Outcome::Unavailable:
        throw std::runtime_error("the simulation's station lock cannot be taken: " + lock.Why() + tail);
    case platform::InstanceLock::Outcome::Held:
        break;
    }
    throw std::runtime_error("the simulation " + simDir + " is in use: " + SimulationLockHolderText(lock.HeldBy(), simDir) +
                             tail);
}

// Empties the simulation folder for a fresh one, all but the station's lock file, which the
// kit holds meanwhile (a station started now finds it held, and the file stays the one locked).
void EmptySimulation(const std::string& simDir)
{
    const std::string keep = StationLockFile(simDir);
    for (const auto& entry : std::filesystem::directory_iterator(simDir))
        if (entry.path().string() != keep)
            std::filesystem::remove_all(entry.path());
}

// Checks every option and reads the description file to copy into `flashDes`, before anything
// is written: std::invalid_argument for an option or a description file that is wrong (a
// file that is missing, the station would refuse, or one that holds no part for the devices
// to be made), std::runtime_error for a description file already in DIR that the devices
// would be made from and that is wrong.
void CheckOptions(const std::string& dir, const KitOptions& o, std::vector<uint8_t>& flashDes)
{
    if (dir.empty())
        throw std::invalid_argument("no working directory named");
    // A simulation folder given for the working directory that holds it: laid out there, the
    // station's files and a second simulation would go in among the devices.
    if (sim::SimulationProblem(dir).empty())
        throw std::invalid_argument(dir + " is a simulation folder, not a working directory: DIR is the folder "
                                    "that holds the simulation in sim/ (give " + sim::FolderHolding(dir) + ")");
    std::error_code ec;
    if (o.FlashDes.empty() || !std::filesystem::exists(o.FlashDes, ec))
        throw std::invalid_argument("the flash description file \"" + o.FlashDes + "\" does not exist");
    if (std::filesystem::is_directory(o.FlashDes, ec))
        throw std::invalid_argument("the flash description file \"" + o.FlashDes +
                                    "\" is a folder: name the file, e.g. " +
                                    (o.FlashDes.back() == '/' ? o.FlashDes : o.FlashDes + "/") + "740flash.des");
    std::vector<TFlashDesc> given;
    if (const std::string problem = ReadDescriptionFile(o.FlashDes, flashDes, given); !problem.empty())
        throw std::invalid_argument("the flash description file " + problem);
    const std::vector<std::string> brands = Brands();
    if (std::find(brands.begin(), brands.end(), o.Brand) == brands.end())
        throw std::invalid_argument("--brand takes Tavo, DN4417 or BRELK, not \"" + o.Brand + "\"");
    if (o.Devices < 0 || o.Devices > 16)
        throw std::invalid_argument("--devices takes 0 to 16, not " + std::to_string(o.Devices));
    if (o.Channels < 1 || o.Channels > 8)
        throw std::invalid_argument("--channels takes 1 to 8, not " + std::to_string(o.Channels));

    // The description file the devices take their parts from: the given one, or the one DIR
    // holds already (kept as it is).
    const bool makesDevices = o.Sim && !KeepsSimulation(dir + "/sim", o);
    if (!makesDevices && o.PartName.empty())
        return;
    const std::string des = DeviceDescriptionFile(dir, o);
    const bool own = des != o.FlashDes;
    std::vector<TFlashDesc> rows = given;
    std::vector<uint8_t> bytes = flashDes;
    if (own) {
        if (const std::string problem = ReadDescriptionFile(des, bytes, rows); !problem.empty())
            throw std::runtime_error("the working directory's " + problem +
                                     "; the kit keeps that file: mend it, or remove it to have the kit's own written");
    }
    if (makesDevices) {
        if (const std::string problem = NoUsablePart(des, rows, std::string(bytes.begin(), bytes.end()));
            !problem.empty()) {
            if (own)
                throw std::runtime_error("the working directory's " + problem);
            throw std::invalid_argument("the flash description file " + problem);
        }
    }
    std::string why;
    if (!o.PartName.empty() && !ChooseDefaultPart(rows, o.PartName, why))
        throw std::invalid_argument(why + " in " + des);
}

} // namespace

void LayOutWorkingDirectory(const std::string& dir, const KitOptions& o, std::ostream& log)
{
    // Every argument is checked, and the description file read, before anything is written.
    std::vector<uint8_t> flashDes;
    CheckOptions(dir, o, flashDes);
    // An existing simulation folder that the kit will change is held first, before anything
    // is written: while a station or a run uses it the kit refuses and changes nothing.
    const std::string simDir = dir + "/sim";
    platform::InstanceLock simulation;
    std::error_code ec;
    if (o.Sim && std::filesystem::is_directory(simDir, ec) && !KeepsSimulation(simDir, o))
        HoldSimulation(simulation, simDir);
    MakeDir(dir);
    Placer place(dir);
    const std::string text = o.Brand + "\r\n";
    place.Put("Vendor.cfg", std::vector<uint8_t>(text.begin(), text.end()));
    for (const std::string& b : Brands())
        place.Put(b + ".ico", MakeBrandIcon(b));
    place.Put("740flash.des", flashDes);

    for (char rev : {'A', 'B', 'C'}) {
        for (const std::string& f : TestProgramFiles(rev))
            place.Put(LoadModuleFolder(rev) + "/" + f,
                      Image(sim::ImageKind::TestProgram, TestProgramProcedure(f), rev, TestProgramSize, f));
        const std::string dyn = DynamicModuleFolder(rev);
        for (const std::string& f : ModuleFiles(rev)) {
            auto img = Image(sim::ImageKind::Module, 0xFF, rev, ModuleSize, f);
            // The module's name text in its last 16 bytes, as the station expects it there.
            std::string name = ModuleNameText(f, rev);
            std::fill(img.end() - 16, img.end(), 0);
            std::copy(name.begin(), name.end(), img.end() - 16);
            place.Put(dyn + "/" + f, img);
        }
        for (const std::string& f : CodeBankFiles(rev))
            place.Put(dyn + "/" + f, Image(sim::ImageKind::CodeBank, 0xFF, rev, CodeBankSize, f));
    }
    for (const std::string& f : LedCodeFiles())
        place.Put(DynamicModuleFolder('C') + "/" + f, Image(sim::ImageKind::LedCode, 0xFF, 'C', LedCodeSize, f));
    place.Report(log);

    if (!o.Sim)
        return;
    if (KeepsSimulation(simDir, o)) {
        log << "Simulation directory " << simDir << " kept as it is\n";
        return;
    }
    if (o.FreshSim) {
        if (simulation.Holds())
            EmptySimulation(simDir);
        else
            std::filesystem::remove_all(simDir);
    }
    // The devices carry parts of the description file the station will read there.
    KitOptions devices = o;
    devices.FlashDes = DeviceDescriptionFile(dir, o);
    MakeDefaultDevices(simDir, devices, log);
}

void MakeDefaultDevices(const std::string& simDir, const KitOptions& o, std::ostream& log)
{
    std::vector<uint8_t> bytes;
    std::vector<TFlashDesc> rows;
    if (const std::string problem = ReadDescriptionFile(o.FlashDes, bytes, rows); !problem.empty())
        throw std::runtime_error(problem);
    std::string why;
    auto part = ChooseDefaultPart(rows, o.PartName, why);
    if (!part)
        throw std::runtime_error(why + " in " + o.FlashDes);
    if (o.Devices < 0 || o.Devices > 16 || o.Channels < 1 || o.Channels > 8)
        throw std::runtime_error("devices must be 0..16 and channels 1..8");
    // Device i takes parts[i % 4]: the default part twice, then (unless a part was named) a
    // 4 KB and an 8 KB page part where the file has them.
    std::vector<sim::FlashPart> parts(4, *part);
    if (o.PartName.empty()) {
        parts[2] = FirstPartWithPage(rows, 4).value_or(*part);
        parts[3] = FirstPartWithPage(rows, 8).value_or(*part);
    }
    sim::SimDir dir(simDir);
    if (!dir.DriveOf('C'))
        dir.AddDrive('C', platform::DRIVE_FIXED);
    for (int i = 0; i < o.Devices; ++i) {
        const std::string name = "dev" + std::to_string(i + 1);
        const sim::FlashPart& p = parts[i % parts.size()];
        auto cfg = sim::DeviceConfig::Standard(name, i % 2 ? sim::Revision::C : sim::Revision::B, p, o.Channels);
        for (int c = 0; c < o.Channels; ++c)
            cfg.Channels[c].FactoryBad = BadBlocks(p.Blocks(), i, c);
        dir.CreateDevice(cfg);
        char letter = dir.Plug(name);
        log << "Device " << name << " (revision " << cfg.RevisionText() << ", " << o.Channels << " x " << p.Name
            << ", " << p.PageBytes() / 1024 << " KB pages) plugged in as " << letter << ":\n";
    }
    if (o.Foreign) {
        dir.CreateDevice(sim::DeviceConfig::ForeignDisk("stick", 2097152));
        log << "A removable disk of another kind plugged in as " << dir.Plug("stick") << ":\n";
    }
    log << "Default flash part: " << part->Name << " (" << why << ")\n";
}

} // namespace kit
