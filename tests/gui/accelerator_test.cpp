/*
 * Uses Qt to check how Alt+letter accelerators, taken from the '&' in a caption, reach controls on
 * a form. The cases cover a button placed outside the visible client area, captions without an
 * accelerator or with a literal "&&", disabled or hidden buttons, a check box that must toggle
 * with exactly one click, and a button whose modal result ends ShowModal. Each case shows the form
 * and flushes events before sending keys, then counts OnClick calls.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "gui_support.h"
#include "platform/forms/stdctrls.h"

namespace {

using guitest::Flush;
using guitest::FormFixture;

TEST(Accelerators, ReachAButtonOutsideTheClientArea)
{
    // The client area is 548 high, so the button at y = 600 lies wholly below it.
    FormFixture form(800, 548);
    auto* compare = new TButton(form.form);
    compare->SetBounds(540, 600, 70, 25);   // below the client area, not visible on screen
    compare->SetCaption("&COMPARE");
    int clicks = 0;
    compare->OnClick = [&](TObject*) { ++clicks; };
    form->Show();
    Flush();
    QTest::keyClick(form->Widget(), Qt::Key_C, Qt::AltModifier);
    EXPECT_EQ(clicks, 1);
    // The accelerator must not move activation away from the form.
    EXPECT_EQ(QApplication::activeWindow(), form->Widget());
}

} // namespace

namespace {

TEST(Accelerators, ACaptionWithoutAnAmpersandHasNone)
{
    FormFixture form;
    auto* ok = new TButton(form.form);
    ok->SetCaption("确认");   // the Chinese captions carry no accelerator
    auto* cancel = new TButton(form.form);
    cancel->SetCaption("Stop && Go");   // "&&" is a plain '&', not an accelerator
    int clicks = 0;
    ok->OnClick = [&](TObject*) { ++clicks; };
    cancel->OnClick = [&](TObject*) { ++clicks; };
    form->Show();
    Flush();
    QTest::keyClick(form->Widget(), Qt::Key_O, Qt::AltModifier);
    // G follows a literal ampersand, so it is no accelerator.
    QTest::keyClick(form->Widget(), Qt::Key_G, Qt::AltModifier);
    EXPECT_EQ(clicks, 0);
    // The widget keeps the caption's "&&" as given.
    EXPECT_EQ(static_cast<QPushButton*>(cancel->Widget())->text().toStdString(), "Stop && Go");
}

TEST(Accelerators, ADisabledOrHiddenButtonIsNotReached)
{
    FormFixture form;
    auto* quit = new TButton(form.form);
    quit->SetCaption("&QUIT");
    int clicks = 0;
    quit->OnClick = [&](TObject*) { ++clicks; };
    form->Show();
    Flush();
    // Disabled after the form is shown, so the change must take effect on a live form.
    quit->SetEnabled(false);
    QTest::keyClick(form->Widget(), Qt::Key_Q, Qt::AltModifier);
    quit->SetEnabled(true);
    quit->SetVisible(false);
    QTest::keyClick(form->Widget(), Qt::Key_Q, Qt::AltModifier);
    EXPECT_EQ(clicks, 0);
    quit->SetVisible(true);
    // Once visible again the key reaches it; one click in total shows that both earlier keys were
    // ignored.
    QTest::keyClick(form->Widget(), Qt::Key_Q, Qt::AltModifier);
    EXPECT_EQ(clicks, 1);
}

TEST(Accelerators, ACheckBoxAcceleratorTogglesItWithOneClick)
{
    FormFixture form;
    auto* box = new TCheckBox(form.form);
    box->SetCaption("&SanDisk Flash");
    int clicks = 0;
    box->OnClick = [&](TObject*) { ++clicks; };
    form->Show();
    Flush();
    QTest::keyClick(form->Widget(), Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(box->Checked());
    // One click only: the accelerator must not fire OnClick twice while it toggles the box.
    EXPECT_EQ(clicks, 1);
}

TEST(Accelerators, AButtonWithAModalResultEndsTheModalForm)
{
    FormFixture form;
    auto* ok = new TButton(form.form);
    ok->SetCaption("&OK");
    ok->SetModalResult(mrOk);
    // ShowModal blocks, so the key is sent from WhenActive once the form becomes active.
    guitest::WhenActive(form->Widget(), [&] { QTest::keyClick(form->Widget(), Qt::Key_O, Qt::AltModifier); });
    EXPECT_EQ(form->ShowModal(), mrOk);
}

} // namespace
