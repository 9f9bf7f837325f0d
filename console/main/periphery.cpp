// The status panels, COMPARE, Clear and the "SanDisk Flash" check box of the main window.
#include "console/main/main_form.h"
#include "console/station/data_compare.h"
#include "console/texts/station_texts.h"
#include "device/flash_params.h"
#include "engine/shared_state.h"

void TfmMain::UpdateStatusPanels()
{
    const TStationTexts& t = Texts();
    edVersion->SetCaption("");
    edSN->SetCaption(Settings.SerialMode <= 2 ? t.SerialPanel[Settings.SerialMode] : "");
    std::string format = Settings.FlashTypeSel == 0 ? t.NormalFlash : t.DowngradeFlash;
    const uint8_t mode = Settings.FlashTest;
    if (mode <= 5)
        format += t.ModeNames[mode];
    if (mode >= 1 && mode <= 3) {
        const uint8_t level = Settings.TestPattern;
        if (mode == 2)
            format += level == 0 ? t.LevelSuffix[0] : level == 1 ? t.RandomSuffix : "";
        else if (level <= 5)
            format += t.LevelSuffix[level];
        if (Settings.EccBits <= 4)
            format += t.EccSuffix[Settings.EccBits];
    }
    edFormat->SetCaption(format);
    std::string function;
    if (MixedFlash == 1) {
        function = t.AutoSetting;
    } else {
        for (int k = 0; k < 3; k++)
            if (ActiveFeatures[k] != 0)
                function += t.FeatureTexts[k];
        if (function.empty())
            function = t.NoFeature;
    }
    edFunction->SetCaption(function);
}

void TfmMain::btnDataCompareClick(TObject*)
{
    for (int p = 0; p < kPortCount; p++)
        if (!FRunning[p] && Ports[p].Ready == 1 && !DriveList.empty())
            SetCompareTiming(Ports[p], DriveList[p]);
    RunDataCompare(Settings);
    btnClear->SetEnabled(true);
}

void TfmMain::btnClearClick(TObject*)
{
    UsbRemoved(nullptr);
    btnClear->SetEnabled(false);
}

void TfmMain::cbBCodeSupSanDiskClick(TObject*)
{
    SanDiskFlash = cbBCodeSupSanDisk->Checked() ? 1 : 0;
    ForceRescan = 1;
    RescanPorts();
    RefreshPorts();
}
