#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRawFont>
#include <QWidget>

#include "gui_support.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/stdctrls.h"

namespace {

using guitest::Flush;
using guitest::FormFixture;

// One character drawn black on white with the font.
QImage Glyph(const QFont& font, char32_t ch)
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, 40, 40), Qt::AlignCenter, QString::fromUcs4(&ch, 1));
    return image;
}

int DarkPixels(const QImage& image, QRect area)
{
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                ++dark;
    return dark;
}

TEST(Screenshot, AShapeShowsItsColourAndAChineseCaptionRendersAsText)
{
    FormFixture form(240, 100);
    auto* shape = new TShape(form.form);
    shape->SetBounds(20, 10, 41, 20);
    shape->Brush()->SetColor(clRed);
    auto* grey = new TShape(form.form);
    grey->SetBounds(80, 10, 41, 20);
    grey->Brush()->SetColor(clGray);
    auto* label = new TLabel(form.form);
    label->SetBounds(10, 50, 0, 0);
    label->Font()->SetHeight(-16);
    label->Font()->SetCharset(GB2312_CHARSET);
    label->SetCaption("序号设定");
    form->Show();
    Flush();

    QPixmap shot = form->Widget()->grab();
    std::string file = std::string(MASTREL_BINARY_DIR) + "/tests/gui/screenshot_form.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(file), "PNG"));
    QImage image(QString::fromStdString(file));
    ASSERT_EQ(image.size(), QSize(240, 100));
    EXPECT_EQ(image.pixelColor(40, 20), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(100, 20), QColor(128, 128, 128));
    EXPECT_EQ(image.pixelColor(20, 10), QColor(0, 0, 0));   // the pen's frame

    // The caption was drawn: the label's area holds text.
    QRect area(label->Left(), label->Top(), label->Width(), label->Height());
    EXPECT_GT(DarkPixels(image, area), 30);

    // And drawn as the characters, not as boxes: every character looks different from the
    // others and from the box of a character that no font has.
    QFont font = label->Widget()->font();
    QImage missing = Glyph(font, U'\U0010FFFD');
    std::vector<QImage> glyphs;
    for (char32_t ch : std::u32string(U"序号设定")) {
        QImage g = Glyph(font, ch);
        EXPECT_NE(g, missing) << static_cast<uint32_t>(ch);
        for (const QImage& other : glyphs)
            EXPECT_NE(g, other);
        glyphs.push_back(g);
    }

    // The Chinese font itself is there and has the characters.
    ASSERT_TRUE(QFontDatabase::families().contains("Noto Sans CJK SC"));
    QRawFont cjk = QRawFont::fromFont(QFont("Noto Sans CJK SC"));
    for (char32_t ch : std::u32string(U"序号设定记忆体测试格式化"))
        EXPECT_TRUE(cjk.supportsCharacter(ch)) << static_cast<uint32_t>(ch);
}

} // namespace
