/*
 * A group box control on a QGroupBox, 185 by 105 at creation, whose text becomes the box's title.
 */
#include <QGroupBox>

#include "platform/forms/qt_support.h"
#include "platform/forms/stdctrls.h"

using namespace platform::forms;

TGroupBox::TGroupBox(TWinControl* AParent) : TWinControl(AParent, new QGroupBox)
{
    SetBounds(0, 0, 185, 105);
    InitControl(clBtnFace, true);
}

void TGroupBox::ApplyText() { static_cast<QGroupBox*>(Widget())->setTitle(ToQ(text_)); }
