// The flash part of the options dialog: the "Flash ID Select" list from 740flash.des and the
// forced part, Normal and Down Grade flash, the hidden unlock gesture and the plane and
// cache-program boxes.
#include <array>

#include "dialog_fixture.h"

namespace {

using namespace dialogtest;

std::vector<std::string> Items(TComboBox* combo) { return combo->Items()->Items(); }
std::vector<std::string> Items(TRadioGroup* group) { return group->Items()->Items(); }

// Opens the list as the operator does (F4), which fills it at the first time.
void DropDown(TComboBox* combo)
{
    auto* q = static_cast<QComboBox*>(combo->Widget());
    combo->SetFocus();
    QTest::keyClick(q, Qt::Key_F4);
    q->hidePopup();
}

std::string NameSelect() { return std::string(FlashNameSelect, sizeof FlashNameSelect); }

std::vector<int> IdSelect() { return std::vector<int>(FlashIdSelect, FlashIdSelect + 6); }

const char kDescription[] =
    "// the station's flash parts\r\n"
    "; ---- SLC, 2 KB pages\r\n"
    "K9F1G08U0X        ,4,0xEC,0xF1,0x80,0x15,0x32,SLC,X08,2KB,6,Auto,OFF,128,0|ON,OFF,OFF,OFF,OFF,OFF|ON,OFF,OFF,OFF,OFF,OFF\r\n"
    "HY27UF082G2A  ,4,0xAD,0xDA,0x80,0x15,0x32,SLC,X08,2KB,6,Auto,OFF,256,0|ON,OFF,OFF,OFF,OFF,OFF|ON,OFF,OFF,OFF,OFF,OFF\r\n"
    "[SLC],1,2,3,4\r\n"
    "5,6,7,8,9\r\n"
    "   K9 indented line,4,1,2,3,4,5\r\n"
    "ab\r\n"
    "K9F1G08U0X  second,4,0x98,0xD1,0x90,0x26,0x21,SLC,X08,2KB,6,Auto,OFF,128,0|ON,OFF,OFF,OFF,OFF,OFF|ON,OFF,OFF,OFF,OFF,OFF\r\n"
    "UNKNOWN FLASH TYPE,4,0xFF,0xFF,0xFF,0xFF,0x32,SLC,X08,2KB,6,Auto,OFF,128,0|ON,OFF,OFF,OFF,OFF,OFF|ON,OFF,OFF,OFF,OFF,OFF\r\n"
    "BROKEN PART ,4,0xEC,0xZZ,0x80,0x15,0x32,SLC\r\n";

class OptionFlash : public DialogTest {};

TEST_F(OptionFlash, TheListHoldsThePartNamesOfTheFileOnceFilledAtTheFirstDropDown)
{
    dir.Write("740flash.des", std::string(kDescription));
    Run(defaults, [&] {
        EXPECT_EQ(Items(form->cbFlashType), std::vector<std::string>{"Auto Detect"});
        DropDown(form->cbFlashType);
        // Comment lines with "//", lines starting with a blank or "[", short lines and names
        // holding "UNKNOWN" are left out; a ";" line and a parameter line are listed (the
        // dialog's own, looser rule); equal names appear twice.
        const std::vector<std::string> expected{"Auto Detect", "; ",           "K9F1G08U0X ", "HY27UF082G2A ", "",
                                                "K9F1G08U0X ", "BROKEN "};
        EXPECT_EQ(Items(form->cbFlashType), expected);
        EXPECT_EQ(form->cbFlashType->ItemIndex(), 0);
        DropDown(form->cbFlashType);   // kept: not read again
        EXPECT_EQ(Items(form->cbFlashType), expected);
    });
    // The list and its selection stay between showings.
    Run(defaults, [&] { EXPECT_EQ(form->cbFlashType->Items()->Count(), 7); });
}

TEST_F(OptionFlash, AChosenPartForcesTheIdOfTheLastLineOfItsName)
{
    dir.Write("740flash.des", std::string(kDescription));
    FlashIdSelect[4] = 0x44;
    FlashIdSelect[5] = 0x55;
    EXPECT_EQ(Run(defaults, [&] {
                  DropDown(form->cbFlashType);
                  Choose(form->cbFlashType, 2);   // the first "K9F1G08U0X "
                  ClickButton(form->btnOk);
              }),
              mrOk);
    // Both lines of the name were applied in file order: the later one decides.
    EXPECT_EQ(IdSelect(), (std::vector<int>{0x98, 0xD1, 0x90, 0x26, 0x44, 0x55}));
    EXPECT_EQ(NameSelect(), "K9F1G08U0X  second");

    EXPECT_EQ(Run(defaults, [&] {
                  Choose(form->cbFlashType, 3);
                  ClickButton(form->btnOk);
              }),
              mrOk);
    EXPECT_EQ(IdSelect(), (std::vector<int>{0xAD, 0xDA, 0x80, 0x15, 0x44, 0x55}));
    EXPECT_EQ(NameSelect(), "HY27UF082G2A  ,4,0");

    // "Auto Detect" sets only byte 0.
    EXPECT_EQ(Run(defaults, [&] {
                  Choose(form->cbFlashType, 0);
                  ClickButton(form->btnOk);
              }),
              mrOk);
    EXPECT_EQ(IdSelect(), (std::vector<int>{0xFF, 0xDA, 0x80, 0x15, 0x44, 0x55}));
    EXPECT_TRUE(Shown().empty());
}

TEST_F(OptionFlash, ALineThatDoesNotConvertChangesNothingAndKeepsTheDialogOpen)
{
    dir.Write("740flash.des", std::string(kDescription));
    const std::vector<int> before = IdSelect();
    const std::string nameBefore = NameSelect();
    struct Case {
        int Item;
        std::string Error;
    } cases[] = {
        {6, "'0xZZ' is not a valid integer value"},   // "BROKEN "
        {1, "'' is not a valid integer value"},       // the ";" line: too few commas
        {4, "'' is not a valid integer value"},       // the parameter line of the empty name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Item);
        sink.Clear();
        EXPECT_EQ(Run(defaults, [&] {
                      DropDown(form->cbFlashType);
                      Choose(form->cbFlashType, c.Item);
                      ClickButton(form->btnOk);
                      EXPECT_EQ(form->ModalResult(), mrNone);
                  }),
                  mrCancel);
        EXPECT_EQ(Shown(platform::MessageKind::Exception), std::vector<std::string>{c.Error});
        EXPECT_EQ(IdSelect(), before);
        EXPECT_EQ(NameSelect(), nameBefore);
    }
}

TEST_F(OptionFlash, WithoutTheFileTheListKeepsAutoDetectAndIsReadAgainAtEveryDropDown)
{
    Run(defaults, [&] {
        DropDown(form->cbFlashType);
        EXPECT_EQ(Items(form->cbFlashType), std::vector<std::string>{"Auto Detect"});
        dir.Write("740flash.des", std::string("TC58NVG0S3 ,4,0x98,0xF1,0x80,0x15,0x32\n"));
        DropDown(form->cbFlashType);
        EXPECT_EQ(Items(form->cbFlashType), (std::vector<std::string>{"Auto Detect", "TC58NVG0S3 "}));
        Choose(form->cbFlashType, 1);
        dir.Remove("740flash.des");
        ClickButton(form->btnOk);   // no file: nothing to apply
    });
    EXPECT_EQ(IdSelect(), std::vector<int>(6, 0xFF));
    EXPECT_EQ(NameSelect(), std::string(18, ' '));
}

TEST_F(OptionFlash, APressInTheTopRightCornerUnlocksAndAnyOtherPressLocks)
{
    for (int i = 0; i < 3; i++)
        FeatureAvailable[i] = 1;
    Run(defaults, [&] {
        TGroupBox* box = form->GroupBox6;
        const int w = box->Width();
        ASSERT_EQ(w, 225);
        struct Step {
            int X, Y;
            Qt::MouseButton Button;
            bool Unlocked;
        } steps[] = {
            {w - 1, 0, Qt::LeftButton, true},                          // the very corner
            {w - 20, 40, Qt::LeftButton, false},                       // inside the box
            {w - TfmOption::kUnlockZone, TfmOption::kUnlockZone - 1, Qt::RightButton, true},   // any button
            {w - TfmOption::kUnlockZone - 1, 3, Qt::LeftButton, false},   // just left of the zone
            {w - 2, 1, Qt::MiddleButton, true},
            {w - 2, TfmOption::kUnlockZone, Qt::LeftButton, false},      // just below it
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(std::to_string(s.X) + "," + std::to_string(s.Y));
            Press(box, s.X, s.Y, s.Button);
            EXPECT_EQ(form->Options.AdvancedUnlock, s.Unlocked ? 1 : 0);
            for (TControl* c : std::vector<TControl*>{form->cbCacheProg, form->cb2Plane, form->cb2PlaneCacheProg,
                                                      form->ed1PRsvBlk, form->ed2PRsvBlk, form->edRandomSeed,
                                                      form->cbLoadDynamicCode})
                EXPECT_EQ(c->Enabled(), s.Unlocked) << c->Name();
        }
        // While unlocked, a press on an enabled box inside is the box's; while locked the
        // disabled box lets the press through to the group, which locks.
        Press(box, w - 1, 0);
        Click(form->cbLoadDynamicCode);
        EXPECT_EQ(form->Options.AdvancedUnlock, 1);
        EXPECT_FALSE(form->cbLoadDynamicCode->Checked());
        Press(box, 200, 60);
        ASSERT_EQ(form->Options.AdvancedUnlock, 0);
        Click(form->cbLoadDynamicCode);
        EXPECT_FALSE(form->cbLoadDynamicCode->Checked());
        EXPECT_EQ(form->Options.AdvancedUnlock, 0);
    });
}

TEST_F(OptionFlash, TheUnlockReachesTheSettingsWithOkAndTheNextShowingStartsUnlocked)
{
    FeatureAvailable[0] = 1;
    EXPECT_EQ(Run(defaults, [&] {
                  Press(form->GroupBox6, form->GroupBox6->Width() - 1, 0);
                  ClickButton(form->btnOk);
              }),
              mrOk);
    TOptionSettings settings = Taken();
    EXPECT_EQ(settings.AdvancedUnlock, 1);
    Run(settings, [&] {
        EXPECT_TRUE(form->cbCacheProg->Enabled());
        EXPECT_FALSE(form->cb2Plane->Enabled());   // not available
        EXPECT_TRUE(form->ed1PRsvBlk->Enabled());
        EXPECT_TRUE(form->cbLoadDynamicCode->Enabled());
    });
    Run(defaults, [&] { EXPECT_FALSE(form->cbCacheProg->Enabled()); });
}

TEST_F(OptionFlash, ThePlaneAndCacheProgramBoxesExcludeEachOther)
{
    FeatureAvailable[0] = 1;
    FeatureAvailable[1] = 1;
    Run(defaults, [&] {
        Press(form->GroupBox6, form->GroupBox6->Width() - 1, 0);
        EXPECT_TRUE(form->cbCacheProg->Enabled());
        EXPECT_TRUE(form->cb2Plane->Enabled());
        EXPECT_FALSE(form->cb2PlaneCacheProg->Enabled());   // FA2 not set
        Click(form->cbCacheProg);
        ASSERT_TRUE(form->cbCacheProg->Checked());
        EXPECT_FALSE(form->cb2Plane->Enabled());
        EXPECT_FALSE(form->cb2PlaneCacheProg->Enabled());
        Click(form->cbCacheProg);
        EXPECT_TRUE(form->cb2Plane->Enabled());
        Click(form->cb2Plane);
        ASSERT_TRUE(form->cb2Plane->Checked());
        EXPECT_FALSE(form->cbCacheProg->Enabled());
        EXPECT_FALSE(form->cb2PlaneCacheProg->Enabled());   // FA2 not set: stays off
    });

    FeatureAvailable[2] = 1;
    Run(defaults, [&] {
        Press(form->GroupBox6, form->GroupBox6->Width() - 1, 0);
        EXPECT_TRUE(form->cb2PlaneCacheProg->Enabled());   // the gesture may enable it alone
        Click(form->cb2Plane);
        EXPECT_FALSE(form->cbCacheProg->Enabled());
        EXPECT_TRUE(form->cb2PlaneCacheProg->Enabled());
        Click(form->cb2PlaneCacheProg);
        ASSERT_TRUE(form->cb2PlaneCacheProg->Checked());
        // Unchecking two-plane unchecks and disables its cache program; with neither checked
        // the single-plane cache program comes back.
        Click(form->cb2Plane);
        EXPECT_FALSE(form->cb2PlaneCacheProg->Checked());
        EXPECT_FALSE(form->cb2PlaneCacheProg->Enabled());
        EXPECT_TRUE(form->cbCacheProg->Enabled());
    });
}

TEST_F(OptionFlash, LockedTheBoxesFollowTheFlashRowAndRunNoRules)
{
    for (int i = 0; i < 3; i++)
        FeatureAvailable[i] = 1;
    ActiveFeatures[0] = 1;
    ActiveFeatures[1] = 1;
    Run(defaults, [&] {
        EXPECT_TRUE(form->cbCacheProg->Checked());
        EXPECT_TRUE(form->cb2Plane->Checked());
        EXPECT_FALSE(form->cb2PlaneCacheProg->Checked());
        for (TCheckBox* box : {form->cbCacheProg, form->cb2Plane, form->cb2PlaneCacheProg})
            EXPECT_FALSE(box->Enabled());
        // Unlocked with both checked, each excludes the other.
        Press(form->GroupBox6, form->GroupBox6->Width() - 1, 0);
        EXPECT_FALSE(form->cbCacheProg->Enabled());
        EXPECT_FALSE(form->cb2Plane->Enabled());
    });
}

TEST_F(OptionFlash, OkSetsTheSwitchesInForceFromTheRowWhileLockedAndFromTheBoxesWhileUnlocked)
{
    const uint8_t normal[6] = {1, 0, 1, 1, 0, 1};
    const uint8_t downGrade[6] = {0, 1, 0, 0, 1, 0};
    auto setAll = [](std::atomic<uint8_t>* a, const uint8_t* v) {
        for (int i = 0; i < 6; i++)
            a[i] = v[i];
    };
    auto active = [] {
        std::vector<int> v;
        for (auto& a : ActiveFeatures)
            v.push_back(a.load());
        return v;
    };
    setAll(FlashFeatureSets[0], normal);
    setAll(FlashFeatureSets[1], downGrade);
    for (int i = 0; i < 3; i++)
        FeatureAvailable[i] = 1;

    EXPECT_EQ(Run(defaults, [&] {
                  Choose(form->rgFlashTypeSel, 1);
                  ClickButton(form->btnOk);
              }),
              mrOk);
    EXPECT_EQ(active(), (std::vector<int>{0, 1, 0, 0, 1, 0}));

    // Unlocked: only elements 0..2, from the boxes; 3..5 stay. Written even when a later check
    // refuses the OK.
    setAll(ActiveFeatures, std::array<uint8_t, 6>{0, 0, 0, 1, 1, 1}.data());
    EXPECT_EQ(Run(defaults, [&] {
                  Press(form->GroupBox6, form->GroupBox6->Width() - 1, 0);
                  EXPECT_EQ(form->cbCacheProg->Checked(), false);
                  Click(form->cbCacheProg);
                  Type(form->edVid, "XYZ");
                  ClickButton(form->btnOk);
              }),
              mrCancel);
    EXPECT_EQ(active(), (std::vector<int>{1, 0, 0, 1, 1, 1}));
    TOptionSettings out = Taken();
    EXPECT_EQ(out.SinglePlaneCacheProg, 1);
    EXPECT_EQ(out.TwoPlane, 0);
}

TEST_F(OptionFlash, DownGradeFlashHasNoFastHighLevelFormat)
{
    const uint8_t downGrade[6] = {0, 1, 1, 0, 0, 0};
    for (int i = 0; i < 6; i++)
        FlashFeatureSets[1][i] = downGrade[i];
    TOptionSettings fast = defaults;
    fast.FlashTest = 5;
    Run(fast, [&] {
        ASSERT_EQ(form->rgFlashTest->Items()->Count(), 6);
        EXPECT_EQ(form->rgFlashTest->ItemIndex(), 5);
        Choose(form->rgFlashTypeSel, 1);
        EXPECT_EQ(Items(form->rgFlashTest), (std::vector<std::string>{"Erase", "Scan", "Scan(Fast)",
                                                                      "Low Level Format",
                                                                      "High Level Format (Default)"}));
        EXPECT_EQ(form->rgFlashTest->ItemIndex(), 4);
        // The boxes take the Down Grade set of the row.
        EXPECT_FALSE(form->cbCacheProg->Checked());
        EXPECT_TRUE(form->cb2Plane->Checked());
        EXPECT_TRUE(form->cb2PlaneCacheProg->Checked());
        Choose(form->rgFlashTypeSel, 0);
        EXPECT_EQ(form->rgFlashTest->Items()->Count(), 6);
        EXPECT_EQ(form->rgFlashTest->Items()->Strings(5), "High Level Format (Fast)");
        EXPECT_EQ(form->rgFlashTest->ItemIndex(), 4);   // restored, not selected
        EXPECT_FALSE(form->cb2Plane->Checked());
    });

    // Stored Down Grade with the fast format: shown as the default format, stored as 4.
    TOptionSettings stored = fast;
    stored.FlashTypeSel = 1;
    EXPECT_EQ(Run(stored, [&] {
                  EXPECT_EQ(form->rgFlashTest->Items()->Count(), 5);
                  EXPECT_EQ(form->rgFlashTest->ItemIndex(), 4);
                  EXPECT_TRUE(form->cbRsvBadBlk->Checked());
                  EXPECT_FALSE(form->cbRsvBadBlk->Enabled());
                  ClickButton(form->btnOk);
              }),
              mrOk);
    TOptionSettings out = Taken();
    EXPECT_EQ(out.FlashTest, 4);
    EXPECT_EQ(out.FlashTypeSel, 1);

    // A flash type the dialog does not offer is Normal Flash, as everywhere else.
    TOptionSettings odd = defaults;
    odd.FlashTypeSel = 7;
    Run(odd, [&] {
        EXPECT_EQ(form->rgFlashTypeSel->ItemIndex(), 0);
        EXPECT_EQ(form->rgFlashTest->Items()->Count(), 6);
    });
}

} // namespace
