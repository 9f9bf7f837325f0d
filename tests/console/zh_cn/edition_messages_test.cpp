// The identification warning of a device whose chip enables report different flash IDs, shown
// by the station in each edition: its text is the edition's, its caption and icon English and
// the same in both; a device whose chip enables agree shows no box.
#include <gtest/gtest.h>

#include <cstring>

#include "console/station/identify.h"
#include "console/station/port_prep.h"
#include "console/texts/station_texts.h"
#include "console/zh_cn/zh_cn_texts.h"
#include "device/cmd.h"
#include "device/detect_flash.h"
#include "platform/drives.h"
#include "platform/mainthread.h"
#include "platform/messages.h"
#include "records/option_settings.h"
#include "tests/console/support/station_world.h"
#include "workdir/vendor_cfg.h"

namespace {

using stationtest::StationWorld;

// Installs an edition's station texts and puts the English ones back at the end.
class ScopedTexts {
public:
    explicit ScopedTexts(const TStationTexts& texts) { UseStationTexts(texts); }
    ~ScopedTexts() { UseStationTexts(EnglishTexts); }
    ScopedTexts(const ScopedTexts&) = delete;
    ScopedTexts& operator=(const ScopedTexts&) = delete;
};

TEST(EditionMessages, DifferingFlashIdsWarnInTheEditionsText)
{
    platform::MarkMainThread();
    struct Case {
        const char* Edition;
        const TStationTexts* Texts;
        bool Mixed;
        const char* Warning;   // nullptr: no box
    } cases[] = {
        {"English", &EnglishTexts, true, "The Flash ID of each die are not the same !"},
        {"Chinese", &SimplifiedChineseTexts(), true, "此颗多晶元芯片的晶元型号并不全相同 !"},
        {"English", &EnglishTexts, false, nullptr},
        {"Chinese", &SimplifiedChineseTexts(), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Edition) + (c.Mixed ? " mixed" : " same"));
        StationWorld world(0);
        sim::DeviceConfig device = stationtest::Device("two", sim::Revision::C, 2, {});
        if (c.Mixed)
            device.Channels[1].Part.Id[1] = 0xDA;   // another part on the second chip enable
        world.Dir().CreateDevice(device);
        world.Dir().Plug("two", StationWorld::Letter(0));
        StationWorld::LoadStationFiles();
        TOptionSettings settings;
        uint32_t counter = 0;
        LoadOptions(Brand, settings, counter);
        std::memset(FlashIdSelect, 0xFF, sizeof FlashIdSelect);
        TPortRecord record(0);
        PreparePortRecord(record, settings, counter);

        ScopedTexts edition(*c.Texts);
        const TIdentifyOutcome outcome =
            IdentifyPort(0, platform::DevicePath(StationWorld::Letter(0)), Brand, record);
        EXPECT_EQ(outcome.Detect, c.Mixed ? DetectMixedIds : DetectSameIds);
        const std::vector<platform::MessageRequest> shown = world.Sink.Messages();
        if (c.Warning == nullptr) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Text, c.Warning);
        EXPECT_EQ(shown[0].Caption, "Warning!");
        EXPECT_EQ(shown[0].Flags, static_cast<uint32_t>(MB_ICONERROR));
    }
}

} // namespace
