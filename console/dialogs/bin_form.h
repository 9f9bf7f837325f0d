// TfmBinSet, the volume bin dialog: the eight fixed volume sizes of the settings, in MB (0:
// the slot is empty). Opened only by the options dialog's "Bin Configure":
//     fmBinSet->SetBins(bins);
//     if (fmBinSet->ShowModal() == mrOk && fmBinSet->IsChanged()) fmBinSet->GetBins(bins);
#pragma once
#include <cstdint>

#include "console/dialogs/core/dialog_texts.h"
#include "platform/forms/forms.h"
#include "platform/forms/stdctrls.h"

class TfmBinSet : public TForm {
public:
    // Builds the design and loads the form icon from Brand followed by ".ico" (raises
    // EFOpenError when it is missing).
    explicit TfmBinSet(TComponent* AOwner);
    ~TfmBinSet() override;

    TLabel* Label1;
    TLabel* lbBin[8];      // "Bin01".."Bin08"
    TEdit* edBin01;
    TEdit* edBin02;
    TEdit* edBin03;
    TEdit* edBin04;
    TEdit* edBin05;
    TEdit* edBin06;
    TEdit* edBin07;
    TEdit* edBin08;
    TButton* btnOK;
    TButton* btnCancel;

    // The bins being edited and those handed in by the last SetBins.
    int32_t Bins[8] = {};
    int32_t SavedBins[8] = {};

    void SetBins(const int32_t (&bins)[8]);
    void ShowBins();
    bool IsChanged() const;
    void GetBins(int32_t (&bins)[8]) const;
    // Reads the eight edits (the platform's integer conversion) and, when all of them
    // converted, takes them into Bins; an edit that holds no integer raises EConvertError and
    // leaves Bins as they were.
    bool ReadBins();

    void btnOKClick(TObject* Sender);
    void btnCancelClick(TObject* Sender);

    // The edit of a slot, 0..7.
    TEdit* BinEdit(int slot) const { return edits_[slot]; }

private:
    TEdit* edits_[8];
};

extern TfmBinSet* fmBinSet;
