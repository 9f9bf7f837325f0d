/*
 * Builds GetMastrelInfo's window in code and links it to the device query. The constructor picks
 * the script from the user's language, creates the controls, sets the captions and hooks USB
 * arrival and removal. Showing the form and each arrival or removal rebuild the drive list. A
 * double-click hands the chosen entry to QueryDevice with the form as its view, and the query
 * answers through ShowInfo and ShowProductionInfo.
 */
#include "viewer/form/main_form.h"

#include "platform/language.h"
#include "viewer/core/info_texts.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner)
{
    // The design. The memo is made first: it comes first in the tab order.
    SetClientWidth(400);
    SetClientHeight(456);
    SetBorderStyle(bsSingle);
    SetBorderIcons(biSystemMenu | biMinimize);
    SetPosition(poScreenCenter);
    SetColor(clBtnFace);
    Font()->SetName("MS Sans Serif");
    Font()->SetHeight(-11);
    SetCaption("GetMastrelInfo");
    OnShow = [this](TObject* Sender) { FormShow(Sender); };

    const uint16_t langId = GetUserDefaultLangID();
    // FTraditional must be set before ShowInfo(InfoCaptions) below, because that call reads it to
    // pick the captions.
    FTraditional = viewer::UsesTraditionalTexts(langId);
    // The designs' fonts are Windows fonts; the character set of the chosen texts picks a
    // Chinese font that shows them.
    const TFontCharset charset = FTraditional ? CHINESEBIG5_CHARSET : GB2312_CHARSET;

    Memo1 = new TMemo(this);
    Memo1->SetName("Memo1");
    Memo1->SetBounds(16, 149, 369, 300);
    Memo1->SetColor(cl3DLight);
    Memo1->Font()->SetName("Courier New");
    Memo1->Font()->SetHeight(-11);
    Memo1->Font()->SetCharset(charset);
    Memo1->SetReadOnly(true);
    Memo1->SetScrollBars(ssVertical);
    Memo1->Lines()->Add("");

    Label2 = new TLabel(this);
    Label2->SetName("Label2");
    Label2->SetBounds(18, 11, 52, 13);
    Label2->Font()->SetName("新細明體");
    Label2->Font()->SetHeight(-13);
    Label2->Font()->SetCharset(charset);

    ListBox1 = new TListBox(this);
    ListBox1->SetName("ListBox1");
    ListBox1->SetBounds(16, 32, 369, 85);
    ListBox1->OnDblClick = [this](TObject* Sender) { ListBox1DblClick(Sender); };

    Label3 = new TLabel(this);
    Label3->SetName("Label3");
    Label3->SetBounds(18, 129, 104, 13);
    // Label3 copies Label2's finished font, so Label2's font must be set up before this line.
    Label3->Font()->Assign(*Label2->Font());

    // The caption names the language whose texts are shown.
    SetCaption(viewer::ViewerCaption(langId));
    // Code 0 fills both label captions, so it has to come after both labels are created.
    ShowInfo(viewer::InfoCaptions, "");

    FUsb = std::make_unique<TComponentUSB>();
    // The handlers are attached only when the component registered. Otherwise the list is built
    // only when the form is shown.
    if (FUsb->IsRegistered()) {
        FUsb->OnUSBArrival = [this](TComponentUSB* Sender) { UsbArrival(Sender); };
        FUsb->OnUSBRemove = [this](TComponentUSB* Sender) { UsbRemoved(Sender); };
    }
}

TForm1::~TForm1()
{
    // The USB component is released before the rest of the form goes. Form1 is cleared only when
    // it names this form.
    FUsb.reset();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::FormShow(TObject*) { RebuildDriveList(); }

void TForm1::UsbArrival(TComponentUSB*) { RebuildDriveList(); }

void TForm1::UsbRemoved(TComponentUSB*) { RebuildDriveList(); }

void TForm1::RebuildDriveList()
{
    // The memo is cleared with the list, so no earlier device's lines stay next to the new list.
    Memo1->Clear();
    ListBox1->Clear();
    for (const std::string& drive : viewer::RemovableDriveList())
        ListBox1->Items()->Add(drive);
}

void TForm1::ListBox1DblClick(TObject*)
{
    const int index = ListBox1->ItemIndex();
    // No selection (index -1) or an index outside the list does nothing.
    if (index < 0 || index >= ListBox1->Count())
        return;
    // The entry is copied before the memo is cleared and the query runs.
    const std::string entry = ListBox1->Items()->Strings(index);
    Memo1->Clear();
    viewer::QueryDevice(entry, FTraditional, *this);
}

void TForm1::ShowInfo(int code, const std::string& text)
{
    if (code == viewer::InfoCaptions) {
        const viewer::TInfoCaptions captions = viewer::InfoCaptionTexts(FTraditional);
        Label2->SetCaption(captions.Label2);
        Label3->SetCaption(captions.Label3);
        return;
    }
    const std::string line = viewer::InfoLine(FTraditional, code, text);
    // InfoLine answers "" for codes it does not know, and those add no line.
    if (!line.empty())
        Memo1->Lines()->Add(line);
}

void TForm1::ShowProductionInfo(const TProductionRecord& record)
{
    for (const std::string& line : viewer::ProductionInfoLines(FTraditional, record))
        Memo1->Lines()->Add(line);
}
