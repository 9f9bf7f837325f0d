// The Simplified Chinese edition at work: its options dialog shown on stored settings (the
// refilled groups select their items again, the sixth test mode follows the flash type, the
// captions have no accelerators, the checks speak English and the reserve-block warning
// Chinese), and its status panels composed from the Chinese texts and the English suffixes.
#include <gtest/gtest.h>

#include "console/main/main_form.h"
#include "edition.h"
#include "platform/registry.h"
#include "tests/console/dialogs/dialog_fixture.h"
#include "tests/console/support/station_world.h"

namespace {

using namespace zhtest;
using namespace dialogtest;

// The dialog made in the Chinese edition (the edition is installed before the fixture makes
// its forms, and the English one comes back after they are gone).
class ChineseOptions : public DialogTest {
protected:
    std::vector<std::string> Items(TRadioGroup* group) const
    {
        std::vector<std::string> items;
        for (int i = 0; i < group->Items()->Count(); i++)
            items.push_back(group->Items()->Strings(i));
        return items;
    }
    ScopedEdition edition{Edition::Chinese};
};

const std::vector<std::string> kFiveModes = {"抹除", "扫描", "扫描(快速)", "低阶格式化", "高阶格式化(预设)"};

TEST_F(ChineseOptions, TheFirstShowingSelectsTheStoredItemsAndTheSixthModeFollowsTheFlashType)
{
    std::vector<std::string> sixModes = kFiveModes;
    sixModes.push_back("高阶格式化(快速)");
    struct Case {
        uint8_t FlashTypeSel, FlashTest, SerialMode;
        std::vector<std::string> Modes;
        int Selected;
    } cases[] = {
        {0, 5, 1, sixModes, 5},     // Normal Flash: six modes, the fast format selected
        {1, 4, 2, kFiveModes, 4},   // Down Grade Flash: the fast format is taken away
        {1, 5, 0, kFiveModes, 4},   // stored on it: the selection moves to the item before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.FlashTypeSel) + " " + std::to_string(c.FlashTest));
        // A dialog of its own for each case: the first showing after the constructor.
        TearDown();
        SetUp();
        TOptionSettings s = defaults;
        s.FlashTypeSel = c.FlashTypeSel;
        s.FlashTest = c.FlashTest;
        s.SerialMode = c.SerialMode;
        Run(s, [&] {
            EXPECT_EQ(Items(form->rgFlashTest), c.Modes);
            EXPECT_EQ(form->rgFlashTest->ItemIndex(), c.Selected);
            EXPECT_EQ(form->rgFlashTypeSel->ItemIndex(), c.FlashTypeSel);
            EXPECT_EQ(Items(form->rgFlashTypeSel), (std::vector<std::string>{"正片", "黑片"}));
            EXPECT_EQ(form->rgSerialNo->ItemIndex(), c.SerialMode);
            EXPECT_EQ(Items(form->rgSerialNo), (std::vector<std::string>{"自动", "递增", "固定"}));
        });
    }
}

TEST_F(ChineseOptions, OkAndCancelHaveNoAcceleratorAndTheChecksSpeakEnglish)
{
    const TModalResult result = Run(defaults, [&] {
        for (Qt::Key key : {Qt::Key_O, Qt::Key_C}) {
            QTest::keyClick(form->Widget(), key, Qt::AltModifier);
            guitest::Flush();
            EXPECT_EQ(form->ModalResult(), mrNone) << "Alt+" << static_cast<char>(key);
        }
        Type(form->edPid, "0x10");
        ClickButton(form->btnOk);
        EXPECT_EQ(form->ModalResult(), mrNone);
        EXPECT_EQ(Shown(), (std::vector<std::string>{"The PID Valid is Invalid"}));
        ClickButton(form->btnCancel);
    });
    EXPECT_EQ(result, mrCancel);
}

TEST_F(ChineseOptions, TheReserveBlockWarningIsChinese)
{
    const TModalResult result = Run(defaults, [&] {
        Press(form->GroupBox6, form->GroupBox6->Width() - 3, 3);   // unlocks the advanced settings
        Type(form->ed1PRsvBlk, "21");
        ClickButton(form->btnOk);
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"警告！！保留区数目小于原厂测试可稳定读写数值，请恢复成原厂设定，"
                                                 "以免发生错误。若不恢复原厂设定，后果请自行负责。"}));
}

// The status panels of both editions on the same settings.
TEST(StatusPanels, EachEditionComposesItsOwnTextsWithTheEnglishSuffixes)
{
    struct Case {
        uint8_t SerialMode, FlashTypeSel, FlashTest, TestPattern, EccBits;
        const char *SerialEn, *SerialZh, *FormatEn, *FormatZh;
    } cases[] = {
        {1, 1, 4, 3, 1, "Increased Serial No. ", "递增序号设定", "Downgrade Flash: High Level Format",
         "黑片: 高阶格式化(预设)"},
        {0, 0, 2, 0, 1, "Auto Serial No.", "自动序号设定", "Normal Flash: Scan(Fast) (Level 1) (Ecc 1)",
         "正片: 扫描(快速) (Level 1) (Ecc 1)"},
        {2, 0, 2, 1, 2, "Fixed Serial No.", "固定序号设定", "Normal Flash: Scan(Fast) (Random) (Ecc 2)",
         "正片: 扫描(快速) (Random) (Ecc 2)"},
        {0, 1, 3, 5, 4, "Auto Serial No.", "自动序号设定", "Downgrade Flash: Low Level Format (Level 6) (Ecc 4)",
         "黑片: 低阶格式化 (Level 6) (Ecc 4)"},
        {0, 0, 0, 0, 0, "Auto Serial No.", "自动序号设定", "Normal Flash: Erase", "正片: 抹除"},
        {0, 0, 5, 0, 0, "Auto Serial No.", "自动序号设定", "Normal Flash: High Level Format(Fast)",
         "正片: 高阶格式化(快速)"},
    };
    stationtest::StationWorld world(0);
    platform::SetRegistryStorePath(world.Work() + "/state/registry");
    for (Edition e : {Edition::English, Edition::Chinese}) {
        ScopedEdition use(e);
        auto* form = new TfmMain(nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(Name(e) + " " + c.FormatEn);
            form->Settings.SerialMode = c.SerialMode;
            form->Settings.FlashTypeSel = c.FlashTypeSel;
            form->Settings.FlashTest = c.FlashTest;
            form->Settings.TestPattern = c.TestPattern;
            form->Settings.EccBits = c.EccBits;
            form->UpdateStatusPanels();
            EXPECT_EQ(form->edSN->Caption(), e == Edition::English ? c.SerialEn : c.SerialZh);
            EXPECT_EQ(form->edFormat->Caption(), e == Edition::English ? c.FormatEn : c.FormatZh);
        }
        form->Free();
    }
    platform::SetRegistryStorePath("");
}

} // namespace
