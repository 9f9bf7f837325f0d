// Whole production runs on simulated devices: a working directory the kit lays out (with the
// description file a test names), its simulation directory, one port's run through
// mastrel-sim produce in process, and the device looked at afterwards as its readers see it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "records/option_settings.h"
#include "sim/produce/produce.h"
#include "sim/simdir.h"
#include "tests/support/seeded_bytes.h"
#include "tests/support/table_page.h"

namespace e2etest {

// A 740flash.des of the shapes under test: 2, 4 and 8 KB pages, one to four zones per chip
// enable, the long chip enable of 98 D5 94 32 (two-plane off, so the reserve is the
// single-plane one).
extern const char* const kShapesFlashDes;

class ProductionTest : public ::testing::Test {
protected:
    // The working directory as the kit lays it out, with the kit's 740flash.des.
    void LayOut();
    // Replaces the working directory's 740flash.des with `text`.
    void UseFlashDes(const std::string& text);
    // Writes option.cfg: the brand's defaults with `change` applied.
    void UseSettings(const std::function<void(TOptionSettings&)>& change);
    void TearDown() override;

    // A device on channels 0 .. channels - 1 of a part, with factory bad blocks per channel.
    static sim::DeviceConfig Device(const std::string& name, sim::Revision rev, const sim::FlashPart& part,
                                    int channels, std::vector<std::set<uint32_t>> bad = {});
    // Creates the device and plugs it in at `letter`.
    void Add(const sim::DeviceConfig& config, char letter);
    // Replaces the device's fault rules (an empty list clears them).
    void SetFaults(const std::string& name, const std::vector<std::string>& rules, uint64_t seed = 1);

    struct RunOptions {
        int Mode = 1;
        int Level = -1;
        int KeepTables = -1;
        uint32_t StopAtJump = 0;
    };
    produce::Result Run(char letter, const RunOptions& options);
    produce::Result Run(char letter, int mode, int level = -1) { return Run(letter, {mode, level}); }

    // The device as the last run left it.
    std::unique_ptr<sim::Device> Look(const std::string& name) const { return dir->Snapshot(name); }
    // The production record the device's firmware presents after a fresh plug (0xA600).
    testsupport::RecordView PresentedRecord(const std::string& name, char letter);

    // The table page of a zone as its readers find it: the first block-start page of the zone
    // that reads as a table (IsTable false when there is none). `page` receives its address.
    static testsupport::TablePageView FindTable(const sim::Device& d, int channel, uint32_t zone,
                                                uint32_t sliceBytes = 256, uint32_t* page = nullptr);

    std::string work;
    std::string simPath;
    std::unique_ptr<sim::SimDir> dir;
    std::string output;   // what the last run printed
};

// A flash part of the simulator. Its flash mode and timing code must be those of its
// description row: the controller is driven with the registers the row gives.
sim::FlashPart Part(const std::string& name, std::vector<uint8_t> id, uint8_t sectorsPerPage, int32_t ceSizeMB,
                    uint8_t cell, uint8_t flashMode = 6, uint8_t timingCode = 0x32);

// Bad blocks of a bitmap among the first `blocks`.
std::vector<uint32_t> BadBlocks(const TBlockBitmap& bitmap, uint32_t blocks);

using testsupport::SeededBytes;
// Writes a file (and the folders it needs).
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// An ISO 9660 image made by genisoimage at `path`, volume "MASTRELCD", holding one file of
// `dataBytes` seeded bytes; the image's bytes.
std::vector<uint8_t> MakeIsoImage(const std::string& path, size_t dataBytes, uint32_t seed);

} // namespace e2etest
