/*
 * A panel control drawn by a private Qt widget that holds a pointer back to its TPanel. On each
 * paint the widget reads the panel's colour, bevels, alignment and caption from it. The TPanel
 * setters only store a value and ask the widget to repaint, so each change appears through the
 * next paintEvent.
 */
#include <QPainter>
#include <QWidget>

#include "platform/forms/extctrls.h"
#include "platform/forms/qt_support.h"

using namespace platform::forms;

namespace {

class PanelWidget : public QWidget {
public:
    explicit PanelWidget(TPanel* panel) : panel_(panel) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QRect r = rect();
        p.fillRect(r, ToQColor(panel_->Color()));
        auto bevel = [&](TPanelBevel kind) {
            if (kind == bvNone)
                return;
            QColor light = ToQColor(clBtnHighlight);
            QColor dark = ToQColor(clBtnShadow);
            QColor topLeft = kind == bvRaised ? light : dark;
            QColor bottomRight = kind == bvRaised ? dark : light;
            // Each pass draws one pixel-wide frame and shrinks r by one pixel on every side,
            // stopping early once the rectangle is too thin. For example, BevelWidth 2 on a 185x41
            // panel leaves 181x37 after the outer bevel.
            for (int i = 0; i < panel_->BevelWidth() && r.width() > 1 && r.height() > 1; ++i) {
                p.setPen(topLeft);
                p.drawLine(r.left(), r.top(), r.right(), r.top());
                p.drawLine(r.left(), r.top(), r.left(), r.bottom());
                p.setPen(bottomRight);
                p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
                p.drawLine(r.right(), r.top(), r.right(), r.bottom());
                r.adjust(1, 1, -1, -1);
            }
        };
        // The order matters: the inner bevel is drawn inside what the outer one left, and the
        // caption uses the rectangle left after both.
        bevel(panel_->BevelOuter());
        bevel(panel_->BevelInner());
        // A disabled panel's caption is greyed, as the platform draws disabled text.
        p.setPen(isEnabled() ? ToQColor(panel_->Font()->Color())
                             : palette().color(QPalette::Disabled, QPalette::WindowText));
        p.setFont(font());
        int align = panel_->Alignment() == taCenter        ? Qt::AlignHCenter
                    : panel_->Alignment() == taRightJustify ? Qt::AlignRight
                                                            : Qt::AlignLeft;
        p.drawText(r, align | Qt::AlignVCenter | Qt::TextSingleLine, ToQ(AccelDisplayText(panel_->Caption())));
    }

private:
    TPanel* panel_;
};

} // namespace

// The widget gets this panel while it is still being constructed, and reads it only in paintEvent.
TPanel::TPanel(TWinControl* AParent) : TWinControl(AParent, new PanelWidget(this))
{
    SetBounds(0, 0, 185, 41);
    InitControl(clBtnFace, false);
}

void TPanel::ApplyText() { Widget()->update(); }

void TPanel::SetBevelOuter(TPanelBevel value)
{
    bevelOuter_ = value;
    Widget()->update();
}

void TPanel::SetBevelInner(TPanelBevel value)
{
    bevelInner_ = value;
    Widget()->update();
}

void TPanel::SetBevelWidth(int value)
{
    // Widths below 1 become 1, so a zero or negative width still draws one-pixel bevels wherever a
    // bevel kind is set.
    bevelWidth_ = value < 1 ? 1 : value;
    Widget()->update();
}

void TPanel::SetAlignment(TAlignment value)
{
    alignment_ = value;
    Widget()->update();
}
