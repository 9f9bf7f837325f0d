// The options dialog's flash part: the "Flash ID Select" list read from 740flash.des and the
// forced flash part, the Normal / Down Grade choice, and the advanced section with its hidden
// unlock gesture and the mutual exclusion of the plane and cache-program boxes.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <optional>

#include "console/dialogs/core/option_rules.h"
#include "console/dialogs/option_form.h"
#include "device/cmd.h"
#include "device/flash_params.h"
#include "platform/files.h"
#include "platform/tstrings.h"

namespace {

const char kFlashDescFile[] = "740flash.des";

bool Available(int feature) { return FeatureAvailable[feature].load() != 0; }

} // namespace

// ---- The "Flash ID Select" list ----

void TfmOption::ForEachFlashListLine(const std::function<void(const std::string&, const std::string&)>& f)
{
    const std::string path = WorkPath(kFlashDescFile);
    if (!FileExists(path))
        return;
    TStringList lines;
    lines.SetText(ReadBoundedText(path, kMaxDataFileBytes));
    for (const std::string& line : lines.Items())
        if (std::optional<std::string> name = FlashListName(line))
            f(*name, line);
}

void TfmOption::LoadFlashList()
{
    ForEachFlashListLine([this](const std::string& name, const std::string&) { cbFlashType->Items()->Add(name); });
}

void TfmOption::cbFlashTypeDropDown(TObject*)
{
    // Filled at the first drop-down and kept; a file that lists nothing is read again.
    if (cbFlashType->Items()->Count() == 1)
        LoadFlashList();
}

void TfmOption::ApplyFlashSelection()
{
    // Every line of the chosen name is applied in file order: the last one decides.
    const std::string selected = cbFlashType->Text();
    ForEachFlashListLine([this, &selected](const std::string& name, const std::string& line) {
        if (name == selected)
            ParseFlashLine(FlashIdSelect, line);
    });
}

void TfmOption::ParseFlashLine(uint8_t (&id)[6], const std::string& line)
{
    // Converted whole before anything changes: a bad line leaves the forced part as it was.
    const TFlashLineSelection selection = ReadFlashLine(line);
    std::memcpy(FlashNameSelect, selection.Name, sizeof FlashNameSelect);
    std::copy(std::begin(selection.Id), std::end(selection.Id), id);
}

// ---- Normal or Down Grade flash ----

void TfmOption::rgFlashTypeSelClick(TObject*)
{
    const int set = rgFlashTypeSel->ItemIndex();
    if (set < 0)
        return;
    UpdateFastFormatItem();
    const int index = FeatureSetIndex(static_cast<uint8_t>(set));
    cbCacheProg->SetChecked(FlashFeatureSets[index][FeatureCacheProgram].load() != 0);
    cb2Plane->SetChecked(FlashFeatureSets[index][FeatureTwoPlane].load() != 0);
    cb2PlaneCacheProg->SetChecked(FlashFeatureSets[index][FeatureTwoPlaneCacheProgram].load() != 0);
}

void TfmOption::UpdateFastFormatItem()
{
    const std::string& fastFormat = Texts().FastFormatItem;
    TStrings* items = rgFlashTest->Items();
    const int set = rgFlashTypeSel->ItemIndex();
    if (set == 1) {
        // Down Grade flash has no fast high-level format; a selection on it moves to the
        // item before (the radio group does that without a click).
        if (items->Count() > 5 && items->Strings(5) == fastFormat)
            items->Delete(5);
    } else if (set == 0 && items->Count() == 5) {
        items->Add(fastFormat);
    }
}

// ---- The advanced section ----

void TfmOption::ShowAdvanced()
{
    if (Options.AdvancedUnlock != 0) {
        if (Available(FeatureCacheProgram))
            cbCacheProg->SetEnabled(true);
        if (Available(FeatureTwoPlane))
            cb2Plane->SetEnabled(true);
        if (cbCacheProg->Checked())
            cb2Plane->SetEnabled(false);
        if (cb2Plane->Checked())
            cbCacheProg->SetEnabled(false);
        EnableAdvancedValues();
    } else {
        EnableAdvanced(false);
    }
    // A changed state runs the box's handler, which brings the enabling in line while unlocked.
    cbCacheProg->SetChecked(ActiveFeatures[FeatureCacheProgram].load() != 0);
    cb2Plane->SetChecked(ActiveFeatures[FeatureTwoPlane].load() != 0);
    cb2PlaneCacheProg->SetChecked(ActiveFeatures[FeatureTwoPlaneCacheProgram].load() != 0);
}

void TfmOption::GroupBox6MouseDown(TObject*, TMouseButton, TShiftState, int X, int Y)
{
    const int width = GroupBox6->Width();
    const bool corner = X >= width - kUnlockZone && X < width && Y >= 0 && Y < kUnlockZone;
    if (corner)
        UnlockAdvanced();
    else
        LockAdvanced();
}

void TfmOption::UnlockAdvanced()
{
    Options.AdvancedUnlock = 1;
    const bool fa0 = Available(FeatureCacheProgram);
    const bool fa1 = Available(FeatureTwoPlane);
    const bool fa2 = Available(FeatureTwoPlaneCacheProgram);
    if (fa0)
        cbCacheProg->SetEnabled(true);
    if (fa1)
        cb2Plane->SetEnabled(true);
    if (cb2Plane->Checked() || cb2PlaneCacheProg->Checked())
        cbCacheProg->SetEnabled(false);
    else if (fa0)
        cbCacheProg->SetEnabled(true);
    if (cbCacheProg->Checked()) {
        cb2Plane->SetEnabled(false);
        cb2PlaneCacheProg->SetEnabled(false);
    } else {
        if (fa1)
            cb2Plane->SetEnabled(true);
        if (fa2)
            cb2PlaneCacheProg->SetEnabled(true);
    }
    EnableAdvancedValues();
}

void TfmOption::LockAdvanced()
{
    Options.AdvancedUnlock = 0;
    EnableAdvanced(false);
}

void TfmOption::EnableAdvanced(bool enabled)
{
    for (TControl* c : std::initializer_list<TControl*>{cbCacheProg, cb2Plane, cb2PlaneCacheProg, ed1PRsvBlk,
                                                        ed2PRsvBlk, edRandomSeed, cbLoadDynamicCode})
        c->SetEnabled(enabled);
}

void TfmOption::EnableAdvancedValues()
{
    for (TControl* c : std::initializer_list<TControl*>{ed1PRsvBlk, ed2PRsvBlk, edRandomSeed, cbLoadDynamicCode})
        c->SetEnabled(true);
}

void TfmOption::cbCacheProgClick(TObject*)
{
    if (Options.AdvancedUnlock != 1)
        return;
    if (cbCacheProg->Checked()) {
        cb2Plane->SetEnabled(false);
        cb2PlaneCacheProg->SetEnabled(false);
    } else if (Available(FeatureTwoPlane)) {
        cb2Plane->SetEnabled(true);
    }
}

void TfmOption::cb2PlaneClick(TObject*)
{
    if (Options.AdvancedUnlock != 1)
        return;
    if (Available(FeatureCacheProgram))
        cbCacheProg->SetEnabled(!(cb2Plane->Checked() || cb2PlaneCacheProg->Checked()));
    if (!cb2Plane->Checked()) {
        if (Available(FeatureTwoPlaneCacheProgram))
            cb2PlaneCacheProg->SetChecked(false);
        cb2PlaneCacheProg->SetEnabled(false);
    } else if (Available(FeatureTwoPlaneCacheProgram)) {
        cb2PlaneCacheProg->SetEnabled(true);
    }
}

void TfmOption::cb2PlaneCacheProgClick(TObject*)
{
    if (Options.AdvancedUnlock != 1)
        return;
    if (Available(FeatureCacheProgram))
        cbCacheProg->SetEnabled(!cb2Plane->Checked() && !cb2PlaneCacheProg->Checked());
}

void TfmOption::StoreActiveFeatures()
{
    // Written at once, even when a later check refuses the OK.
    if (Options.AdvancedUnlock != 0) {
        ActiveFeatures[FeatureCacheProgram] = cbCacheProg->Checked() ? 1 : 0;
        ActiveFeatures[FeatureTwoPlane] = cb2Plane->Checked() ? 1 : 0;
        ActiveFeatures[FeatureTwoPlaneCacheProgram] = cb2PlaneCacheProg->Checked() ? 1 : 0;
        return;
    }
    const int set = FeatureSetIndex(static_cast<uint8_t>(rgFlashTypeSel->ItemIndex()));
    for (int i = 0; i < 6; i++)
        ActiveFeatures[i] = FlashFeatureSets[set][i].load();
}
