// The options and bin dialogs for one test, in a working directory of their own, with the
// operator's actions (clicks, typing, key presses) sent to their Qt widgets.
#pragma once
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QtTest/QTest>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "console/dialogs/bin_form.h"
#include "console/dialogs/option_form.h"
#include "device/cmd.h"
#include "device/flash_params.h"
#include "engine/shared_state.h"
#include "kit/icons.h"
#include "platform/messages.h"
#include "tests/gui/gui_support.h"
#include "tests/support/work_dir.h"
#include "workdir/vendor_cfg.h"

namespace dialogtest {

inline std::vector<uint8_t> Image(const TOptionSettings& s)
{
    uint8_t image[kOptionSettingsSize];
    SettingsToBytes(s, image);
    return std::vector<uint8_t>(image, image + kOptionSettingsSize);
}

// A text field filled with exactly N characters and no NUL (only a loaded file brings that).
template <size_t N>
void FillField(char (&field)[N], char c)
{
    std::memset(field, c, N);
}

// ---- The operator ----

inline void Click(TControl* control)
{
    QWidget* w = control->Widget();
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
}

inline void ClickButton(TButton* button) { QTest::mouseClick(button->Widget(), Qt::LeftButton); }

inline void Choose(TRadioGroup* group, int index)
{
    QWidget* w = group->ButtonWidget(index);
    ASSERT_NE(w, nullptr) << index;
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
}

// Moves a list to the item with the arrow keys, as the operator does.
inline void Choose(TComboBox* combo, int index)
{
    combo->SetFocus();
    auto* q = static_cast<QComboBox*>(combo->Widget());
    for (int guard = 0; combo->ItemIndex() != index && guard < 100; ++guard)
        QTest::keyClick(q, combo->ItemIndex() < index ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(combo->ItemIndex(), index);
}

inline QLineEdit* Line(TEdit* edit) { return static_cast<QLineEdit*>(edit->Widget()); }

// Selects the whole text and types over it (an empty text: deletes it).
inline void Type(TEdit* edit, const std::string& text)
{
    edit->SetFocus();
    Line(edit)->selectAll();
    if (text.empty())
        QTest::keyClick(Line(edit), Qt::Key_Backspace);
    else
        QTest::keyClicks(Line(edit), QString::fromStdString(text));
}

// Selects the last character and types another over it: the length stays.
inline void ReplaceLast(TEdit* edit, char c)
{
    edit->SetFocus();
    Line(edit)->end(false);
    Line(edit)->cursorBackward(true, 1);
    QTest::keyClicks(Line(edit), QString(QChar(c)));
}

inline void Press(TGroupBox* box, int x, int y, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mousePress(box->Widget(), button, {}, QPoint(x, y));
    QTest::mouseRelease(box->Widget(), button, {}, QPoint(x, y));
}

// ---- The dialogs ----

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Brand = "Tavo";
        dir.Write("Tavo.ico", kit::MakeBrandIcon("Tavo"));
        std::memset(FlashIdSelect, 0xFF, sizeof FlashIdSelect);
        std::memset(FlashNameSelect, ' ', sizeof FlashNameSelect);
        for (int i = 0; i < 6; i++) {
            ActiveFeatures[i] = 0;
            FeatureAvailable[i] = 0;
            FlashFeatureSets[0][i] = 0;
            FlashFeatureSets[1][i] = 0;
        }
        Bus16Flash = 0;
        PageSectors = 0;
        MixedFlash = 0;
        SameFamily = 1;
        fmBinSet = new TfmBinSet(nullptr);
        fmOption = new TfmOption(nullptr);
        form = fmOption;
        uint32_t counter = 0;
        LoadOptions("Tavo", defaults, counter);   // no option.cfg: the defaults
    }
    void TearDown() override
    {
        if (fmOption != nullptr)
            fmOption->Free();
        if (fmBinSet != nullptr)
            fmBinSet->Free();
    }

    // Opens the options dialog on the settings and runs act inside its modal loop. A dialog
    // that is still open afterwards is cancelled.
    TModalResult Run(const TOptionSettings& settings, const std::function<void()>& act)
    {
        form->SetOptions(settings);
        bool ran = false;
        guitest::Later([&] {
            act();
            ran = true;
            if (form->ModalResult() == mrNone)
                ClickButton(form->btnCancel);
        });
        const TModalResult result = form->ShowModal();
        EXPECT_TRUE(ran);
        return result;
    }

    // The working copy as the main window takes it after OK.
    TOptionSettings Taken() const
    {
        TOptionSettings settings{};
        form->GetOptions(settings);
        return settings;
    }

    // The texts of ShowMessage boxes, and of the exception boxes.
    std::vector<std::string> Shown(platform::MessageKind kind = platform::MessageKind::Message) const
    {
        std::vector<std::string> texts;
        for (const platform::MessageRequest& m : sink.Messages())
            if (m.Kind == kind)
                texts.push_back(m.Text);
        return texts;
    }

    testsupport::ScopedWorkDir dir;
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink useSink{sink};
    TfmOption* form = nullptr;
    TOptionSettings defaults{};
};

} // namespace dialogtest
