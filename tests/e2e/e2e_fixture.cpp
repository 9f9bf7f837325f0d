#include "tests/e2e/e2e_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kit/layout.h"
#include "sim/faults.h"

namespace e2etest {

void ProductionTest::LayOut()
{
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
    std::ofstream(work + "/740flash.des", std::ios::binary | std::ios::trunc) << text;
}

void ProductionTest::TearDown()
{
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
    for (size_t c = 0; c < bad.size() && c < cfg.Channels.size(); c++)
        cfg.Channels[c].FactoryBad = bad[c];
    return cfg;
}

void ProductionTest::Add(const sim::DeviceConfig& config, char letter)
{
    dir->CreateDevice(config);
    dir->Plug(config.Name, letter);
}

void ProductionTest::SetFaults(const std::string& name, const std::vector<std::string>& rules)
{
    sim::FaultSpec spec;
    spec.Seed = 1;
    for (const std::string& r : rules)
        spec.Rules.push_back(sim::ParseFaultRule(r));
    dir->Open(name)->SetFaults(spec);
}

produce::Result ProductionTest::Run(char letter, const RunOptions& options)
{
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
    dir->UnplugDevice(name);
    dir->Plug(name, letter);
    std::vector<uint8_t> ram = dir->Open(name)->ReadRam(0xA600, 128);
    return testsupport::DecodeRecord(ram.data());
}

testsupport::TablePageView ProductionTest::FindTable(const sim::Device& d, int channel, uint32_t zone,
                                                     uint32_t sliceBytes, uint32_t* page)
{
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
    for (uint32_t b = 0; b < blocks && b < sizeof bitmap.Bits * 8; b++)
        if ((bitmap.Bits[b >> 3] & (1u << (b & 7))) == 0)
            out.push_back(b);
    return out;
}

} // namespace e2etest
