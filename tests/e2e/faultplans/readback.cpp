/*
 * Checks a device that has already been produced. PowerCycleWithFlashFaults restarts it with only
 * its flash faults. ZoneTables, CheckDisk and CheckCd then read it back and append one text line
 * to the caller's Findings for each problem. The byte helpers make and compare the inputs the
 * checks use: seeded data, an ISO image and the option.cfg image. Dumps go to a scratch folder and
 * are removed afterwards.
 */
#include "tests/e2e/faultplans/readback.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "sim/flash_part.h"
#include "sim/simdir.h"
#include "tests/support/fs_judges.h"
#include "tests/support/run_command.h"

namespace faultplans {

namespace {

bool IsPhysical(sim::FaultRule::Type t)
{
    using T = sim::FaultRule::Type;
    return t == T::ProgramFail || t == T::EraseFail || t == T::ReadFail || t == T::Corrupt;
}

} // namespace

std::vector<sim::FaultRule> PhysicalRules(const sim::FaultSpec& spec)
{
    std::vector<sim::FaultRule> kept;
    for (const sim::FaultRule& r : spec.Rules)
        if (IsPhysical(r.What))
            kept.push_back(r);
    return kept;
}

void PowerCycleWithFlashFaults(const Device& device)
{
    sim::SimDir dir(device.SimDir);
    {
        // The device handle is released at this scope's end, before UnplugDevice runs.
        std::shared_ptr<sim::Device> d = dir.Open(device.Name);
        sim::FaultSpec spec = d->Faults();
        spec.Rules = PhysicalRules(spec);
        d->SetFaults(spec);
    }
    // Unplugging and plugging in again starts a new session that carries the reduced fault spec
    // set above.
    dir.UnplugDevice(device.Name);
    dir.Plug(device.Name, device.Letter);
}

bool IsBad(const TBlockBitmap& bitmap, uint32_t block)
{
    // Block 10 reads byte 1, bit 2, and a set bit means good. Any block at or past the bitmap's
    // bit count is bad, without reading out of range.
    return block >= sizeof(bitmap.Bits) * 8 || ((bitmap.Bits[block >> 3] >> (block & 7)) & 1) == 0;
}

std::vector<ZoneTable> ZoneTables(const std::vector<uint8_t>& ces, sim::Device& device)
{
    std::vector<ZoneTable> tables;
    sim::Device* d = &device;
    for (uint8_t ce : ces) {
        sim::FlashPart part;
        d->WithChip(ce, [&](sim::Chip* chip) {
            if (chip)
                part = chip->Part();
        });
        // A chip smaller than one zone is treated as a single zone of its own size.
        const uint32_t zonePages = std::min<uint32_t>(part.AddressPages(), sim::ZonePages);
        // When zonePages is zero, no zones are made and the division by zero is never reached.
        const uint32_t zones = zonePages > 0 ? part.AddressPages() / zonePages : 0;
        for (uint32_t z = 0; z < zones; z++) {
            ZoneTable table;
            // The scan starts one block into the zone and steps a block at a time. It stops at the
            // first page that decodes as a table. Otherwise the last decode, with IsTable false,
            // is kept.
            for (uint32_t p = z * zonePages + sim::PagesPerBlock; p < (z + 1) * zonePages && !table.IsTable;
                 p += sim::PagesPerBlock)
                static_cast<testsupport::TablePageView&>(table) =
                    testsupport::DecodeTablePage(d->ReadPage(ce, p), part.PageBytes());
            table.Ce = ce;
            table.Zone = z;
            table.ZoneBlocks = zonePages / sim::PagesPerBlock;
            tables.push_back(std::move(table));
        }
    }
    return tables;
}

std::string OneLine(const std::string& text)
{
    std::string line;
    for (char c : text)
        line += c == '\n' ? std::string(" | ") : std::string(1, c);
    // Newlines become " | ", and anything past 600 characters is cut and marked with " ...".
    return line.size() > 600 ? line.substr(0, 600) + " ..." : line;
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> SeededBytes(uint64_t state, size_t size)
{
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < out.size(); i += 8) {
        const uint64_t v = sim::SplitMix64(state);
        for (size_t k = 0; k < 8 && i + k < out.size(); k++)
            out[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    return out;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const std::filesystem::path p(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream's fail state persists, so a failed open or write also shows up here.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

void MakeIso(const std::string& tree, const std::string& isoPath, const std::vector<uint8_t>& data)
{
    WriteBytes(tree + "/data.bin", data);
    using testsupport::ShellQuote;
    const testsupport::CommandRun made =
        testsupport::RunCommand(ShellQuote(testsupport::ToolPath("genisoimage")) + " -quiet -J -R -V CAMPAIGN -o " +
                                ShellQuote(isoPath) + " " + ShellQuote(tree) + " 2>&1");
    if (made.Code != 0)
        throw std::runtime_error("genisoimage failed: " + made.Out);
}

void WriteSettings(const std::string& work, const TOptionSettings& settings)
{
    uint8_t image[kOptionSettingsSize];
    SettingsToBytes(settings, image);
    WriteBytes(work + "/option.cfg", std::vector<uint8_t>(std::begin(image), std::end(image)));
}

void CheckDisk(sim::Device& device, const std::string& scratch, const std::vector<DiskFile>& files,
               Findings& findings)
{
    const std::string disk = scratch + "/readback.disk";
    std::string why;
    // If the disk cannot be dumped, none of the other disk checks run.
    if (!device.DumpDisk(disk, why)) {
        findings.push_back("false pass: the disk cannot be read: " + why);
        return;
    }
    if (const ::testing::AssertionResult clean = testsupport::FatDiskIsClean(disk); !clean)
        findings.push_back("false pass: " + OneLine(clean.message()));
    const std::string back = scratch + "/readback.file";
    for (const DiskFile& f : files) {
        // Every file is copied out to the same scratch path, which overwrites the one before.
        if (const ::testing::AssertionResult copied = testsupport::FatDiskCopiesOut(disk, f.Name, back); !copied)
            findings.push_back("false pass: preload file " + f.Name + " is not on the disk: " + OneLine(copied.message()));
        else if (ReadBytes(back) != f.Bytes)
            findings.push_back("false pass: preload file " + f.Name + " reads back with other bytes");
    }
    std::error_code ec;
    // The error_code overload keeps a missing dump from throwing.
    std::filesystem::remove(disk, ec);
    std::filesystem::remove(back, ec);
}

void CheckCd(sim::Device& device, const std::string& scratch, const std::string& isoPath, Findings& findings)
{
    if (isoPath.empty()) {
        if (device.HasCdrom())
            findings.push_back("false pass: a CD-ROM drive appears without an image");
        return;
    }
    const std::string cd = scratch + "/readback.iso";
    std::string why;
    if (!device.DumpCd(cd, why)) {
        findings.push_back("false pass: the CD-ROM drive cannot be read: " + why);
        return;
    }
    const std::vector<uint8_t> image = ReadBytes(isoPath);
    const std::vector<uint8_t> shown = ReadBytes(cd);
    // The drive may show more bytes than the image. It must begin with the image exactly, and
    // every byte after it must be zero; a shorter dump is a finding.
    if (shown.size() < image.size() || !std::equal(image.begin(), image.end(), shown.begin()) ||
        !std::all_of(shown.begin() + static_cast<std::ptrdiff_t>(image.size()), shown.end(),
                     [](uint8_t b) { return b == 0; }))
        findings.push_back("false pass: the CD-ROM drive (" + std::to_string(shown.size()) +
                           " bytes) does not show the image (" + std::to_string(image.size()) +
                           " bytes) zero-padded");
    std::error_code ec;
    std::filesystem::remove(cd, ec);
}

} // namespace faultplans
