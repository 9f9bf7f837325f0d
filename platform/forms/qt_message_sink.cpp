/*
 * Shows the three kinds of message request as modal Qt message boxes and turns the button pressed
 * back into the application's answer code. Show picks the title, text, icon and buttons for each
 * kind. It parents the box to the active modal widget, or else to the active window, and blocks in
 * exec until the user answers. The flag helpers split a request's flags into an icon part in bits
 * 4 to 7 and a button part in bits 0 to 3.
 */
#include "platform/forms/qt_message_sink.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/forms/application.h"
#include "platform/forms/qt_support.h"

namespace platform {
namespace {

std::string AppTitle() { return Application ? Application->Title() : std::string(); }

QMessageBox::Icon IconOf(uint32_t flags)
{
    // Only bits 4 to 7 choose the icon, and a value that matches none of the four constants gives
    // no icon.
    switch (flags & 0xF0u) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

QMessageBox::StandardButtons ButtonsOf(uint32_t flags)
{
    // The low four bits choose the button set; for example, flags 4 give Yes and No, while 0 and
    // any value above 5 give a single OK.
    switch (flags & 0x0Fu) {
    case 1: return QMessageBox::Ok | QMessageBox::Cancel;
    case 2: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case 3: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case 4: return QMessageBox::Yes | QMessageBox::No;
    case 5: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

int AnswerOf(int button)
{
    switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Abort: return 3;
    case QMessageBox::Retry: return 4;
    case QMessageBox::Ignore: return 5;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    // Any other result of exec is answered as Cancel.
    default: return IDCANCEL;
    }
}

} // namespace

std::string ExceptionBoxText(const std::string& message, const std::string& where)
{
    std::string text = message;
    // Comparing as unsigned keeps the bytes of multi-byte UTF-8 characters above '.', so text
    // ending in one also gets a full stop; "Disk full" becomes "Disk full.".
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        text += ".";
    if (!where.empty())
        text += "\n" + where;
    return text;
}

int QtMessageSink::Show(const MessageRequest& request)
{
    // Only a Box keeps this caption; the Message and Exception kinds replace it below with the
    // application's title, which is empty when no Application exists.
    QString title = forms::ToQ(request.Caption.empty() ? AppTitle() : request.Caption);
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (request.Kind) {
    case MessageKind::Message:
        title = forms::ToQ(AppTitle());
        text = forms::ToQ(request.Text);
        break;
    case MessageKind::Box:
        text = forms::ToQ(request.Text);
        icon = IconOf(request.Flags);
        buttons = ButtonsOf(request.Flags);
        break;
    case MessageKind::Exception:
        title = forms::ToQ(AppTitle());
        text = forms::ToQ(ExceptionBoxText(request.Text, request.Where));
        icon = QMessageBox::Critical;
        break;
    }
    QWidget* parent = QApplication::activeModalWidget();
    if (parent == nullptr)
        parent = QApplication::activeWindow();
    QMessageBox box(icon, title, text, buttons, parent);
    // Plain text, so characters that look like markup in a message show exactly as written.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    return AnswerOf(box.exec());
}

} // namespace platform
