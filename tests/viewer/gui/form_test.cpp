// TForm1 offscreen: its design and captions by language, the drive list on show, arrival and
// removal, the double-click query, and screenshots of a produced simulated device.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QtTest/QTest>
#include <cstdlib>
#include <functional>
#include <optional>

#include "platform/clock.h"
#include "tests/gui/gui_support.h"
#include "platform/messages.h"
#include "tests/viewer/support/fake_device.h"
#include "tests/viewer/support/produced_sim.h"
#include "viewer/form/main_form.h"

using namespace viewertest;

namespace {

// The locale variables for one test, put back afterwards.
class LocaleGuard {
public:
    // All three variables are unset before LANG is set, so an inherited LC_ALL or LC_MESSAGES
    // cannot override the language under test.
    explicit LocaleGuard(const char* lang)
    {
        for (int i = 0; i < 3; ++i) {
            const char* v = std::getenv(Names[i]);
            // A variable that was absent is remembered as nullopt and is unset again on
            // destruction, not set to an empty string.
            saved_[i] = v ? std::optional<std::string>(v) : std::nullopt;
            unsetenv(Names[i]);
        }
        setenv("LANG", lang, 1);
    }
    ~LocaleGuard()
    {
        for (int i = 0; i < 3; ++i) {
            if (saved_[i])
                setenv(Names[i], saved_[i]->c_str(), 1);
            else
                unsetenv(Names[i]);
        }
    }
    static constexpr const char* Names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};

private:
    std::optional<std::string> saved_[3];
};

// The simulator's drives, counting the opens.
class CountingDrives : public platform::ForwardingDriveBackend {
public:
    explicit CountingDrives(platform::IDriveBackend& inner) : ForwardingDriveBackend(inner) {}
    platform::DeviceHandle Open(const std::string& path) override
    {
        // Counted before forwarding, so an open that fails still counts.
        ++Opens;
        return inner_.Open(path);
    }
    int Opens = 0;
};

using guitest::Flush;

// Runs the event loop until the condition holds (false after a generous limit).
bool RunUntil(const std::function<bool()>& condition)
{
    // Gives up after 10 seconds; each pass waits up to 100 ms for events, so notifications
    // delivered through the event loop are handled without a busy loop.
    QDeadlineTimer limit(10000);
    while (!condition()) {
        if (limit.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    return true;
}

std::vector<std::string> Items(TListBox* list) { return list->Items()->Items(); }
std::vector<std::string> Lines(TMemo* memo) { return memo->Lines()->Items(); }

class ViewerForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // E holds a produced device, F a blank one, and C is a fixed drive, which the list tests
        // expect never to appear.
        sim.AddProducedDevice("dev1", 'E', "KV740C_DYN");
        sim.AddBlankDevice("dev2", 'F');
        sim.Dir().AddDrive('C', platform::DRIVE_FIXED);
    }
    void TearDown() override
    {
        // Tests that free the form themselves set form to null so it is not freed twice.
        if (form != nullptr)
            form->Free();
    }
    void Make(const char* lang)
    {
        // The guard ends when Make returns, so the locale variables hold only while TForm1 is
        // constructed.
        LocaleGuard locale(lang);
        form = new TForm1(nullptr);
    }
    // Double-clicks the entry of a drive (or, with "", the empty area below the entries).
    void DoubleClick(const std::string& drive)
    {
        auto* list = static_cast<QListWidget*>(form->ListBox1->Widget());
        // (150, 75) lies inside the 369 by 85 list box of the designed layout.
        QPoint at(150, 75);
        if (!drive.empty()) {
            int row = form->ListBox1->Items()->IndexOf(drive);
            // An ASSERT in a helper returns only from DoubleClick; the test goes on and its later
            // expectations fail instead.
            ASSERT_GE(row, 0) << drive;
            at = list->visualItemRect(list->item(row)).center();
            // The single click selects the entry first, then the double-click lands on the same
            // spot.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        }
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        Flush();
    }

    platform::FakeClock clock;
    platform::ScopedClock useClock{clock};
    platform::RecordingMessageSink sink;
    platform::ScopedMessageSink useSink{sink};
    ProducedSim sim;
    // Declared after sim, whose backend it wraps, and before useDrives, which installs it; members
    // are destroyed in reverse order, after TearDown has freed the form.
    CountingDrives drives{sim.Backend()};
    platform::ScopedDriveBackend useDrives{drives};
    TForm1* form = nullptr;
};

TEST_F(ViewerForm, TheDesignAndTheTraditionalTextsOfTaiwan)
{
    Make("zh_TW.UTF-8");
    EXPECT_TRUE(form->Traditional());
    EXPECT_EQ(form->Caption(), "GetMastrelInfo v1.5 Chinese (Taiwan)");
    EXPECT_EQ(form->Label2->Caption(), "連線設備");
    EXPECT_EQ(form->Label3->Caption(), "雙擊連線設備資訊");
    EXPECT_EQ(form->ClientWidth(), 400);
    EXPECT_EQ(form->ClientHeight(), 456);
    EXPECT_EQ(form->BorderStyle(), bsSingle);
    EXPECT_EQ(form->BorderIcons(), biSystemMenu | biMinimize);
    EXPECT_EQ(form->Position(), poScreenCenter);
    EXPECT_EQ(form->Label2->Left(), 18);
    EXPECT_EQ(form->Label2->Top(), 11);
    EXPECT_EQ(form->Label3->Left(), 18);
    EXPECT_EQ(form->Label3->Top(), 129);
    EXPECT_EQ(form->Label2->Font()->Height(), -13);
    EXPECT_EQ(form->Label2->Font()->Charset(), CHINESEBIG5_CHARSET);
    const TListBox* list = form->ListBox1;
    EXPECT_EQ((std::vector<int>{list->Left(), list->Top(), list->Width(), list->Height()}),
              (std::vector<int>{16, 32, 369, 85}));
    const TMemo* memo = form->Memo1;
    EXPECT_EQ((std::vector<int>{memo->Left(), memo->Top(), memo->Width(), memo->Height()}),
              (std::vector<int>{16, 149, 369, 300}));
    EXPECT_TRUE(memo->ReadOnly());
    EXPECT_EQ(memo->ScrollBars(), ssVertical);
    EXPECT_EQ(memo->Color(), cl3DLight);
    EXPECT_EQ(memo->Font()->Name(), "Courier New");
    // Before Show the memo holds a single empty line.
    EXPECT_EQ(Lines(form->Memo1), (std::vector<std::string>{""}));
    ASSERT_NE(form->UsbComponent(), nullptr);
    EXPECT_TRUE(form->UsbComponent()->IsRegistered());
    // Constructing the form reports nothing through the message sink.
    EXPECT_TRUE(sink.Texts().empty());
}

TEST_F(ViewerForm, EveryOtherLanguageGetsTheSimplifiedTexts)
{
    struct Case {
        const char* Lang;
        const char* Caption;
    } cases[] = {
        {"zh_HK.UTF-8", "GetMastrelInfo v1.5 Chinese (Hong Kong S.A.R.)"},
        {"zh_CN.UTF-8", "GetMastrelInfo v1.5 Chinese (PRC)"},
        {"en_US.UTF-8", "GetMastrelInfo v1.5 English (United States)"},
    };
    for (const Case& c : cases) {
        Make(c.Lang);
        EXPECT_FALSE(form->Traditional()) << c.Lang;
        EXPECT_EQ(form->Caption(), c.Caption);
        EXPECT_EQ(form->Label2->Caption(), "连线设备");
        EXPECT_EQ(form->Label3->Caption(), "双击连线设备资讯");
        EXPECT_EQ(form->Label2->Font()->Charset(), GB2312_CHARSET);
        // Each language needs its own form; freeing and clearing form here keeps TearDown from
        // freeing it again.
        form->Free();
        form = nullptr;
    }
}

TEST_F(ViewerForm, ShowListsTheRemovableDrivesAndADoubleClickQueriesOne)
{
    Make("zh_CN.UTF-8");
    form->Show();
    Flush();
    // C: is present as a fixed drive yet absent here: only removable drives are listed. Show also
    // leaves the memo with no lines at all, unlike the one empty line before it.
    EXPECT_EQ(Items(form->ListBox1), (std::vector<std::string>{"E:", "F:"}));
    EXPECT_TRUE(Lines(form->Memo1).empty());

    // Nothing selected: nothing happens, no device is opened, nothing is shown.
    form->Memo1->Lines()->Add("kept");
    DoubleClick("");
    EXPECT_EQ(drives.Opens, 0);
    EXPECT_EQ(Lines(form->Memo1), (std::vector<std::string>{"kept"}));
    EXPECT_TRUE(sink.Texts().empty());

    DoubleClick("E:");
    MemoView expected(false);
    // The expected lines come from the same query run against a MemoView, so the test checks that
    // the form writes exactly what the query produces.
    viewer::QueryDevice("E:", false, expected);
    ASSERT_EQ(expected.Lines.size(), 20u);
    EXPECT_EQ(Lines(form->Memo1), expected.Lines);
    EXPECT_EQ(Lines(form->Memo1).back(), ":) Dynamic_Code: KV740C_DYN");

    DoubleClick("F:");
    // The blank device carries no record, and the query shows just these two lines for it.
    EXPECT_EQ(Lines(form->Memo1), (std::vector<std::string>{":) TavoKV740 U盘. ", ":( 容量错误! "}));
    EXPECT_TRUE(sink.Texts().empty());

    // Code 0 sets the captions, codes outside 1..8 add nothing.
    form->ShowInfo(9, "x");
    form->ShowInfo(-1, "x");
    // Still the two lines of the F: query.
    EXPECT_EQ(Lines(form->Memo1).size(), 2u);
    form->Label2->SetCaption("");
    // The caption is cleared first so the test can see code 0 write it back.
    form->ShowInfo(0, "x");
    EXPECT_EQ(form->Label2->Caption(), "连线设备");
}

TEST_F(ViewerForm, ArrivalAndRemovalRebuildTheList)
{
    Make("zh_CN.UTF-8");
    form->Show();
    Flush();
    form->Memo1->Lines()->Add(":) old");
    sim.AddBlankDevice("dev3", 'H');
    // The new drive reaches the form through the event loop, so the test waits for the list rather
    // than checking at once.
    EXPECT_TRUE(RunUntil([&] { return form->ListBox1->Count() == 3; }));
    EXPECT_EQ(Items(form->ListBox1), (std::vector<std::string>{"E:", "F:", "H:"}));
    // Rebuilding the list also empties the memo, so the ":) old" line is gone.
    EXPECT_TRUE(Lines(form->Memo1).empty());
    sim.Dir().Unplug('E');
    EXPECT_TRUE(RunUntil([&] { return form->ListBox1->Count() == 2; }));
    EXPECT_EQ(Items(form->ListBox1), (std::vector<std::string>{"F:", "H:"}));
    EXPECT_TRUE(sink.Texts().empty());
}

TEST_F(ViewerForm, WithoutNotificationsTheListIsStillBuiltOnShow)
{
    testsupport::ScriptedDrives scripted;   // offers no notifications
    scripted.AddDrive('E', platform::DRIVE_REMOVABLE);
    // Installed over the fixture's backend for the rest of this test; the form built next
    // registers with these drives.
    platform::ScopedDriveBackend use(scripted);
    Make("zh_CN.UTF-8");
    EXPECT_FALSE(form->UsbComponent()->IsRegistered());
    // Registration fails against these drives and the form reports it through the message sink,
    // yet it still builds its list on Show.
    EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"The Error Code: 120"}));
    form->Show();
    Flush();
    EXPECT_EQ(Items(form->ListBox1), (std::vector<std::string>{"E:"}));
    form->Free();   // while the scripted drives are still installed
    form = nullptr;
}

// The client area as grabbed, under a strip with the window caption (an offscreen window has
// no frame of its own).
TEST_F(ViewerForm, ScreenshotsOfAProducedDeviceInBothLanguages)
{
    for (const char* lang : {"zh_TW.UTF-8", "zh_CN.UTF-8"}) {
        Make(lang);
        form->Show();
        Flush();
        DoubleClick("E:");
        ASSERT_EQ(Lines(form->Memo1).size(), 20u) << lang;
        QImage shot = guitest::ScreenshotWithCaption(form);
        // substr(0, 5) keeps language and region, so "zh_TW.UTF-8" gives GetMastrelInfo_zh_TW.png
        // in the build tree.
        std::string file = std::string(MASTREL_BINARY_DIR) + "/tests/viewer/GetMastrelInfo_" +
                           std::string(lang).substr(0, 5) + ".png";
        ASSERT_TRUE(shot.save(QString::fromStdString(file), "PNG")) << file;
        // The memo holds text in its upper part and is empty at its bottom.
        QImage memo = form->Memo1->Widget()->grab().toImage();
        int dark = 0;
        // Only the upper half is scanned and the rightmost 20 columns are skipped, keeping the
        // vertical scroll bar out of the count; a pixel with gray below 100 counts as dark.
        for (int y = 0; y < memo.height() / 2; ++y)
            for (int x = 0; x < memo.width() - 20; ++x)
                dark += qGray(memo.pixel(x, y)) < 100 ? 1 : 0;
        EXPECT_GT(dark, 2000) << lang;
        form->Free();
        form = nullptr;
    }
}

} // namespace
