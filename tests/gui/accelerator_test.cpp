#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "gui_support.h"
#include "platform/forms/stdctrls.h"

namespace {

using guitest::Flush;
using guitest::FormFixture;

TEST(Accelerators, ReachAButtonOutsideTheClientArea)
{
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
    EXPECT_EQ(QApplication::activeWindow(), form->Widget());
}

} // namespace
