// Screenshots of the main window with sixteen simulated devices before, during and after a
// run, drawn by the real X11 platform (run under Xvfb by the "xvfb" test of this folder; in
// the offscreen runs it is skipped). The pictures are written to the build folder; docs/
// keeps copies.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>

#include "console/main/main_form.h"
#include "platform/registry.h"
#include "tests/support/gui/captioned_shot.h"
#include "tests/console/support/station_world.h"

namespace {

using stationtest::StationWorld;

// One pass of the event loop at a time: each pass hands every worker at most its one
// waiting report, so the run can be looked at between two of its steps.
bool RunUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer limit(300000);
    while (!condition()) {
        if (limit.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The client area (the data-compare group below it stays out, as on the screen) under the
// window caption; saved to the build folder.
QImage Shot(TfmMain* form, const std::string& name)
{
    const QRect client(0, 0, form->ClientWidth(), form->ClientHeight());
    QImage image = guitest::CaptionedShot(form->Widget(), form->Caption(), client);
    const std::string file = std::string(MASTREL_BINARY_DIR) + "/tests/console/" + name + ".png";
    EXPECT_TRUE(image.save(QString::fromStdString(file), "PNG")) << file;
    return image.copy(0, image.height() - client.height(), client.width(), client.height());
}

QColor ShapeColor(const QImage& image, TfmMain* form, int port)
{
    TShape* s = form->PortShapes[port];
    return image.pixelColor(s->Left() + s->Width() / 2, s->Top() + s->Height() / 2);
}

TEST(MainWindowScreenshots, SixteenPortsBeforeDuringAndAfterARun)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "drawn by the X11 platform only (the xvfb test)";
    StationWorld world(16);
    platform::SetRegistryStorePath(world.Work() + "/state/registry");
    auto* form = new TfmMain(nullptr);
    form->Settings.FlashTest = 1;
    form->Settings.TestPattern = 0;   // six steps: 19, 38, 57, 76, 95, 100
    form->Show();
    ASSERT_TRUE(RunUntil([&] { return form->Widget()->isVisible() && form->Ports[15].Ready == 1; }));
    form->UpdateStatusPanels();

    QImage before = Shot(form, "Mastrel_before");
    for (int p = 0; p < kPortCount; p++)
        EXPECT_EQ(ShapeColor(before, form, p), QColor(128, 128, 128)) << p;

    form->btnStart->Click();
    form->PortButtons[3]->Click();
    form->PortButtons[10]->Click();
    // Under way: every port that goes on has made its first steps.
    ASSERT_TRUE(RunUntil([&] {
        for (int p = 0; p < kPortCount; p++)
            if (p != 3 && p != 10 && form->PortGauges[p]->Progress() < 38)
                return false;
        return true;
    }));
    world.Clock.Advance(65000);
    form->Timer1Timer(nullptr);
    QImage during = Shot(form, "Mastrel_during");
    EXPECT_EQ(form->edTotalTime->Caption().size(), 5u);   // mm:ss, the pauses counted in
    EXPECT_TRUE(form->AnyRunning());

    ASSERT_TRUE(RunUntil([&] { return !form->AnyRunning() && form->btnStart->Enabled(); }));
    QImage after = Shot(form, "Mastrel_after");
    for (int p = 0; p < kPortCount; p++) {
        const bool stopped = p == 3 || p == 10;
        EXPECT_EQ(ShapeColor(after, form, p), stopped ? QColor(255, 0, 0) : QColor(0, 0, 255)) << p;
        EXPECT_EQ(form->PortButtons[p]->Caption(), stopped ? "Fail" : "Pass");
    }
    // Port 3 holds the device of the thirteenth letter (the ports fill from the highest).
    EXPECT_EQ(form->PortTexts[3]->Text(), std::string(1, StationWorld::Letter(12)) + " DISK: (Error:0x12)Stop format process...!");
    form->Free();
    platform::SetRegistryStorePath("");
}

// After a format with volume bins a port's text runs past its field; the field shows its
// beginning, so every port shows its drive letter.
TEST(MainWindowScreenshots, PortTextsShowTheirDriveLetterAfterAFormatWithBins)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "drawn by the X11 platform only (the xvfb test)";
    StationWorld world(16);
    platform::SetRegistryStorePath(world.Work() + "/state/registry");
    auto* form = new TfmMain(nullptr);
    form->Settings.FlashTest = 4;   // High Level Format
    form->Settings.Bins[0] = 64;
    form->Settings.Bins[1] = 100;
    form->Show();
    ASSERT_TRUE(RunUntil([&] { return form->Widget()->isVisible() && form->Ports[15].Ready == 1; }));
    form->btnStart->Click();
    ASSERT_TRUE(RunUntil([&] { return !form->AnyRunning() && form->btnStart->Enabled(); }));
    for (TEdit* text : form->PortTexts)
        text->Widget()->repaint();

    QImage after = Shot(form, "Mastrel_bins");
    for (int p = 0; p < kPortCount; p++) {
        TEdit* text = form->PortTexts[p];
        const std::string shown = text->Text();
        // Port p holds the device of letter 15 - p (the ports fill from the highest letter).
        ASSERT_EQ(shown.substr(0, 8), std::string(1, StationWorld::Letter(15 - p)) + " DISK: ") << p;
        EXPECT_NE(shown.find(", Bin2: 100"), std::string::npos) << shown;
        // Longer than its field, and its beginning is what the field shows: the field's left
        // part looks as it does with the head alone.
        const QFontMetrics metrics(text->Widget()->font());
        EXPECT_GT(metrics.horizontalAdvance(QString::fromStdString(shown)), text->Width());
        const std::string letterAndDisk = shown.substr(0, 7);
        const QRect head(text->Left() + 3, text->Top() + 3,
                         metrics.horizontalAdvance(QString::fromStdString(letterAndDisk)), text->Height() - 6);
        const QImage seen = after.copy(head);
        text->SetText(letterAndDisk);
        text->Widget()->repaint();
        EXPECT_TRUE(seen == form->Widget()->grab(head).toImage().convertToFormat(seen.format())) << "port " << p + 1;
    }
    form->Free();
    platform::SetRegistryStorePath("");
}

} // namespace
