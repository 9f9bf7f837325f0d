#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRawFont>
#include <QWidget>

#include "gui_support.h"
#include "platform/forms/controls.h"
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

// The darkest grey level within a control's area of a form's picture.
int DarkestGrey(const QImage& image, const TControl* c)
{
    int darkest = 255;
    for (int y = c->Top(); y < c->Top() + c->Height(); ++y)
        for (int x = c->Left(); x < c->Left() + c->Width(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

TEST(Screenshot, ADisabledControlIsGreyedAndKeepsTheColoursTheFormsSet)
{
    FormFixture form(260, 170);
    auto edit = [&](int top, TColor color) {
        auto* e = new TEdit(form.form);
        e->SetBounds(10, top, 120, 21);
        e->SetColor(color);
        e->SetText("00FF 1234");
        return e;
    };
    auto check = [&](int top) {
        auto* c = new TCheckBox(form.form);
        c->SetBounds(140, top, 110, 17);
        c->SetCaption("Write Protect");
        return c;
    };
    auto* label = [&] {
        auto* l = new TLabel(form.form);
        l->SetBounds(10, 130, 0, 0);
        l->SetCaption("Start Value");
        return l;
    }();
    TEdit* enabled = edit(10, clWindow);
    TEdit* disabled = edit(40, clWindow);
    TEdit* yellow = edit(70, clYellow);
    TEdit* yellowDisabled = edit(100, clYellow);
    TCheckBox* enabledBox = check(10);
    TCheckBox* disabledBox = check(40);
    auto* disabledLabel = new TLabel(form.form);
    disabledLabel->SetBounds(140, 130, 0, 0);
    disabledLabel->SetCaption("Start Value");
    auto panel = [&](int top) {
        auto* p = new TPanel(form.form);
        p->SetBounds(140, top, 110, 20);
        p->SetBevelOuter(bvNone);
        p->SetCaption("Auto Serial No.");
        return p;
    };
    TPanel* enabledPanel = panel(70);
    TPanel* disabledPanel = panel(100);
    for (TControl* c : std::vector<TControl*>{disabled, yellowDisabled, disabledBox, disabledLabel, disabledPanel})
        c->SetEnabled(false);
    form->Show();
    Flush();

    QImage image = form->Widget()->grab().toImage();
    const std::string file = std::string(MASTREL_BINARY_DIR) + "/tests/gui/screenshot_disabled.png";
    ASSERT_TRUE(image.save(QString::fromStdString(file), "PNG"));
    // Enabled, the text is drawn in the font's colour (black); disabled, it is greyed, and the
    // field keeps the colour the form gave it.
    struct Pair {
        const TControl* Enabled;
        const TControl* Disabled;
    };
    for (const Pair& pair : {Pair{enabled, disabled}, Pair{yellow, yellowDisabled}, Pair{enabledBox, disabledBox},
                             Pair{label, disabledLabel}, Pair{enabledPanel, disabledPanel}}) {
        EXPECT_LT(DarkestGrey(image, pair.Enabled), 40) << pair.Enabled->Caption();
        const int greyed = DarkestGrey(image, pair.Disabled);
        EXPECT_GT(greyed, 100) << pair.Disabled->Name();
        EXPECT_LT(greyed, 230) << "the disabled text is still drawn";
    }
    for (const TEdit* e : {enabled, disabled})
        EXPECT_EQ(image.pixelColor(e->Left() + e->Width() - 6, e->Top() + e->Height() / 2), QColor(Qt::white));
    for (const TEdit* e : {yellow, yellowDisabled})
        EXPECT_EQ(image.pixelColor(e->Left() + e->Width() - 6, e->Top() + e->Height() / 2), QColor(255, 255, 0));
}

// A long text set by the program shows its beginning, not its end.
TEST(Screenshot, ALongTextSetByTheProgramShowsItsBeginning)
{
    FormFixture form(300, 110);
    // The input focus rests on a button, so neither field draws a caret or a focus frame.
    auto* button = new TButton(form.form);
    button->SetBounds(10, 80, 75, 25);
    auto* head = new TEdit(form.form);
    head->SetBounds(10, 10, 200, 21);
    head->SetReadOnly(true);
    head->SetText("G DISK:");
    auto* full = new TEdit(form.form);
    full->SetBounds(10, 45, 200, 21);
    full->SetReadOnly(true);
    full->SetText("G DISK: High Level Format Completed, Total/Fixed Disk Size: 3920M/2000M, Bad Blks: 12, Bin3: 2000");
    form->Show();
    button->SetFocus();
    Flush();

    QImage image = form->Widget()->grab().toImage();
    const std::string file = std::string(MASTREL_BINARY_DIR) + "/tests/gui/screenshot_long_text.png";
    ASSERT_TRUE(image.save(QString::fromStdString(file), "PNG"));
    // Both fields begin alike: the drive letter and "DISK:" (the field's frame and margin,
    // then the text).
    const int width = 4 + QFontMetrics(head->Widget()->font()).horizontalAdvance("G DISK:");
    const QImage a = image.copy(head->Left(), head->Top(), width, head->Height());
    const QImage b = image.copy(full->Left(), full->Top(), width, full->Height());
    EXPECT_TRUE(a == b);
    EXPECT_GT(DarkPixels(image, QRect(head->Left(), head->Top(), width, head->Height())), 20);
}

} // namespace
