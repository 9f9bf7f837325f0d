/*
 * Paints a TShape with Qt. A private widget reads the shape's pen, brush and shape type on each
 * paint, and TShape asks that widget to repaint whenever the pen, brush or shape changes. The pen
 * is kept inside the control's bounds. Squares and circles are centred on the smaller side.
 */
#include <QPainter>
#include <QWidget>

#include "platform/forms/extctrls.h"
#include "platform/forms/qt_support.h"

using namespace platform::forms;

namespace {

class ShapeWidget : public QWidget {
public:
    explicit ShapeWidget(TShape* shape) : shape_(shape) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The geometry of the form library's shape: the pen inside the bounds, squares and
        // circles centred with the smaller side.
        QPainter p(this);
        TPen* pen = shape_->Pen();
        TBrush* brush = shape_->Brush();
        // A clear pen counts as width 0. Example: pen width 3 on a 65x40 control gives x=y=1,
        // w=63, h=38; a circle then takes s=38, x=1+12=13, and is drawn in QRect(13, 1, 37, 37).
        int pw = pen->Style() == psClear ? 0 : pen->Width();
        int x = pw / 2, y = pw / 2;
        int w = width() - pw + 1, h = height() - pw + 1;
        if (pw == 0) {
            --w;
            --h;
        }
        int s = std::min(w, h);
        TShapeType type = shape_->Shape();
        if (type == stSquare || type == stRoundSquare || type == stCircle) {
            x += (w - s) / 2;
            y += (h - s) / 2;
            w = h = s;
        }
        if (pw > 0)
            p.setPen(QPen(ToQColor(pen->Color()), pw, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        else
            p.setPen(Qt::NoPen);
        p.setBrush(brush->Style() == bsClear ? QBrush(Qt::NoBrush) : QBrush(ToQColor(brush->Color())));
        // The rectangle never gets a negative size, even when the pen is wider than the control.
        QRect r(x, y, std::max(0, w - 1), std::max(0, h - 1));
        switch (type) {
        case stRoundRect:
        // The corner radius is a quarter of the smaller side, so 40x20 rounds corners by 5.
        case stRoundSquare: p.drawRoundedRect(r, std::min(w, h) / 4.0, std::min(w, h) / 4.0); break;
        case stEllipse:
        case stCircle: p.setRenderHint(QPainter::Antialiasing); p.drawEllipse(r); break;
        default: p.drawRect(r); break;
        }
    }

private:
    TShape* shape_;
};

} // namespace

TShape::TShape(TWinControl* AParent) : TControl(AParent, new ShapeWidget(this))
{
    // Each change of pen or brush schedules a repaint, so the next paintEvent picks up the new
    // colour and style.
    brush_.OnChange = [this] { Widget()->update(); };
    pen_.OnChange = [this] { Widget()->update(); };
    SetBounds(0, 0, 65, 65);
    InitControl(clBtnFace, true);
    SetGraphicControl();
}

void TShape::SetShape(TShapeType value)
{
    shape_ = value;
    Widget()->update();
}
