/*
 * Builds the header panel texts and the timer text from the settings and a port record's live
 * counts, taking every word from the table in force. Values outside a table's range add nothing
 * instead of indexing past it.
 */
#include "console/station/status_panels.h"

#include "console/texts/station_texts.h"

TStatusPanels StatusPanelTexts(const TOptionSettings& settings, bool mixedFlash, const uint8_t (&features)[3])
{
    const TStationTexts& t = Texts();
    TStatusPanels panels;
    // A SerialMode above 2 leaves this panel empty.
    if (settings.SerialMode <= 2)
        panels.SerialMode = t.SerialPanel[settings.SerialMode];

    panels.Format = settings.FlashTypeSel == 0 ? t.NormalFlash : t.DowngradeFlash;
    const uint8_t mode = settings.FlashTest;
    if (mode <= 5)
        panels.Format += t.ModeNames[mode];
    // Scan, Scan(Fast) and Low Level Format name their pattern and ECC setting.
    if (mode >= 1 && mode <= 3) {
        const uint8_t level = settings.TestPattern;
        // Scan(Fast) takes only level 0 or random; any other level adds no suffix.
        if (mode == 2)
            panels.Format += level == 0 ? t.LevelSuffix[0] : level == 1 ? t.RandomSuffix : "";
        else if (level <= 5)
            panels.Format += t.LevelSuffix[level];
        if (settings.EccBits <= 4)
            panels.Format += t.EccSuffix[settings.EccBits];
    }

    if (mixedFlash) {
        panels.Function = t.AutoSetting;
    } else {
        // Each switched-on feature appends its text in index order; with none on, the panel says
        // NoFeature.
        for (int k = 0; k < 3; k++)
            if (features[k] != 0)
                panels.Function += t.FeatureTexts[k];
        if (panels.Function.empty())
            panels.Function = t.NoFeature;
    }
    return panels;
}

std::string ElapsedTimeText(uint64_t elapsedMs)
{
    const uint64_t m = elapsedMs / 60000;
    const uint64_t s = (elapsedMs / 1000) % 60;
    // Digits are built by hand so that 7507000 ms gives m 125, s 7 and "125:07".
    return std::to_string(m / 10) + std::to_string(m % 10) + ":" + std::to_string(s / 10) + std::to_string(s % 10);
}

std::string RunningPortText(const std::string& text, const TPortRecord& record)
{
    const uint8_t cell = record.CellType;
    const uint64_t count = record.BadBlockCount.load();
    // Example: cell type 0 with 3 bad blocks, 2 chip enables and 4096 blocks each gives "6/8192".
    const uint64_t bad = cell == 0 || cell == 3 ? 2 * count : count;
    const uint64_t total = static_cast<uint64_t>(record.CeCount.load()) * record.BlocksPerCe.load();
    // Text with no ")" keeps nothing, so the result starts with the space.
    const size_t close = text.rfind(')');
    return (close == std::string::npos ? std::string() : text.substr(0, close + 1)) + " " + std::to_string(bad) + "/" +
           std::to_string(total);
}
