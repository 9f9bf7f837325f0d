// What the main window's OPTION button needs of the options dialog. The dialog form
// implements it; the program entry hands it to the main window (TfmMain::OptionDialog).
#pragma once
#include "records/option_settings.h"

class IOptionDialog {
public:
    virtual ~IOptionDialog() = default;
    // Hands the settings in force to the dialog (its working and saved copies).
    virtual void SetOptions(const TOptionSettings& settings) = 0;
    // Shows the dialog modally; true when it was closed with OK.
    virtual bool Execute() = 0;
    // After OK: whether the settings changed, the changed settings, and whether the
    // serial-number fields changed.
    virtual bool IsChanged() const = 0;
    virtual void GetOptions(TOptionSettings& settings) const = 0;
    virtual bool IsSerialChanged() const = 0;
};
