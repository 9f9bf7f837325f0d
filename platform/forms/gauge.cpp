/*
 * Draws a progress gauge and keeps its range and value. TCGauge holds MinValue, MaxValue,
 * Progress, the two colours, the kind and the text switch, and each setter asks its widget to
 * repaint. The private GaugeWidget keeps a pointer back to its gauge and reads all of these in
 * paintEvent, so each paint shows the gauge's state at that moment. PercentDone turns Progress
 * into the whole per cent that sets both the bar's length and the text.
 */
#include <QPainter>
#include <QWidget>

#include "platform/forms/gauges.h"
#include "platform/forms/qt_support.h"

using namespace platform::forms;

namespace {

class GaugeWidget : public QWidget {
public:
    explicit GaugeWidget(TCGauge* gauge) : gauge_(gauge) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QRect frame = rect();
        p.setPen(Qt::black);
        p.setBrush(Qt::NoBrush);
        // The outline rectangle is one pixel smaller on the right and bottom because a one-pixel
        // outline reaches one pixel past the rectangle's width and height; inner is the area
        // inside that border.
        p.drawRect(frame.adjusted(0, 0, -1, -1));
        QRect inner = frame.adjusted(1, 1, -1, -1);
        p.fillRect(inner, ToQColor(gauge_->BackColor()));
        int percent = gauge_->PercentDone();
        QRect bar = inner;
        // The 64-bit product keeps width times percent from overflowing: an inner width of 98 at
        // 50 per cent gives a bar 49 pixels wide. A vertical bar grows up from the bottom, and
        // gkText has no bar, only text.
        if (gauge_->Kind() == gkHorizontalBar)
            bar.setWidth(static_cast<int>(int64_t{inner.width()} * percent / 100));
        else if (gauge_->Kind() == gkVerticalBar)
            bar.setTop(inner.bottom() + 1 - static_cast<int>(int64_t{inner.height()} * percent / 100));
        else
            bar = QRect();
        QColor fore = ToQColor(gauge_->ForeColor());
        QColor back = ToQColor(gauge_->BackColor());
        if (!bar.isEmpty())
            p.fillRect(bar, fore);
        if (gauge_->ShowText()) {
            // The percentage in the bar's colour over the background and the background's
            // colour over the bar, so it reads on both.
            QString text = QString::number(percent) + '%';
            p.setFont(font());
            QRegion rest = QRegion(inner).subtracted(QRegion(bar));
            p.setClipRegion(rest);
            p.setPen(fore);
            p.drawText(inner, Qt::AlignCenter, text);
            if (!bar.isEmpty()) {
                p.setClipRect(bar);
                p.setPen(back);
                p.drawText(inner, Qt::AlignCenter, text);
            }
        }
    }

private:
    TCGauge* gauge_;
};

} // namespace

TCGauge::TCGauge(TWinControl* AParent) : TControl(AParent, new GaugeWidget(this))
{
    SetBounds(0, 0, 100, 100);
    InitControl(clBtnFace, true);
    SetGraphicControl();
}

void TCGauge::SetMinValue(int value)
{
    // A minimum equal to the maximum is accepted; PercentDone then gives 0.
    if (value > max_)
        throw EInvalidOperation("Value must be between " + std::to_string(-0x7FFFFFFF) + " and " +
                                std::to_string(max_ - 1));
    min_ = value;
    if (progress_ < min_)
        progress_ = min_;
    Widget()->update();
}

void TCGauge::SetMaxValue(int value)
{
    if (value < min_)
        throw EInvalidOperation("Value must be between " + std::to_string(min_ + 1) + " and " +
                                std::to_string(0x7FFFFFFF));
    max_ = value;
    if (progress_ > max_)
        progress_ = max_;
    Widget()->update();
}

void TCGauge::SetProgress(int value)
{
    // std::clamp needs min_ not above max_, which both range setters keep; the widget repaints
    // only when the value actually moves.
    int clamped = std::clamp(value, min_, max_);
    if (clamped != progress_) {
        progress_ = clamped;
        Widget()->update();
    }
}

int TCGauge::PercentDone() const
{
    // Done in 64 bits so max minus min cannot overflow; with 0..200 and Progress 50 the result is
    // 25, truncated toward zero.
    int64_t range = int64_t{max_} - min_;
    if (range == 0)
        return 0;
    return static_cast<int>((int64_t{progress_} - min_) * 100 / range);
}

void TCGauge::SetForeColor(TColor value)
{
    foreColor_ = value;
    Widget()->update();
}

void TCGauge::SetBackColor(TColor value)
{
    backColor_ = value;
    Widget()->update();
}

void TCGauge::SetShowText(bool value)
{
    showText_ = value;
    Widget()->update();
}

void TCGauge::SetKind(TGaugeKind value)
{
    kind_ = value;
    Widget()->update();
}
