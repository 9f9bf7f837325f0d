/*
 * Checks the form wrapper: a fixed, centred window with minimise only, icon loading and its
 * errors, ShowModal results, OnShow and OnDestroy timing, component ownership and deferred
 * destruction through caFree. Modal tests queue their action with Later before calling ShowModal,
 * because ShowModal does not return until a modal result ends it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <fstream>

#include "gui_support.h"
#include "platform/files.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/stdctrls.h"

namespace {

using guitest::Flush;
using guitest::FormFixture;
using guitest::Later;

TEST(Form, HasAFixedCentredWindowWithMinimiseOnly)
{
    FormFixture form(800, 548);
    form->SetCaption("TAVO KV740 Production Tool");
    form->Show();
    Flush();
    QWidget* w = form->Widget();
    EXPECT_TRUE(w->isWindow());
    EXPECT_EQ(w->windowTitle(), "TAVO KV740 Production Tool");
    EXPECT_EQ(w->minimumSize(), QSize(800, 548));
    EXPECT_EQ(w->maximumSize(), QSize(800, 548));
    Qt::WindowFlags f = w->windowFlags();
    EXPECT_TRUE(f & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(f & Qt::WindowSystemMenuHint);
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The window is centred in the available screen area. For example, a 1920-wide area at x = 0
    // gives x = (1920 - 800) / 2 = 560.
    EXPECT_EQ(w->pos(), QPoint(screen.x() + (screen.width() - 800) / 2, screen.y() + (screen.height() - 548) / 2));
    EXPECT_EQ(form->ClientWidth(), 800);
    EXPECT_EQ(form->ClientHeight(), 548);
    EXPECT_EQ(form->Caption(), "TAVO KV740 Production Tool");
}

TEST(Form, IconLoadsFromAFileAndAMissingOneRaisesTheOpenError)
{
    auto dir = std::filesystem::temp_directory_path();
    std::string good = (dir / "mastrel_form_test.ico").string();
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(QImageWriter(QString::fromStdString(good), "ico").write(image));
    std::string bad = (dir / "mastrel_form_test_bad.ico").string();
    std::ofstream(bad) << "not an icon";
    std::string missing = (dir / "mastrel_form_test_missing.ico").string();
    std::filesystem::remove(missing);

    FormFixture form;
    form->Icon()->LoadFromFile(good);
    EXPECT_FALSE(form->Icon()->Empty());
    EXPECT_EQ(form->Icon()->Width(), 32);
    EXPECT_FALSE(form->Widget()->windowIcon().isNull());
    try {
        form->Icon()->LoadFromFile(missing);
        // This line is reached only if loading the missing file does not throw.
        ADD_FAILURE();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + missing);
    }
    EXPECT_THROW(form->Icon()->LoadFromFile(bad), EInvalidGraphic);
    EXPECT_EQ(form->Icon()->Width(), 32);   // unchanged by the failures
    std::filesystem::remove(good);
    std::filesystem::remove(bad);
}

TEST(Form, ShowModalReturnsTheModalResultOfAButtonOrOfCode)
{
    FormFixture form;
    auto* ok = new TButton(form.form);
    ok->SetModalResult(mrOk);
    bool clickRan = false;
    // clickRan reads Modal inside OnClick, so true shows the handler ran while the form was still
    // modal, before the button's mrOk ended it.
    ok->OnClick = [&](TObject*) { clickRan = form->Modal(); };
    auto* apply = new TButton(form.form);
    apply->OnClick = [&](TObject*) { form->SetModalResult(mrYes); };

    Later([&] { ok->Click(); });
    EXPECT_EQ(form->ShowModal(), mrOk);
    EXPECT_TRUE(clickRan);
    EXPECT_FALSE(form->Visible());
    EXPECT_FALSE(form->Modal());

    Later([&] { QTest::mouseClick(apply->Widget(), Qt::LeftButton); });
    EXPECT_EQ(form->ShowModal(), mrYes);
}

TEST(Form, CloseAndTheCloseBoxEndAModalFormWithCancel)
{
    FormFixture form;
    Later([&] { form->Close(); });
    EXPECT_EQ(form->ShowModal(), mrCancel);
    Later([&] { form->Widget()->close(); });   // the window's close box
    EXPECT_EQ(form->ShowModal(), mrCancel);
}

TEST(Form, OnCloseQueryCanKeepAModalFormOpen)
{
    FormFixture form;
    int asked = 0;
    // The first query sets asked to 1 and refuses; the second sets it to 2 and allows the close.
    form->OnCloseQuery = [&](TObject*, bool& canClose) { canClose = ++asked > 1; };
    Later([&] {
        form->SetModalResult(mrOk);                  // refused
        Later([&] { form->SetModalResult(mrOk); });   // accepted
    });
    EXPECT_EQ(form->ShowModal(), mrOk);
    EXPECT_EQ(asked, 2);
}

TEST(Form, ShowModalOfAVisibleFormIsRefused)
{
    FormFixture form;
    form->Show();
    EXPECT_THROW(form->ShowModal(), EInvalidOperation);
}

TEST(Form, OnShowRunsOncePerShowingNotOnRestore)
{
    FormFixture form;
    int shown = 0;
    form->OnShow = [&](TObject*) { ++shown; };
    form->Show();
    form->Show();   // already shown
    Flush();
    EXPECT_EQ(shown, 1);
    form->Widget()->showMinimized();
    Flush();
    form->Widget()->showNormal();
    Flush();
    EXPECT_EQ(shown, 1);
    form->Hide();
    form->Show();
    EXPECT_EQ(shown, 2);
}

TEST(Form, OnDestroyRunsWhileTheWholeFormIsThere)
{
    struct PortForm : TForm {
        explicit PortForm(int& seen) : TForm(nullptr), seen(seen)
        {
            edit = new TEdit(this);
            edit->SetText("option.cfg");
            OnDestroy = [this](TObject*) { this->seen = edit->Text() == "option.cfg" ? 1 : 2; };
        }
        int& seen;
        TEdit* edit;
    };
    int seen = 0;
    (new PortForm(seen))->Free();
    EXPECT_EQ(seen, 1);
}

TEST(Form, ComponentsListEveryControlWithItsTag)
{
    // The station collects its per-port controls by class and tag from the form's components.
    FormFixture form;
    auto* box = new TGroupBox(form.form);
    for (int i = 0; i < 3; ++i) {
        auto* s = new TShape(form.form);
        s->SetTag(i);
        auto* b = new TButton(box);
        b->SetTag(i);
    }
    auto* start = new TButton(form.form);
    start->SetTag(20);
    std::vector<TShape*> shapes(3);
    std::vector<TButton*> buttons(3);
    // Components lists everything the form owns, including buttons parented to the box: 1 box + 3
    // shapes + 3 buttons + start = 8. Start's tag 20 is skipped, and the box is neither a shape
    // nor a button.
    for (int i = 0; i < form->ComponentCount(); ++i) {
        TComponent* c = form->Components(i);
        if (c->Tag() < 0 || c->Tag() > 2)
            continue;
        if (auto* s = dynamic_cast<TShape*>(c))
            shapes[c->Tag()] = s;
        else if (auto* b = dynamic_cast<TButton*>(c))
            buttons[c->Tag()] = b;
    }
    EXPECT_EQ(form->ComponentCount(), 8);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(shapes[i], nullptr);
        ASSERT_NE(buttons[i], nullptr);
        EXPECT_EQ(buttons[i]->Parent(), box);
        EXPECT_EQ(buttons[i]->Owner(), form.form);
    }
    EXPECT_EQ(box->ControlCount(), 3);
}

TEST(Form, ReleaseDestroysTheFormAfterTheHandler)
{
    bool destroyed = false;
    auto* form = new TForm(nullptr);
    form->OnDestroy = [&](TObject*) { destroyed = true; };
    form->OnClose = [](TObject*, TCloseAction& action) { action = caFree; };
    form->Show();
    form->Close();
    // With caFree, Close does not destroy the form at once; destruction runs only after Flush.
    EXPECT_FALSE(destroyed);
    Flush();
    EXPECT_TRUE(destroyed);
}

} // namespace
