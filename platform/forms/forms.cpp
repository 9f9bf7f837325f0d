/*
 * Implements the form as a top-level Qt window whose close box, visibility, size and modal run all
 * pass through TForm, so that OnShow, OnCloseQuery, OnClose and OnDestroy run as the form
 * library's events. ShowModal runs a nested QEventLoop kept in modalLoop_; SetModalResult and the
 * destructor exit it, and the loop then consults CloseQuery and OnClose before hiding the form.
 * Close, which the close box also reaches through CloseBoxUsed, either sets mrCancel on a modal
 * form or carries out the close action. caFree goes through Release, which frees the form later
 * from the event loop.
 */
#include "platform/forms/forms.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include "platform/forms/application.h"
#include "platform/forms/qt_support.h"

using namespace platform::forms;

namespace {

// The form's Qt window; it hands the window system's close request to the form instead of closing
// itself.
class FormWidget : public QWidget {
public:
    explicit FormWidget(TForm* form) : QWidget(nullptr, Qt::Window), form_(form) {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // The form decides (OnCloseQuery, OnClose, modal result); the window only hides
        // through it. While the window paints in the middle of a handler, the close box
        // waits for the handler to return.
        event->ignore();
        RunWhenNotPainting(this, [this] { RunHandler([this] { form_->CloseBoxUsed(); }); });
    }

private:
    TForm* form_;
};

} // namespace

TForm::TForm(TComponent* AOwner) : TWinControl(nullptr, new FormWidget(this), AOwner)
{
    // A new form starts hidden and appears only through Show, SetVisible(true) or ShowModal.
    TControl::SetVisible(false);
    ApplyWindowFlags();
    icon_.OnChange = [this] { Widget()->setWindowIcon(icon_.Image().icon); };
    InitControl(clBtnFace, false);
}

TForm::~TForm()
{
    destroying_ = true;
    // Ends a modal loop still running for this form; ShowModal then finds its widget gone and
    // returns mrCancel.
    if (modalLoop_)
        modalLoop_->exit();
    if (Application)
        Application->FormDestroyed(this);
}

void TForm::BeforeDestruction()
{
    destroying_ = true;
    if (OnDestroy)
        RunHandler([this] { OnDestroy(this); });
}

void TForm::ApplyText() { Widget()->setWindowTitle(ToQ(text_)); }

void TForm::SetBounds(int left, int top, int width, int height)
{
    left_ = left;
    top_ = top;
    // Negative sizes become 0: SetBounds(10, 10, -5, 200) stores a width of 0.
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    QWidget* w = Widget();
    // A sizeable form drops any earlier fixed size so the operator can resize it; every other
    // style pins the window to exactly width_ x height_.
    if (borderStyle_ == bsSizeable) {
        w->setMinimumSize(0, 0);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        w->resize(width_, height_);
    } else {
        w->setFixedSize(width_, height_);
    }
    // Centred forms are placed by PlaceOnScreen when shown, so Left and Top move the window only
    // for poDesigned.
    if (position_ == poDesigned)
        w->move(left_, top_);
}

void TForm::SetBorderStyle(TFormBorderStyle value)
{
    borderStyle_ = value;
    ApplyWindowFlags();
    // Reapplies the size so that switching between sizeable and fixed styles changes between
    // resize and setFixedSize.
    SetBounds(left_, top_, width_, height_);
}

void TForm::SetBorderIcons(TBorderIcons value)
{
    borderIcons_ = value;
    ApplyWindowFlags();
}

void TForm::ApplyWindowFlags()
{
    Qt::WindowFlags flags = Qt::Window;
    if (borderStyle_ == bsNone) {
        flags |= Qt::FramelessWindowHint;
    } else {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (borderIcons_ & biSystemMenu)
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        // Dialogs never get a minimise box, and only sizeable forms get a maximise box, whatever
        // BorderIcons holds.
        if ((borderIcons_ & biMinimize) && borderStyle_ != bsDialog)
            flags |= Qt::WindowMinimizeButtonHint;
        if ((borderIcons_ & biMaximize) && borderStyle_ == bsSizeable)
            flags |= Qt::WindowMaximizeButtonHint;
        if (borderStyle_ != bsSizeable)
            flags |= Qt::MSWindowsFixedSizeDialogHint;
    }
    QWidget* w = Widget();
    bool shown = w->isVisible();
    w->setWindowFlags(flags);   // hides a shown window
    if (shown)
        w->show();
}

void TForm::PlaceOnScreen()
{
    QWidget* w = Widget();
    if (position_ == poScreenCenter) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            // Example: on an available area at x 0 that is 1920 wide, a form 400 wide gets left_
            // (1920 - 400) / 2 = 760, replacing the designed position.
            left_ = area.x() + (area.width() - width_) / 2;
            top_ = area.y() + (area.height() - height_) / 2;
        }
    }
    w->move(left_, top_);
}

void TForm::SetVisible(bool value)
{
    QWidget* w = Widget();
    if (!value) {
        TControl::SetVisible(false);
        return;
    }
    // A form that is already shown is only raised, so OnShow does not run a second time.
    if (Visible() && w->isVisible()) {
        w->raise();
        return;
    }
    PlaceOnScreen();
    TControl::SetVisible(true);
    firstPaintDue_ = true;
    w->activateWindow();
    if (OnShow)
        RunHandler([this] { OnShow(this); });
}

void TForm::Update()
{
    const bool wait = firstPaintDue_;
    firstPaintDue_ = false;
    PaintWindow(Widget(), wait);
}

void TForm::SetModalResult(TModalResult value)
{
    modalResult_ = value;
    // Any result other than mrNone wakes ShowModal's loop, which then asks CloseQuery and OnClose.
    if (modalLoop_ && value != mrNone)
        modalLoop_->exit();
}

bool TForm::CloseQuery()
{
    bool canClose = true;
    if (OnCloseQuery)
        RunHandler([&] { OnCloseQuery(this, canClose); });
    return canClose;
}

TModalResult TForm::ShowModal()
{
    if (Visible() || modal_)
        throw EInvalidOperation("Cannot make a visible window modal");
    QWidget* w = Widget();
    // Becomes null if a handler destroys the form while loop.exec runs; after that, no member is
    // touched.
    QPointer<QWidget> alive(w);
    modal_ = true;
    modalResult_ = mrNone;
    w->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    modalLoop_ = &loop;
    Show();
    for (;;) {
        // An application that is terminating ends the modal run with mrCancel and does not consult
        // OnCloseQuery.
        if (Application && Application->Terminated()) {
            modalResult_ = mrCancel;
            break;
        }
        if (modalResult_ == mrNone) {
            loop.exec();
            if (!alive)
                return mrCancel;   // the form was destroyed meanwhile
            continue;
        }
        // The form may refuse to close (OnCloseQuery, or OnClose with caNone).
        TCloseAction action = caHide;
        // A refusal resets the result and re-enters the loop, so the form stays up; a modal form
        // is only ever hidden, whatever action OnClose chooses other than caNone.
        if (!CloseQuery()) {
            modalResult_ = mrNone;
            continue;
        }
        if (OnClose)
            RunHandler([&] { OnClose(this, action); });
        if (action == caNone) {
            modalResult_ = mrNone;
            continue;
        }
        break;
    }
    modalLoop_ = nullptr;
    modal_ = false;
    Hide();
    w->setWindowModality(Qt::NonModal);
    return modalResult_;
}

void TForm::Close()
{
    if (modal_) {
        SetModalResult(mrCancel);
        return;
    }
    if (!CloseQuery())
        return;
    TCloseAction action = caHide;
    if (OnClose)
        RunHandler([&] { OnClose(this, action); });
    if (action == caNone)
        return;
    // The main form ends the application for every action except caNone.
    if (Application && Application->MainForm() == this)
        Application->Terminate();
    else if (action == caHide)
        Hide();
    else if (action == caMinimize)
        Widget()->showMinimized();
    else
        Release();
}

void TForm::Release()
{
    QPointer<QWidget> alive(Widget());
    // Queued, so Free runs only after the current handler returns; alive skips it if the window is
    // destroyed first.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive] {
            if (alive)
                RunWhenNotPainting(alive.data(), [this] { Free(); });
        },
        Qt::QueuedConnection);
}
