/*
 * Helpers for the end-to-end production tests. LayOut makes a temporary working directory laid out
 * as a kit, with a simulator directory in it. Add creates and plugs simulated devices, SetFaults
 * gives them fault rules, and Run performs one production run at a drive letter, keeping its
 * printed text in `output`. FindTable, BadBlocks and PresentedRecord read back what a run left on
 * the flash or in device RAM. LayOut must come first, since most members use `work`, `simPath` or
 * `dir`, and TearDown drops `dir` before deleting the directory.
 */
#include "tests/e2e/e2e_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kit/layout.h"
#include "platform/files.h"
#include "records/option_settings.h"
#include "sim/faults.h"
#include "tests/support/iso_maker.h"

namespace e2etest {

// The Shapes fixture writes this text over the working directory's 740flash.des through
// UseFlashDes, so the parts its tests build with Part() are listed there by the same ID bytes.
const char* const kShapesFlashDes =
    "K9F1G08U0X        ,4,0xEC,0xF1,0x80,0x15,0x32,SLC,X08,2KB,6,Auto,OFF,128,0|ON,OFF,OFF,OFF,OFF,OFF|ON,OFF,OFF,OFF,OFF,OFF\n"
    "K9K8G08U0X        ,4,0xEC,0xD3,0x51,0x95,0x21,SLC,X08,2KB,6,Auto,OFF,1024,0|ON,OFF,OFF,OFF,OFF,OFF|ON,OFF,OFF,OFF,OFF,OFF\n"
    "K9WAG08U1X        ,4,0xEC,0xD5,0x51,0x95,0x21,SLC,X08,2KB,6,Auto,OFF,2048,0|ON,OFF,OFF,OFF,OFF,OFF|ON,OFF,OFF,OFF,OFF,OFF\n"
    "K9LAG08U0X        ,4,0xEC,0xD5,0x55,0x25,0x32,MLC,X08,4KB,9,Auto,ON,2048,0|ON,OFF,OFF,OFF,OFF,OFF|OFF,OFF,OFF,OFF,OFF,OFF\n"
    "K9GBG08U0X        ,4,0xEC,0xD7,0x94,0x7A,0x32,MLC,X08,8KB,9,Auto,ON,4096,0|ON,OFF,OFF,OFF,OFF,OFF|OFF,OFF,OFF,OFF,OFF,OFF\n"
    "K9HDG08U1X        ,4,0xEC,0xDE,0xD5,0x7A,0x32,MLC,X08,8KB,9,Auto,ON,16384,0|ON,OFF,OFF,OFF,OFF,OFF|OFF,OFF,OFF,OFF,OFF,OFF\n"
    "TC58NVG3D1DTG     ,4,0x98,0xD5,0x94,0x32,0x42,MLC,X08,4KB,9,Auto,ON,1024,0|ON,OFF,OFF,OFF,OFF,OFF|OFF,OFF,OFF,OFF,OFF,OFF\n"
    "[Shapes],0x22,0x04,0x30,0x07\n"
    "0x05,0x04,0x18,0x80,0x01\n"
    "0x02,0x80,0x10,0x00,0x00\n"
    "0x7F,0x01,0x00,0x00\n"
    "UNKNOWN FLASH TYPE,4,0xFF,0xFF,0xFF,0xFF,0x42,SLC,X08,2KB,6,Auto,OFF,128,0|OFF,OFF,OFF,OFF,OFF,OFF|OFF,OFF,OFF,OFF,OFF,OFF\n"
    "[Unknown],0x11,0x03,0x30,0x08\n"
    "0x06,0x06,0x1C,0x40,0x00\n"
    "0x01,0x80,0x08,0x00,0x00\n"
    "0x3F,0x00,0x00,0x00\n";

void ProductionTest::LayOut()
{
    // mkdtemp fills in the XXXXXX in place, so `pattern` then names the created directory; if the
    // assert fails it returns early with `work` still empty, and TearDown deletes nothing.
    std::string pattern = (std::filesystem::temp_directory_path() / "mastrel-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    work = pattern;
    kit::KitOptions options;
    options.FlashDes = MASTREL_SOURCE_DIR "/kit/740flash.des";
    options.Sim = false;
    std::ostringstream log;
    kit::LayOutWorkingDirectory(work, options, log);
    simPath = work + "/sim";
    dir = std::make_unique<sim::SimDir>(simPath);
}

void ProductionTest::UseFlashDes(const std::string& text)
{
    // The temporary stream truncates, writes, and closes at the end of this statement, before any
    // later step reads the file.
    std::ofstream(work + "/740flash.des", std::ios::binary | std::ios::trunc) << text;
}

void ProductionTest::UseSettings(const std::function<void(TOptionSettings&)>& change)
{
    // The defaults a working directory without option.cfg gives, then the test's changes.
    std::filesystem::remove(work + "/option.cfg");
    // LoadOptions runs with `work` as the current directory, where option.cfg was just removed;
    // the caller's directory is restored before `change` sees the settings.
    const std::string here = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(work));
    TOptionSettings settings;
    uint32_t serialCounter = 0;
    LoadOptions("Tavo", settings, serialCounter);
    ASSERT_TRUE(SetCurrentDir(here));
    change(settings);
    uint8_t image[kOptionSettingsSize];
    // The changed settings become the fixed-size byte image that is stored as option.cfg.
    SettingsToBytes(settings, image);
    std::ofstream(work + "/option.cfg", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image), sizeof image);
}

void ProductionTest::TearDown()
{
    // The simulator directory object is released before its files are deleted; the error_code
    // overload keeps a failed removal from throwing.
    dir.reset();
    if (!work.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(work, ec);
    }
}

sim::DeviceConfig ProductionTest::Device(const std::string& name, sim::Revision rev, const sim::FlashPart& part,
                                         int channels, std::vector<std::set<uint32_t>> bad)
{
    auto cfg = sim::DeviceConfig::Standard(name, rev, part, channels);
    // `bad` is per channel: entries past the config's channels are ignored, and channels without
    // an entry keep what Standard gave them.
    for (size_t c = 0; c < bad.size() && c < cfg.Channels.size(); c++)
        cfg.Channels[c].FactoryBad = bad[c];
    return cfg;
}

void ProductionTest::Add(const sim::DeviceConfig& config, char letter)
{
    dir->CreateDevice(config);
    dir->Plug(config.Name, letter);
}

void ProductionTest::SetFaults(const std::string& name, const std::vector<std::string>& rules, uint64_t seed)
{
    sim::FaultSpec spec;
    spec.Seed = seed;
    for (const std::string& r : rules)
        spec.Rules.push_back(sim::ParseFaultRule(r));
    dir->Open(name)->SetFaults(spec);
}

produce::Result ProductionTest::Run(char letter, const RunOptions& options)
{
    // The run's log and then its printed result go to one stream, so `output` holds both and tests
    // stream it when an expectation fails.
    produce::Options o;
    o.SimDir = simPath;
    o.Letter = letter;
    o.WorkDir = work;
    o.Mode = options.Mode;
    o.Level = options.Level;
    o.KeepTables = options.KeepTables;
    o.NoPauses = true;
    o.StopAtJump = options.StopAtJump;
    std::ostringstream out;
    produce::Result r = produce::Run(o, out);
    produce::PrintResult(r, out);
    output = out.str();
    return r;
}

testsupport::RecordView ProductionTest::PresentedRecord(const std::string& name, char letter)
{
    // Unplugging and plugging again makes the device present afresh before its RAM is read and
    // decoded.
    dir->UnplugDevice(name);
    dir->Plug(name, letter);
    std::vector<uint8_t> ram = dir->Open(name)->ReadRam(0xA600, 128);
    return testsupport::DecodeRecord(ram.data());
}

testsupport::TablePageView ProductionTest::FindTable(const sim::Device& d, int channel, uint32_t zone,
                                                     uint32_t sliceBytes, uint32_t* page)
{
    // Only the first page of each block in the zone is tried, and unprogrammed ones are skipped.
    // The first page that decodes as a table wins, and `*page` gets its page number, so callers
    // divide by PagesPerBlock to get the block. With no table found, a default view comes back.
    const uint32_t first = zone * sim::ZonePages;
    for (uint32_t p = first; p < first + sim::ZonePages; p += sim::PagesPerBlock) {
        if (!d.IsProgrammed(channel, p))
            continue;
        std::vector<uint8_t> bytes = d.ReadPage(channel, p);
        testsupport::TablePageView view =
            testsupport::DecodeTablePage(bytes, static_cast<uint32_t>(bytes.size()) - sim::HeaderBytes, sliceBytes);
        if (view.IsTable) {
            if (page != nullptr)
                *page = p;
            return view;
        }
    }
    return {};
}

sim::FlashPart Part(const std::string& name, std::vector<uint8_t> id, uint8_t sectorsPerPage, int32_t ceSizeMB,
                    uint8_t cell, uint8_t flashMode, uint8_t timingCode)
{
    sim::FlashPart part;
    // The ID is padded with zeros or cut to six bytes, so {0xEC, 0xD3, 0x51, 0x95} becomes EC D3
    // 51 95 00 00 before it is copied.
    id.resize(6, 0x00);
    std::copy(id.begin(), id.end(), part.Id);
    part.SectorsPerPage = sectorsPerPage;
    part.CeSizeMB = static_cast<uint32_t>(ceSizeMB);
    part.Cell = cell;
    part.FlashMode = flashMode;
    part.TimingCode = timingCode;
    part.Name = name;
    return part;
}

std::vector<uint32_t> BadBlocks(const TBlockBitmap& bitmap, uint32_t blocks)
{
    std::vector<uint32_t> out;
    // A clear bit marks a bad block: block 10 is bit 2 of byte 1. The loop also stops at the
    // bitmap's own size when `blocks` is larger.
    for (uint32_t b = 0; b < blocks && b < sizeof bitmap.Bits * 8; b++)
        if ((bitmap.Bits[b >> 3] & (1u << (b & 7))) == 0)
            out.push_back(b);
    return out;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Parent directories are created first, so a path in a new subdirectory can be written.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> MakeIsoImage(const std::string& path, size_t dataBytes, uint32_t seed)
{
    return testsupport::MakeIsoImage(path, SeededBytes(dataBytes, seed));
}

} // namespace e2etest
