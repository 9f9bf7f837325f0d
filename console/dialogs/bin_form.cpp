/*
 * Builds and runs the volume bin dialog, in which eight edits mirror the Bins array. SetBins fills
 * both Bins and SavedBins and shows them. OK parses the edits back into Bins through ReadBins. The
 * caller then uses IsChanged to compare against SavedBins before taking the result with GetBins.
 * The global fmBinSet points at the instance the options dialog opens and is cleared when that
 * instance is destroyed.
 */
#include "console/dialogs/bin_form.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/files.h"
#include "platform/strconv.h"
#include "workdir/vendor_cfg.h"

TfmBinSet* fmBinSet = nullptr;

TfmBinSet::TfmBinSet(TComponent* AOwner) : TForm(AOwner)
{
    const TBinFormTexts& t = BinFormTexts();
    SetName("fmBinSet");
    SetCaption(t.Caption);
    SetBorderStyle(bsSingle);
    SetBorderIcons(biSystemMenu | biMinimize);
    SetPosition(poScreenCenter);
    SetClientWidth(362);
    SetClientHeight(166);
    Font()->SetName("MS Sans Serif");
    Font()->SetHeight(-11);

    Label1 = new TLabel(this);
    Label1->SetName("Label1");
    Label1->SetLeft(16);
    Label1->SetTop(10);
    Label1->SetCaption(t.Label1);

    // Two columns of four: slots 0..3 on the left, 4..7 on the right.
    TEdit** named[8] = {&edBin01, &edBin02, &edBin03, &edBin04, &edBin05, &edBin06, &edBin07, &edBin08};
    for (int slot = 0; slot < 8; slot++) {
        const int left = slot < 4 ? 16 : 192;
        // Rows are 24 pixels apart. For example, slot 5 goes to the right column (left 192) at top
        // 34 + 24 * (5 % 4) = 58.
        const int top = 34 + 24 * (slot % 4);
        const std::string number = std::to_string(slot + 1);
        lbBin[slot] = new TLabel(this);
        // Slot numbers run 1 to 8, so the names come out as lbBin01..lbBin08 and edBin01..edBin08.
        lbBin[slot]->SetName("lbBin0" + number);
        lbBin[slot]->SetLeft(left);
        lbBin[slot]->SetTop(top + 4);
        lbBin[slot]->SetCaption(t.Bins[static_cast<size_t>(slot)]);
        TEdit* edit = new TEdit(this);
        edit->SetName("edBin0" + number);
        edit->SetBounds(left + 48, top, 106, 21);
        edits_[slot] = edit;
        *named[slot] = edit;
    }

    btnOK = new TButton(this);
    btnOK->SetName("btnOK");
    btnOK->SetBounds(96, 132, 75, 25);
    btnOK->SetCaption(t.btnOK);
    btnOK->OnClick = [this](TObject* Sender) { btnOKClick(Sender); };
    btnCancel = new TButton(this);
    btnCancel->SetName("btnCancel");
    btnCancel->SetBounds(192, 132, 75, 25);
    btnCancel->SetCaption(t.btnCancel);
    btnCancel->OnClick = [this](TObject* Sender) { btnCancelClick(Sender); };

    Icon()->LoadFromFile(WorkPath(Brand + ".ico"));
}

TfmBinSet::~TfmBinSet()
{
    // Only the instance the global points at clears it, so destroying any other instance leaves
    // fmBinSet alone.
    if (fmBinSet == this)
        fmBinSet = nullptr;
}

void TfmBinSet::SetBins(const int32_t (&bins)[8])
{
    std::copy(std::begin(bins), std::end(bins), Bins);
    // SavedBins is the baseline IsChanged compares against. Because both arrays get the same
    // input, a fresh SetBins reports no change.
    std::copy(std::begin(bins), std::end(bins), SavedBins);
    ShowBins();
}

void TfmBinSet::ShowBins()
{
    for (int slot = 0; slot < 8; slot++)
        edits_[slot]->SetText(std::to_string(Bins[slot]));
}

bool TfmBinSet::IsChanged() const { return !std::equal(std::begin(Bins), std::end(Bins), SavedBins); }

void TfmBinSet::GetBins(int32_t (&bins)[8]) const { std::copy(std::begin(Bins), std::end(Bins), bins); }

bool TfmBinSet::ReadBins()
{
    int32_t read[8];
    for (int slot = 0; slot < 8; slot++)
        read[slot] = StrToInt(edits_[slot]->Text());
    // Every slot is converted into a local array first, so a conversion that raises on any slot
    // leaves Bins untouched.
    std::copy(std::begin(read), std::end(read), Bins);
    return true;
}

void TfmBinSet::btnOKClick(TObject*)
{
    if (ReadBins())
        SetModalResult(mrOk);
}

void TfmBinSet::btnCancelClick(TObject*) { SetModalResult(mrCancel); }
