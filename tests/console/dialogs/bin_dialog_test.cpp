// The volume bin dialog, alone and opened by "Bin Configure": the bins shown, changed, and
// taken only on OK with a change; a text that is no number keeps the dialog open and Cancel
// keeps the old bins.
#include <algorithm>

#include "dialog_fixture.h"

namespace {

using namespace dialogtest;

std::vector<int32_t> BinsOf(const TOptionSettings& s) { return std::vector<int32_t>(s.Bins, s.Bins + 8); }

class BinDialog : public DialogTest {
protected:
    // Runs act inside the bin dialog's modal loop, which "Bin Configure" opens; a bin dialog
    // still open afterwards is cancelled.
    void ConfigureBins(const std::function<void()>& act)
    {
        bool ran = false;
        guitest::Later([&] {
            act();
            ran = true;
            if (fmBinSet->ModalResult() == mrNone)
                ClickButton(fmBinSet->btnCancel);
        });
        ClickButton(form->btnBinConfig);
        EXPECT_TRUE(ran);
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (int slot = 0; slot < 8; slot++)
            texts.push_back(fmBinSet->BinEdit(slot)->Text());
        return texts;
    }
};

TEST_F(BinDialog, TheDesign)
{
    EXPECT_EQ(fmBinSet->Caption(), "Volume Bin Settings");
    EXPECT_EQ(fmBinSet->ClientWidth(), 362);
    EXPECT_EQ(fmBinSet->ClientHeight(), 166);
    EXPECT_EQ(fmBinSet->Label1->Caption(), "Fixed Vlume(Dec, default:0 not fixed, MB)");
    EXPECT_EQ(fmBinSet->btnOK->Caption(), "OK");
    EXPECT_EQ(fmBinSet->btnCancel->Caption(), "Cancel");
    EXPECT_FALSE(fmBinSet->Icon()->Empty());
    for (int slot = 0; slot < 8; slot++) {
        EXPECT_EQ(fmBinSet->lbBin[slot]->Caption(), "Bin0" + std::to_string(slot + 1));
        // Two columns of four.
        EXPECT_EQ(fmBinSet->BinEdit(slot)->Left(), fmBinSet->BinEdit(slot < 4 ? 0 : 4)->Left());
        EXPECT_EQ(fmBinSet->BinEdit(slot)->Top(), fmBinSet->BinEdit(slot % 4)->Top());
        const TControl* c = fmBinSet->BinEdit(slot);
        EXPECT_LE(c->Left() + c->Width(), fmBinSet->ClientWidth());
        EXPECT_LE(fmBinSet->lbBin[slot]->Left() + fmBinSet->lbBin[slot]->Width(), c->Left());
    }
    EXPECT_GT(fmBinSet->BinEdit(4)->Left(), fmBinSet->BinEdit(0)->Left());
    EXPECT_EQ(fmBinSet->edBin03, fmBinSet->BinEdit(2));
}

TEST_F(BinDialog, OkWithoutAChangeTakesNothingAndAChangeTakesAllEight)
{
    TOptionSettings s = defaults;
    const int32_t shown[8] = {0, 128, 256, 0, 0, 0, 0, 0};
    std::copy(shown, shown + 8, s.Bins);
    EXPECT_EQ(Run(s, [&] {
                  ConfigureBins([&] {
                      EXPECT_EQ(Texts(), (std::vector<std::string>{"0", "128", "256", "0", "0", "0", "0", "0"}));
                      ClickButton(fmBinSet->btnOK);
                  });
                  EXPECT_FALSE(fmBinSet->IsChanged());
                  EXPECT_EQ(BinsOf(form->Options), BinsOf(s));
                  ConfigureBins([&] {
                      Type(fmBinSet->edBin03, "512");
                      Type(fmBinSet->edBin08, "0x100");
                      Type(fmBinSet->edBin05, "-7");
                      ClickButton(fmBinSet->btnOK);
                  });
                  EXPECT_TRUE(fmBinSet->IsChanged());
                  // In the working copy at once; the caller sees it only after OK.
                  EXPECT_EQ(BinsOf(form->Options), (std::vector<int32_t>{0, 128, 512, 0, -7, 0, 0, 256}));
                  ClickButton(form->btnOk);
              }),
              mrOk);
    TOptionSettings out = Taken();
    EXPECT_EQ(BinsOf(out), (std::vector<int32_t>{0, 128, 512, 0, -7, 0, 0, 256}));
    EXPECT_TRUE(Shown(platform::MessageKind::Exception).empty());

    // The bins of a cancelled options dialog never reach the caller.
    EXPECT_EQ(Run(s, [&] {
                  ConfigureBins([&] {
                      Type(fmBinSet->edBin01, "64");
                      ClickButton(fmBinSet->btnOK);
                  });
                  EXPECT_EQ(form->Options.Bins[0], 64);
                  ClickButton(form->btnCancel);
              }),
              mrCancel);
}

TEST_F(BinDialog, ALetterGivesTheConversionErrorAndCancelKeepsTheOldBins)
{
    TOptionSettings s = defaults;
    s.Bins[0] = 1024;
    s.Bins[1] = 2048;
    Run(s, [&] {
        ConfigureBins([&] {
            Type(fmBinSet->edBin01, "4096");   // converted before the bad one
            Type(fmBinSet->edBin02, "20O8");
            ClickButton(fmBinSet->btnOK);
            EXPECT_EQ(fmBinSet->ModalResult(), mrNone);   // stays open
            EXPECT_EQ(Shown(platform::MessageKind::Exception),
                      std::vector<std::string>{"'20O8' is not a valid integer value"});
            // Nothing of the failed OK is in the dialog's bins.
            EXPECT_EQ(fmBinSet->Bins[0], 1024);
            Type(fmBinSet->edBin03, "");
            ClickButton(fmBinSet->btnOK);   // an empty edit is no number either
            EXPECT_EQ(Shown(platform::MessageKind::Exception).back(), "'20O8' is not a valid integer value");
            ClickButton(fmBinSet->btnCancel);
        });
        EXPECT_FALSE(fmBinSet->IsChanged());
        EXPECT_EQ(BinsOf(form->Options), BinsOf(s));
        ClickButton(form->btnOk);
    });
    TOptionSettings out = Taken();
    EXPECT_EQ(BinsOf(out), BinsOf(s));
    EXPECT_FALSE(form->IsChanged());

    // Corrected, OK goes through.
    Run(s, [&] {
        ConfigureBins([&] {
            Type(fmBinSet->edBin02, "");
            ClickButton(fmBinSet->btnOK);
            EXPECT_EQ(Shown(platform::MessageKind::Exception).back(), "'' is not a valid integer value");
            Type(fmBinSet->edBin02, "3000");
            ClickButton(fmBinSet->btnOK);
        });
        EXPECT_EQ(form->Options.Bins[1], 3000);
    });
}

TEST_F(BinDialog, TheDialogKeepsItsValuesBetweenShowingsUntilTheNextSetBins)
{
    const int32_t bins[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    fmBinSet->SetBins(bins);
    guitest::Later([&] {
        Type(fmBinSet->edBin04, "40");
        ClickButton(fmBinSet->btnCancel);
    });
    EXPECT_EQ(fmBinSet->ShowModal(), mrCancel);
    EXPECT_EQ(fmBinSet->edBin04->Text(), "40");
    EXPECT_FALSE(fmBinSet->IsChanged());
    int32_t out[8] = {};
    fmBinSet->GetBins(out);
    EXPECT_EQ(std::vector<int32_t>(out, out + 8), std::vector<int32_t>(bins, bins + 8));
    // The close box is Cancel too.
    guitest::Later([&] { fmBinSet->Widget()->close(); });
    EXPECT_EQ(fmBinSet->ShowModal(), mrCancel);
}

} // namespace
