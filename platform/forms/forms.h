// The form: a top-level window with a fixed client area (the station's forms have a single
// fixed border, system menu and minimise box, and appear centred on the screen).
#pragma once
#include "platform/forms/controls.h"

class QEventLoop;

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

enum TPosition { poDesigned, poScreenCenter };
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };
enum TBorderIcon { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };
using TBorderIcons = int;   // a combination of TBorderIcon bits

class TForm : public TWinControl {
public:
    // AOwner: the application (which then destroys the form at the end) or nullptr.
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    // The client area is the form's fixed size: Width and Height are ClientWidth and
    // ClientHeight. Left and Top place the window on the screen (poDesigned).
    void SetBounds(int left, int top, int width, int height) override;
    void SetClientWidth(int value) { SetBounds(left_, top_, value, height_); }
    void SetClientHeight(int value) { SetBounds(left_, top_, width_, value); }

    TPosition Position() const { return position_; }
    void SetPosition(TPosition value) { position_ = value; }
    TFormBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TFormBorderStyle value);
    TBorderIcons BorderIcons() const { return borderIcons_; }
    void SetBorderIcons(TBorderIcons value);
    // The window icon; Icon()->LoadFromFile raises EFOpenError for a missing file.
    TIcon* Icon() { return &icon_; }

    // Shows the form (OnShow runs once per showing, not when the window comes back from
    // being minimised) or hides it.
    void SetVisible(bool value) override;
    // Shows the form modally and returns when ModalResult is set (a button with a
    // ModalResult, code, or Close, which gives mrCancel). The form is hidden again then.
    // Raises EInvalidOperation for a form that is visible already.
    TModalResult ShowModal();
    TModalResult ModalResult() const { return modalResult_; }
    void SetModalResult(TModalResult value);
    bool Modal() const { return modal_; }
    // Closes as the close box does: modal: ModalResult := mrCancel; otherwise OnCloseQuery
    // and OnClose decide, the main form ends the application, any other form is hidden
    // (caHide), minimised (caMinimize) or released (caFree).
    void Close();
    // Destroys the form from the event loop, after the handler that asks for it.
    void Release();

    TNotifyEvent OnShow;
    TNotifyEvent OnDestroy;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;

    // Paints the window now (see TControl::Update); the first time after it was shown, it
    // waits a moment for the window system to map the window.
    void Update() override;

    // Internal: the window's close box was used.
    void CloseBoxUsed() { Close(); }

protected:
    // Runs OnDestroy while the whole form is still there (destroy forms with Free).
    void BeforeDestruction() override;
    void ApplyText() override;

private:
    void ApplyWindowFlags();
    void PlaceOnScreen();
    bool CloseQuery();

    TPosition position_ = poScreenCenter;
    TFormBorderStyle borderStyle_ = bsSingle;
    TBorderIcons borderIcons_ = biSystemMenu | biMinimize;
    TIcon icon_;
    TModalResult modalResult_ = mrNone;
    bool modal_ = false;
    bool destroying_ = false;
    bool firstPaintDue_ = false;   // shown, and not yet painted by Update
    QEventLoop* modalLoop_ = nullptr;
};
