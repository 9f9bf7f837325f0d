// Screenshots of the Simplified Chinese edition for docs/: the main window with sixteen
// simulated devices after a run (drawn by the real X11 platform, so run under Xvfb by the
// "xvfb" test of this folder; skipped offscreen), the options dialog and the bin dialog
// (grabbed while they run modally). Each Chinese text in a picture must have been drawn, and
// drawn from the CJK font. The pictures are written to the build folder.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include "cjk_glyphs.h"
#include "console/main/main_form.h"
#include "edition.h"
#include "platform/registry.h"
#include "tests/console/dialogs/dialog_fixture.h"
#include "tests/console/support/station_world.h"
#include "tests/support/gui/event_loop.h"

namespace {

using namespace zhtest;
using stationtest::StationWorld;
using guitest::DarkPixels;
using guitest::RunUntil;

void Save(const QImage& image, const std::string& name)
{
    const std::string file = std::string(MASTREL_BINARY_DIR) + "/tests/console/" + name;
    ASSERT_TRUE(image.save(QString::fromStdString(file), "PNG")) << file;
}


// Every visible control of the form with a Chinese caption (the radio groups by their items)
// drew its text, from the CJK font. Returns how many were looked at.
int ExpectChineseDrawn(const QImage& client, TForm* form)
{
    int looked = 0;
    for (int i = 0; i < form->ComponentCount(); i++) {
        auto* c = dynamic_cast<TControl*>(form->Components(i));
        if (c == nullptr || !c->Widget()->isVisible())
            continue;
        QString text = QString::fromStdString(c->Caption());
        if (auto* group = dynamic_cast<TRadioGroup*>(c))
            for (int k = 0; k < group->Items()->Count(); k++)
                text += QString::fromStdString(group->Items()->Strings(k));
        if (!HasChinese(text))
            continue;
        SCOPED_TRACE(c->Name());
        ++looked;
        const QRect area(c->Widget()->mapTo(form->Widget(), QPoint(0, 0)), c->Widget()->size());
        if (QRect(QPoint(0, 0), client.size()).contains(area)) {
            if (c->Widget()->isEnabled())
                EXPECT_GT(DarkPixels(client, c), 20);
            else
                EXPECT_TRUE(guitest::DrawnGreyed(client, c));
        }
        EXPECT_EQ(Boxes(c->Widget()->font(), text), std::vector<std::string>{});
    }
    return looked;
}


TEST(ChineseScreenshots, TheMainWindowAfterARun)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "drawn by the X11 platform only (the xvfb test)";
    ScopedEdition edition(Edition::Chinese);
    StationWorld world(16);
    platform::SetRegistryStorePath(world.Work() + "/state/registry");
    auto* form = new TfmMain(nullptr);
    form->Settings.FlashTest = 1;
    form->Settings.TestPattern = 0;
    form->Show();
    ASSERT_TRUE(RunUntil([&] { return form->Widget()->isVisible() && form->Ports[15].Ready == 1; }));
    form->UpdateStatusPanels();
    form->btnStart->Click();
    form->PortButtons[3]->Click();
    form->PortButtons[10]->Click();
    ASSERT_TRUE(RunUntil([&] { return !form->AnyRunning() && form->btnStart->Enabled(); }));
    guitest::Flush();

    // The client area (the data-compare group below it stays out, as on the screen).
    const QRect client(0, 0, form->ClientWidth(), form->ClientHeight());
    const QImage image = guitest::CaptionedShot(form->Widget(), form->Caption(), client);
    Save(image, "Mastrel_zh_CN.png");
    const QImage area = image.copy(0, image.height() - client.height(), client.width(), client.height());
    // The labels, START, OPTION, QUIT, the panels and sixteen port buttons, and the five
    // controls below the client area (their fonts only); the version label is hidden.
    EXPECT_EQ(ExpectChineseDrawn(area, form), 4 + 3 + 2 + kPortCount + 5);
    for (int p = 0; p < kPortCount; p++)
        EXPECT_EQ(form->PortButtons[p]->Caption(), p == 3 || p == 10 ? "失败" : "成功");
    EXPECT_EQ(form->edSN->Caption(), "自动序号设定");
    form->Free();
    platform::SetRegistryStorePath("");
}

class ChineseDialogScreenshots : public dialogtest::DialogTest {
protected:
    ScopedEdition edition{Edition::Chinese};
};

TEST_F(ChineseDialogScreenshots, TheOptionsDialogAndTheBinDialog)
{
    TOptionSettings s = defaults;
    s.PreloadCount = 2;
    SetFieldText(s.PreloadNames[0], "/srv/preload/autorun.inf");
    SetFieldText(s.PreloadNames[1], "/srv/preload/manual.pdf");
    s.FlashTest = 5;
    s.Bins[0] = 1024;
    s.Bins[1] = 2048;
    Run(s, [&] {
        QImage client = form->Widget()->grab().toImage();
        ASSERT_EQ(client.size(), QSize(753, 558));
        // 32 visible captions (the hidden file-name label and Browse aside) and three groups.
        EXPECT_EQ(ExpectChineseDrawn(client, form), 32 + 3);
        guitest::Flush();
        Save(guitest::ScreenshotWithCaption(form), "options_dialog_zh_CN.png");

        // The bin dialog is English in both editions.
        bool binShot = false;
        guitest::Later([&] {
            QImage bins = fmBinSet->Widget()->grab().toImage();
            EXPECT_EQ(bins.size(), QSize(362, 166));
            EXPECT_EQ(fmBinSet->Caption(), "Volume Bin Settings");
            EXPECT_GT(DarkPixels(bins, fmBinSet->Label1), 50);
            EXPECT_GT(DarkPixels(bins, fmBinSet->edBin02), 5);
            Save(guitest::ScreenshotWithCaption(fmBinSet), "bin_dialog_zh_CN.png");
            binShot = true;
            dialogtest::ClickButton(fmBinSet->btnCancel);
        });
        dialogtest::ClickButton(form->btnBinConfig);
        EXPECT_TRUE(binShot);
    });
}

} // namespace
