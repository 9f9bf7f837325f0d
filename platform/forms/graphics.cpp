/*
 * Turns the form library's colours and fonts into Qt ones and implements its small graphic
 * objects. Fonts, brushes and pens store their values and call OnChange only when a value really
 * changes. ToQColor resolves system colours through the application palette at drawing time, and
 * ToQFont builds a Qt font with fall-back families chosen by character set; ColorToRGB and the
 * canvas measures go through them. TIcon decodes an image file into a Qt icon held in its Data.
 */
#include "platform/forms/graphics.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QPixmap>

#include "platform/files.h"
#include "platform/forms/qt_support.h"

namespace platform::forms {

QColor ToQColor(TColor color)
{
    uint32_t c = static_cast<uint32_t>(color);
    // A high byte of 0xFF marks a system colour whose low byte picks a palette role; numbers with
    // no case, those past 24, fall back to the window colour. clNone and clDefault lack that high
    // byte, so they are tested after.
    if ((c & 0xFF000000u) == 0xFF000000u) {
        QPalette p = QApplication::palette();
        switch (c & 0xFF) {
        case 0: return p.color(QPalette::Button);            // scroll bar
        case 1: return p.color(QPalette::Dark);              // desktop
        case 2: case 9: case 13: return p.color(QPalette::Highlight);
        case 3: case 16: case 17: return p.color(QPalette::Mid);
        case 4: case 15: case 10: case 11: return p.color(QPalette::Button);
        case 5: return p.color(QPalette::Base);
        case 6: case 21: return p.color(QPalette::Shadow);
        case 7: case 8: return p.color(QPalette::WindowText);
        case 12: return p.color(QPalette::Dark);
        case 14: return p.color(QPalette::HighlightedText);
        case 18: return p.color(QPalette::ButtonText);
        case 19: return p.color(QPalette::PlaceholderText);
        case 20: return p.color(QPalette::Light);
        case 22: return p.color(QPalette::Midlight);
        case 23: return p.color(QPalette::ToolTipText);
        case 24: return p.color(QPalette::ToolTipBase);
        default: return p.color(QPalette::Window);
        }
    }
    if (color == clNone)
        return QColor(Qt::transparent);
    if (color == clDefault)
        return QApplication::palette().color(QPalette::Window);
    // A plain colour is 0x00BBGGRR, so red is the low byte: clRed, 0x0000FF, gives QColor(255, 0,
    // 0).
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

QFont ToQFont(const TFont& font)
{
    QFont f;
    QStringList families{ToQ(font.Name())};
    // The Windows font names of the designs are not on Linux; the character set names the
    // script, so its font comes first among the fall-backs.
    if (font.Charset() == GB2312_CHARSET)
        families << "Noto Sans CJK SC";
    else if (font.Charset() == CHINESEBIG5_CHARSET)
        families << "Noto Sans CJK TC";
    families << "DejaVu Sans" << "Noto Sans CJK SC";
    f.setFamilies(families);
    int h = font.Height();
    // A negative height already is the pixel size; a positive one is scaled by three quarters with
    // a floor of 1, so 16 gives 12; zero gives 11.
    f.setPixelSize(h < 0 ? -h : (h > 0 ? std::max(1, h * 3 / 4) : 11));
    f.setBold(font.Style() & fsBold);
    f.setItalic(font.Style() & fsItalic);
    f.setUnderline(font.Style() & fsUnderline);
    f.setStrikeOut(font.Style() & fsStrikeOut);
    return f;
}

} // namespace platform::forms

using platform::forms::ToQ;

TColor ColorToRGB(TColor color)
{
    // Only values with a zero high byte are plain colours and come back unchanged; any other value
    // is resolved through ToQColor.
    if ((static_cast<uint32_t>(color) & 0xFF000000u) == 0 )
        return color;
    QColor c = platform::forms::ToQColor(color);
    return RGB(c.red(), c.green(), c.blue());
}

void TFont::CopyFrom(const TFont& other)
{
    // OnChange is not copied, so a copied or assigned font goes on telling its own control.
    name_ = other.name_;
    height_ = other.height_;
    charset_ = other.charset_;
    color_ = other.color_;
    style_ = other.style_;
}

void TFont::Changed()
{
    if (OnChange)
        OnChange();
}

void TFont::SetName(const std::string& name)
{
    if (name_ != name) {
        name_ = name;
        Changed();
    }
}

void TFont::SetHeight(int height)
{
    if (height_ != height) {
        height_ = height;
        Changed();
    }
}

int TFont::Size() const
{
    // The inverse of SetSize, rounded as the form library rounds.
    int h = height_ < 0 ? -height_ : height_;
    // Rounds to the nearest point: a height of -11 gives (792 + 48) / 96 = 8, and SetSize(8) gives
    // -((768 + 36) / 72) = -11 again.
    return (h * 72 + 48) / 96;
}

void TFont::SetSize(int points) { SetHeight(-((points * 96 + 36) / 72)); }

void TFont::SetCharset(TFontCharset charset)
{
    if (charset_ != charset) {
        charset_ = charset;
        Changed();
    }
}

void TFont::SetColor(TColor color)
{
    if (color_ != color) {
        color_ = color;
        Changed();
    }
}

void TFont::SetStyle(TFontStyles style)
{
    if (style_ != style) {
        style_ = style;
        Changed();
    }
}

void TFont::Assign(const TFont& other)
{
    // A font equal in all five stored values causes no OnChange.
    if (*this == other)
        return;
    CopyFrom(other);
    Changed();
}

bool TFont::operator==(const TFont& o) const
{
    return name_ == o.name_ && height_ == o.height_ && charset_ == o.charset_ && color_ == o.color_ &&
           style_ == o.style_;
}

void TBrush::SetColor(TColor color)
{
    if (color_ != color) {
        color_ = color;
        if (OnChange)
            OnChange();
    }
}

void TBrush::SetStyle(TBrushStyle style)
{
    if (style_ != style) {
        style_ = style;
        if (OnChange)
            OnChange();
    }
}

void TPen::SetColor(TColor color)
{
    if (color_ != color) {
        color_ = color;
        if (OnChange)
            OnChange();
    }
}

void TPen::SetWidth(int width)
{
    if (width_ != width) {
        width_ = width;
        if (OnChange)
            OnChange();
    }
}

void TPen::SetStyle(TPenStyle style)
{
    if (style_ != style) {
        style_ = style;
        if (OnChange)
            OnChange();
    }
}

int TCanvas::TextWidth(const std::string& text) const
{
    return QFontMetrics(platform::forms::ToQFont(font_())).horizontalAdvance(ToQ(text));
}

int TCanvas::TextHeight(const std::string& text) const
{
    (void)text;
    return QFontMetrics(platform::forms::ToQFont(font_())).height();
}

TIcon::TIcon() : data_(std::make_unique<Data>()) {}
TIcon::~TIcon() = default;

void TIcon::LoadFromFile(const std::string& fileName)
{
    // Icons are small; anything larger than this is not one.
    constexpr size_t maxIconBytes = 16u << 20;
    std::vector<uint8_t> bytes = ReadFileBytes(MatchPathNoCase(fileName), maxIconBytes);
    QImage image;
    // The decode comes before data_ is touched, so a failure leaves the previous icon in place;
    // OnChange runs only after a successful load.
    if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size())))
        throw EInvalidGraphic("Invalid icon");
    data_->icon = QIcon(QPixmap::fromImage(image));
    data_->size = image.size();
    if (OnChange)
        OnChange();
}

bool TIcon::Empty() const { return data_->icon.isNull(); }
int TIcon::Width() const { return data_->size.width(); }
int TIcon::Height() const { return data_->size.height(); }
