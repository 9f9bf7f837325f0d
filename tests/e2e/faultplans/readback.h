// Reading a produced device back, for the fault tools (the seeded campaign and the sweep): the
// device powered anew with only the faults of its flash, each zone's first table page as its
// readers find it, the disk judged by fsck.fat and mtools, the CD-ROM drive against the image
// the run was given. A check adds one line per finding; none when the device reads back clean.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "records/option_settings.h"
#include "records/port_record.h"
#include "sim/device.h"
#include "sim/faults.h"
#include "tests/support/table_page.h"

namespace faultplans {

// Where a check looks: the simulation directory, the device's name and letter, the working
// directory the run used.
struct Device {
    std::string SimDir;
    std::string Name;
    char Letter = 'E';
    std::string Work;
};

// Findings of one check; empty when the device reads back clean.
using Findings = std::vector<std::string>;

// The fault rules that stand for the flash itself (program, erase and read failures,
// corruption); a read-back keeps these and drops the transport's.
std::vector<sim::FaultRule> PhysicalRules(const sim::FaultSpec& spec);

// The device unplugged and plugged in again with only the faults of its flash (the
// transport's are gone: a read-back is another session).
void PowerCycleWithFlashFaults(const Device& device);

// A block of a bitmap is bad when its bit is clear; blocks past the bitmap are bad.
bool IsBad(const TBlockBitmap& bitmap, uint32_t block);

// The first table page of every zone of the chip enables, as its readers find it: the first
// block-start page from block 1 of the zone that reads as a table page (the tests' own
// decoder); a zone without one gives a page whose IsTable is false.
struct ZoneTable : testsupport::TablePageView {
    uint8_t Ce = 0;
    uint32_t Zone = 0;
    uint32_t ZoneBlocks = 0;   // 128-page blocks of the zone (the bitmap slice's blocks that exist)
};
std::vector<ZoneTable> ZoneTables(const std::vector<uint8_t>& ces, sim::Device& device);

// A file the disk must hold, with its bytes.
struct DiskFile {
    std::string Name;
    std::vector<uint8_t> Bytes;
};
// The disk as the device's firmware reads it: readable, fsck.fat finds it clean and mcopy
// gives every file back byte for byte. The dumps go to the folder `scratch` and are removed.
void CheckDisk(sim::Device& device, const std::string& scratch, const std::vector<DiskFile>& files,
               Findings& findings);
// The CD-ROM drive shows the image at `isoPath`, zero-padded to its full size; with an empty
// path there must be no CD-ROM drive.
void CheckCd(sim::Device& device, const std::string& scratch, const std::string& isoPath, Findings& findings);

// A tool's verdict as one line of a finding.
std::string OneLine(const std::string& text);
std::vector<uint8_t> ReadBytes(const std::string& path);
// `size` bytes of the SplitMix64 stream from `state`: the same bytes on every machine.
std::vector<uint8_t> SeededBytes(uint64_t state, size_t size);
// Writes a file (and the folders it needs); raises std::runtime_error when it cannot.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// An ISO 9660 image made by genisoimage at `isoPath` from a folder `tree` holding one file
// data.bin with `data`; raises std::runtime_error with the tool's words when it fails.
void MakeIso(const std::string& tree, const std::string& isoPath, const std::vector<uint8_t>& data);
// The working directory's option.cfg from the settings.
void WriteSettings(const std::string& work, const TOptionSettings& settings);

} // namespace faultplans
