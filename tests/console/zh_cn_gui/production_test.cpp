// Both editions run the same production on simulated devices, each in a station of its own:
// a scan and a high-level format on four devices, one of them stopped. They must end with the
// same results (result texts, colours, progress, the same bytes on every device's flash and
// on every produced disk as the firmware presents it), each edition showing its own button
// captions and status texts.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "console/main/main_form.h"
#include "edition.h"
#include "platform/registry.h"
#include "sim/chip.h"
#include "sim/simdir.h"
#include "tests/console/support/station_world.h"
#include "tests/support/gui/event_loop.h"

namespace {

using namespace zhtest;
using stationtest::StationWorld;
using guitest::RunUntil;

// What a device's flash holds: the simulator's summary of its programmed blocks (patterns
// are kept symbolically) and every page the host wrote, address and bytes.
std::vector<std::string> FlashContents(sim::Device& device)
{
    std::vector<std::string> contents;
    device.WithChip(0, [&](sim::Chip* chip) {
        if (chip == nullptr)
            return;
        contents = chip->Describe();
        chip->ForEachExplicitPage(0, UINT32_MAX, [&](uint32_t page, const std::vector<uint8_t>& bytes) {
            contents.push_back("page " + std::to_string(page) + ": " + std::string(bytes.begin(), bytes.end()));
            return true;
        });
    });
    return contents;
}

constexpr int kDevices = 4;
constexpr int kStopped = 2;

struct PortResult {
    std::string Text, Button;
    TColor Color = 0;
    int Progress = 0;
};

struct Outcome {
    std::string SerialPanel, FormatPanel, FunctionPanel;
    std::array<PortResult, kDevices> Ports;
    std::map<std::string, std::vector<std::string>> Flash;   // by device name
    std::map<std::string, uint64_t> Disks;   // the disks the firmware presents, by device name
    std::string Removed;                     // a port's button after its device was unplugged
};

// A 64-bit FNV-1a digest of a file (a dumped disk is sparse and as large as the device).
uint64_t Digest(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    uint64_t h = 1469598103934665603ull;
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        for (std::streamsize i = 0; i < in.gcount(); i++)
            h = (h ^ static_cast<uint8_t>(chunk[static_cast<size_t>(i)])) * 1099511628211ull;
    }
    return h;
}

Outcome Produce(Edition edition, uint8_t mode)
{
    ScopedEdition use(edition);
    StationWorld world(kDevices);
    platform::SetRegistryStorePath(world.Work() + "/state/registry");
    Outcome out;
    auto* form = new TfmMain(nullptr);
    form->Settings.FlashTest = mode;
    form->Settings.TestPattern = 3;
    form->Show();
    EXPECT_TRUE(RunUntil([&] { return form->Ports[kDevices - 1].Ready == 1; }));
    form->UpdateStatusPanels();
    out.SerialPanel = form->edSN->Caption();
    out.FormatPanel = form->edFormat->Caption();
    out.FunctionPanel = form->edFunction->Caption();

    form->btnStart->Click();
    form->PortButtons[kStopped]->Click();
    EXPECT_TRUE(RunUntil([&] { return !form->AnyRunning() && form->btnStart->Enabled(); }));
    for (int p = 0; p < kDevices; p++)
        out.Ports[p] = {form->PortTexts[p]->Text(), form->PortButtons[p]->Caption(),
                        form->PortShapes[p]->Brush()->Color(), form->PortGauges[p]->Progress()};

    sim::SimDir::FlushOpenDevices();
    for (int i = 0; i < kDevices; i++) {
        const std::string name = StationWorld::Name(i);
        std::unique_ptr<sim::Device> device = world.Dir().Snapshot(name);
        out.Flash[name] = FlashContents(*device);
        const std::string file = world.Work() + "/" + name + ".disk";
        std::string why;
        if (device->DumpDisk(file, why))
            out.Disks[name] = Digest(file);
    }

    // A device unplugged after its run empties its port.
    world.Dir().Unplug(StationWorld::Letter(kDevices - 1));
    EXPECT_TRUE(RunUntil([&] { return form->PortTexts[0]->Text().empty(); }));
    out.Removed = form->PortButtons[0]->Caption();
    form->Free();
    platform::SetRegistryStorePath("");
    return out;
}

TEST(BothEditions, RunTheSameProductionToTheSameResultsEachWithItsOwnTexts)
{
    struct Case {
        uint8_t Mode;
        const char *FormatEn, *FormatZh, *Passed;
        size_t Disks;   // the passed devices present a disk after a format
    } cases[] = {
        {1, "Normal Flash: Scan (Level 4) (Ecc 1)", "正片: 扫描 (Level 4) (Ecc 1)",
         " DISK: Scan Completed, Total Blks: 1024, Bad Blks: 4", 0},
        {4, "Normal Flash: High Level Format", "正片: 高阶格式化(预设)",
         " DISK: High Level Format Completed, Total Disk Size: ", kDevices - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.FormatEn);
        const Outcome en = Produce(Edition::English, c.Mode);
        const Outcome zh = Produce(Edition::Chinese, c.Mode);

        EXPECT_EQ(en.SerialPanel, "Auto Serial No.");
        EXPECT_EQ(zh.SerialPanel, "自动序号设定");
        EXPECT_EQ(en.FormatPanel, c.FormatEn);
        EXPECT_EQ(zh.FormatPanel, c.FormatZh);
        EXPECT_EQ(zh.FunctionPanel, en.FunctionPanel);

        for (int p = 0; p < kDevices; p++) {
            SCOPED_TRACE(p);
            const bool stopped = p == kStopped;
            // The result and error texts stay English in both editions.
            EXPECT_EQ(zh.Ports[p].Text, en.Ports[p].Text);
            EXPECT_EQ(zh.Ports[p].Color, en.Ports[p].Color);
            EXPECT_EQ(zh.Ports[p].Progress, en.Ports[p].Progress);
            EXPECT_EQ(en.Ports[p].Color, stopped ? clRed : clBlue);
            EXPECT_EQ(en.Ports[p].Button, stopped ? "Fail" : "Pass");
            EXPECT_EQ(zh.Ports[p].Button, stopped ? "失败" : "成功");
            const std::string expected = stopped ? " DISK: (Error:0x12)Stop format process...!" : c.Passed;
            EXPECT_EQ(en.Ports[p].Text.substr(1, expected.size()), expected) << en.Ports[p].Text;
        }
        // The same flash contents in both editions on every device that ran to its end, and
        // the same disks; the devices that passed hold what their mode wrote. The stopped
        // device is left out: how far its worker got before it saw the stop depends on the
        // threads' timing, not on the edition.
        const std::string stoppedName = StationWorld::Name(kDevices - 1 - kStopped);
        std::map<std::string, std::vector<std::string>> enFlash = en.Flash, zhFlash = zh.Flash;
        ASSERT_EQ(enFlash.erase(stoppedName), 1u);
        ASSERT_EQ(zhFlash.erase(stoppedName), 1u);
        EXPECT_EQ(zhFlash, enFlash);
        EXPECT_EQ(zh.Disks, en.Disks);
        EXPECT_EQ(en.Disks.size(), c.Disks);
        for (int i = 0; i < kDevices; i++)
            if (kDevices - 1 - i != kStopped) {
                EXPECT_FALSE(en.Flash.at(StationWorld::Name(i)).empty()) << i;
            }

        EXPECT_EQ(en.Removed, "Stop");
        EXPECT_EQ(zh.Removed, "中止");
    }
}

} // namespace
