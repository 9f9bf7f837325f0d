// TForm1, GetMastrelInfo's one window: the removable drives in a list and, after a
// double-click on one, what the device says about itself in a memo, in Traditional Chinese
// for the Taiwan language setting and in Simplified Chinese for every other.
#pragma once
#include <memory>
#include <string>

#include "device/comp_usb.h"
#include "platform/forms/forms.h"
#include "platform/forms/stdctrls.h"
#include "viewer/core/device_query.h"

class TForm1 : public TForm, public viewer::IInfoView {
public:
    explicit TForm1(TComponent* AOwner);
    ~TForm1() override;

    TLabel* Label2;
    TListBox* ListBox1;
    TLabel* Label3;
    TMemo* Memo1;

    // Rebuild the drive list (and clear the memo).
    void FormShow(TObject* Sender);
    void UsbArrival(TComponentUSB* Sender);
    void UsbRemoved(TComponentUSB* Sender);
    // The device query of the selected drive; nothing when no drive is selected.
    void ListBox1DblClick(TObject* Sender);

    // Code 0 sets the two label captions; codes 1..8 add one status line to the memo; other
    // codes do nothing.
    void ShowInfo(int code, const std::string& text) override;
    // Adds the production lines of the record to the memo.
    void ShowProductionInfo(const TProductionRecord& record) override;

    bool Traditional() const { return FTraditional; }
    // The arrival component (for the platform and the tests).
    TComponentUSB* UsbComponent() const { return FUsb.get(); }

private:
    void RebuildDriveList();

    bool FTraditional = false;
    std::unique_ptr<TComponentUSB> FUsb;
};

extern TForm1* Form1;
