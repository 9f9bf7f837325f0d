// The Chinese texts of the Simplified Chinese edition measured against their controls, in the
// font they are drawn with: every caption and item holding a Chinese character in the main
// window and the options dialog, the texts the run logic puts on the port buttons and the
// status panels, and the sixth test mode. Each must fit the room its control's drawing leaves
// for text, and each Chinese character must come from the CJK font, not a box.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <string>
#include <vector>

#include "console/dialogs/option_form.h"
#include "console/main/main_form.h"
#include "cjk_glyphs.h"
#include "edition.h"
#include "platform/registry.h"
#include "tests/console/support/station_world.h"

namespace {

using namespace zhtest;
using stationtest::StationWorld;

// What a widget shows and the room its drawing leaves for it: the label's whole width, the
// contents rectangle the style gives a button, radio button or check box, the title
// rectangle of a group box within the box.
struct Measured {
    QString Text;
    int Needed = 0;
    int Room = 0;
};

Measured Measure(QWidget* w)
{
    QStyle* style = w->style();
    const QFontMetrics fm(w->font());
    Measured m;
    if (auto* label = qobject_cast<QLabel*>(w)) {
        m.Text = label->text();
        m.Needed = fm.horizontalAdvance(m.Text);
        m.Room = label->width();
    } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
        m.Text = box->title();
        QStyleOptionGroupBox opt;
        opt.initFrom(box);
        opt.text = m.Text;
        opt.lineWidth = 1;
        opt.textAlignment = box->alignment();
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect title = style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
        // The title's own rectangle is sized to the text; what it may not do is leave the box.
        m.Needed = title.right() + 1;
        m.Room = box->width();
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        m.Text = button->text();
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = m.Text;
        const QStyle::SubElement contents = qobject_cast<QRadioButton*>(w) ? QStyle::SE_RadioButtonContents
                                            : qobject_cast<QCheckBox*>(w)  ? QStyle::SE_CheckBoxContents
                                                                           : QStyle::SE_PushButtonContents;
        m.Needed = fm.size(Qt::TextShowMnemonic, m.Text).width();
        m.Room = style->subElementRect(contents, &opt, button).width();
    }
    return m;
}

// Every widget of the form (the form's own caption aside) that shows a Chinese text.
int ExpectChineseFits(TForm* form)
{
    int measured = 0;
    for (QWidget* w : form->Widget()->findChildren<QWidget*>()) {
        const Measured m = Measure(w);
        if (!HasChinese(m.Text))
            continue;
        SCOPED_TRACE(w->objectName().toStdString() + " \"" + m.Text.toStdString() + "\"");
        ++measured;
        EXPECT_LE(m.Needed, m.Room) << "clipped";
        // A label sizes itself to its text: its text must not run into a control beside it
        // (along its middle line: the CJK font's line is taller than the design's, which
        // makes label boxes touch the row below without any character doing so).
        if (qobject_cast<QLabel*>(w) != nullptr && w->isVisibleTo(w->parentWidget())) {
            const QRect drawn(w->x(), w->y() + w->height() / 2, m.Needed, 1);
            for (QObject* o : w->parentWidget()->children()) {
                auto* other = qobject_cast<QWidget*>(o);
                if (other != nullptr && other != w && other->isVisibleTo(w->parentWidget())) {
                    EXPECT_FALSE(drawn.intersects(other->geometry())) << "runs into " << other->objectName().toStdString();
                }
            }
        }
        EXPECT_EQ(Boxes(w->font(), m.Text), std::vector<std::string>{});
    }
    return measured;
}

// The widgets carry the names of their controls (a radio group's buttons: the group's name and
// the index) so that a failure says where.
void NameWidgets(TForm* form)
{
    for (int i = 0; i < form->ComponentCount(); i++) {
        auto* c = dynamic_cast<TControl*>(form->Components(i));
        if (c == nullptr)
            continue;
        c->Widget()->setObjectName(QString::fromStdString(c->Name()));
        if (auto* group = dynamic_cast<TRadioGroup*>(c))
            for (int k = 0; group->ButtonWidget(k) != nullptr; ++k)
                group->ButtonWidget(k)->setObjectName(
                    QString::fromStdString(group->Name() + "[" + std::to_string(k) + "]"));
    }
}

class ChineseTextFits : public ::testing::Test {
protected:
    void SetUp() override { platform::SetRegistryStorePath(world.Work() + "/state/registry"); }
    void TearDown() override { platform::SetRegistryStorePath(""); }

    StationWorld world{0};
    ScopedEdition edition{Edition::Chinese};
};

TEST_F(ChineseTextFits, TheMainWindowWithEveryButtonAndPanelText)
{
    auto* form = new TfmMain(nullptr);
    NameWidgets(form);
    // The captions of the design and of the edition: 13 captions and 16 "中止".
    EXPECT_EQ(ExpectChineseFits(form), 13 + kPortCount + 1);   // and the hidden "容量1/4"

    // What the run logic puts on the port buttons.
    for (const char* caption : {"成功", "失败"}) {
        for (TButton* b : form->PortButtons)
            b->SetCaption(caption);
        EXPECT_EQ(ExpectChineseFits(form), 13 + kPortCount + 1);
    }
    // The status panels: every serial mode, and every flash type and mode with its longest
    // suffixes, in the panels' own room (their bevels drawn inside them).
    auto room = [](TPanel* p) {
        const int bevels = (p->BevelOuter() != bvNone ? 1 : 0) + (p->BevelInner() != bvNone ? 1 : 0);
        return p->Width() - 2 * bevels * p->BevelWidth();
    };
    for (uint8_t serial = 0; serial <= 2; serial++)
        for (uint8_t type = 0; type <= 1; type++)
            for (uint8_t mode = 0; mode <= 5; mode++) {
                form->Settings.SerialMode = serial;
                form->Settings.FlashTypeSel = type;
                form->Settings.FlashTest = mode;
                form->Settings.TestPattern = mode == 2 ? 1 : 5;   // " (Random)", " (Level 6)"
                form->Settings.EccBits = 4;
                form->UpdateStatusPanels();
                for (TPanel* panel : {form->edSN, form->edFormat}) {
                    const QString text = QString::fromStdString(panel->Caption());
                    SCOPED_TRACE(panel->Name() + " \"" + panel->Caption() + "\"");
                    ASSERT_TRUE(HasChinese(text));
                    EXPECT_LE(QFontMetrics(panel->Widget()->font()).horizontalAdvance(text), room(panel));
                    EXPECT_EQ(Boxes(panel->Widget()->font(), text), std::vector<std::string>{});
                }
            }
    form->Free();
}

TEST_F(ChineseTextFits, TheOptionsDialogWithBothFlashTypes)
{
    StationWorld::LoadStationFiles();
    auto* form = new TfmOption(nullptr);
    NameWidgets(form);
    // 34 captions (the form's own aside) and 6 + 3 + 2 items.
    EXPECT_EQ(ExpectChineseFits(form), 34 + 6 + 3 + 2);
    // Down Grade Flash takes the sixth mode away, Normal Flash brings it back.
    form->rgFlashTypeSel->SetItemIndex(1);
    EXPECT_EQ(form->rgFlashTest->Items()->Count(), 5);
    form->rgFlashTypeSel->SetItemIndex(0);
    NameWidgets(form);
    EXPECT_EQ(ExpectChineseFits(form), 34 + 6 + 3 + 2);
    form->Free();
}

} // namespace
