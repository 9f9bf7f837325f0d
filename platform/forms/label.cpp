/*
 * A static text control on a plain-text QLabel that can resize itself to its text: setting the
 * text, the font, AutoSize or ShowAccelChar each ends in AdjustSize.
 */
#include <QFontMetrics>
#include <QLabel>

#include "platform/forms/qt_support.h"
#include "platform/forms/stdctrls.h"

using namespace platform::forms;

TLabel::TLabel(TWinControl* AParent) : TControl(AParent, new QLabel)
{
    auto* label = static_cast<QLabel*>(Widget());
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetBounds(0, 0, 32, 13);
    InitControl(clBtnFace, true);
    SetGraphicControl();
}

std::string TLabel::DisplayText() const { return showAccelChar_ ? AccelDisplayText(text_) : text_; }

void TLabel::ApplyText()
{
    static_cast<QLabel*>(Widget())->setText(ToQ(DisplayText()));
    AdjustSize();
}

void TLabel::FontChanged() { AdjustSize(); }

void TLabel::SetAutoSize(bool value)
{
    autoSize_ = value;
    AdjustSize();
}

void TLabel::SetShowAccelChar(bool value)
{
    showAccelChar_ = value;
    ApplyText();
}

void TLabel::SetAlignment(TAlignment value)
{
    alignment_ = value;
    // Only the horizontal alignment changes; the text stays at the top.
    Qt::Alignment h = value == taCenter ? Qt::AlignHCenter : value == taRightJustify ? Qt::AlignRight : Qt::AlignLeft;
    static_cast<QLabel*>(Widget())->setAlignment(h | Qt::AlignTop);
}

void TLabel::AdjustSize()
{
    // With AutoSize on, the bounds keep their position and take the displayed text's width and the
    // font's line height.
    if (!autoSize_)
        return;
    QFontMetrics fm(ToQFont(*Font()));
    SetBounds(left_, top_, fm.horizontalAdvance(ToQ(DisplayText())), fm.height());
}
