// The main window paints while it works for seconds on the main thread: before and during the
// identification of the devices present at start-up (port by port), and during START's
// preparation. Sixteen simulated devices; the station's pauses go through the replaceable
// clock, which looks at the window at every pause of the main thread.
#include <gtest/gtest.h>

#include <QEvent>
#include <QLineEdit>
#include <QObject>
#include <functional>
#include <map>
#include <vector>

#include "console/main/main_form.h"
#include "platform/clock.h"
#include "platform/mainthread.h"
#include "platform/registry.h"
#include "tests/console/support/station_world.h"
#include "tests/support/gui/event_loop.h"

namespace {

using stationtest::StationWorld;

// The world's fake clock, and at every pause of the main thread a look at the window.
class WatchingClock : public platform::IClock {
public:
    WatchingClock(platform::FakeClock& clock, std::function<void()> look) : clock_(clock), look_(std::move(look)) {}
    void Sleep(uint32_t ms) override
    {
        if (platform::IsMainThread())
            look_();
        clock_.Sleep(ms);
    }
    uint32_t TickCount() override { return clock_.TickCount(); }
    platform::LocalDateTime Now() override { return clock_.Now(); }
    uint64_t MonotonicMs() override { return clock_.MonotonicMs(); }

private:
    platform::FakeClock& clock_;
    std::function<void()> look_;
};

// What was painted: the form, and for each port the text its field showed and whether its
// shape was painted while START was busy with the port running.
class PaintLog : public QObject {
public:
    explicit PaintLog(TfmMain* form) : form_(form)
    {
        form->Widget()->installEventFilter(this);
        for (int p = 0; p < kPortCount; p++) {
            form->PortTexts[p]->Widget()->installEventFilter(this);
            form->PortShapes[p]->Widget()->installEventFilter(this);
        }
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        if (watched == form_->Widget())
            formPaints++;
        for (int p = 0; p < kPortCount; p++) {
            if (watched == form_->PortTexts[p]->Widget())
                shownText[p] = static_cast<QLineEdit*>(form_->PortTexts[p]->Widget())->text().toStdString();
            if (watched == form_->PortShapes[p]->Widget() && form_->StartBusy() && form_->Running(p))
                paintedWhileStarting[p] = true;
        }
        return false;
    }

    int formPaints = 0;
    std::string shownText[kPortCount];
    bool paintedWhileStarting[kPortCount] = {};

private:
    TfmMain* form_;
};

class MainWindowPainting : public ::testing::Test {
protected:
    void SetUp() override { platform::SetRegistryStorePath(world.Work() + "/state/registry"); }
    void TearDown() override
    {
        platform::SetClock(&world.Clock);
        if (form != nullptr) {
            guitest::RunUntil([this] { return !form->AnyRunning(); }, 120000);
            form->Free();
        }
        platform::SetRegistryStorePath("");
    }
    // At a pause of the main thread: every port's field shows on the screen the text it holds.
    void LookAtWindow()
    {
        Sight l;
        l.FormPaints = log->formPaints;
        for (int p = 0; p < kPortCount; p++) {
            const std::string text = form->PortTexts[p]->Text();
            if (text.empty())
                continue;
            l.Filled++;
            if (log->shownText[p] == text)
                l.Shown++;
        }
        looks.push_back(l);
    }

    struct Sight {
        int FormPaints = 0;
        int Filled = 0;   // ports whose field holds a text
        int Shown = 0;    // of them, those whose field was painted with that text
    };
    StationWorld world{16};
    TfmMain* form = nullptr;
    std::unique_ptr<PaintLog> log;
    std::vector<Sight> looks;
    WatchingClock clock{world.Clock, [this] { LookAtWindow(); }};
};

TEST_F(MainWindowPainting, TheWindowIsPaintedBeforeTheDevicesAreIdentifiedAndEachPortAsItIsDone)
{
    form = new TfmMain(nullptr);
    form->Settings.FlashTest = 1;
    log = std::make_unique<PaintLog>(form);
    platform::SetClock(&clock);
    form->Show();   // the start-up arrival handling runs in here
    platform::SetClock(&world.Clock);
    ASSERT_EQ(form->Ports[15].Ready, 1);
    ASSERT_GT(looks.size(), 16u);

    // The first pause (the drive scan's) comes after the first paint.
    EXPECT_GT(looks.front().FormPaints, 0);
    // At every pause each identified port shows its identity on the screen already.
    for (size_t i = 0; i < looks.size(); i++)
        EXPECT_EQ(looks[i].Shown, looks[i].Filled) << "pause " << i;
    // The last port is identified while the fifteen before it are seen.
    EXPECT_EQ(looks.back().Filled, 15);
}

TEST_F(MainWindowPainting, StartPaintsThePortsItIdentifiesAgainAndStarts)
{
    form = new TfmMain(nullptr);
    form->Settings.FlashTest = 1;
    form->Show();
    form->btnStart->Click();
    ASSERT_TRUE(guitest::RunUntil([this] { return !form->AnyRunning() && form->btnStart->Enabled(); }, 120000));

    // START again: the finished ports are identified again, then each is prepared and started.
    log = std::make_unique<PaintLog>(form);
    for (TEdit* text : form->PortTexts)
        text->Widget()->repaint();   // the results are on the screen
    looks.clear();
    platform::SetClock(&clock);
    form->btnStart->Click();
    platform::SetClock(&world.Clock);
    ASSERT_GT(looks.size(), 16u);
    int identifiedAgain = 0;
    for (size_t i = 0; i < looks.size(); i++) {
        EXPECT_EQ(looks[i].Shown, looks[i].Filled) << "pause " << i;
        identifiedAgain = std::max(identifiedAgain, looks[i].Shown);
    }
    EXPECT_EQ(identifiedAgain, 16);
    for (int p = 0; p < kPortCount; p++)
        EXPECT_TRUE(log->paintedWhileStarting[p]) << "port " << p + 1;
}

} // namespace
