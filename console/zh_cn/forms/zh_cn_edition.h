// The Simplified Chinese edition of Mastrel: the same forms and code as the English edition,
// with the edition's text tables and two hooks that run last in the constructors of the main
// window and the options dialog. The hooks set Chinese captions over the English design, give
// some controls the GB2312 character set and new widths, refill three radio groups of the
// options dialog with Chinese items and give that dialog a Chinese caption. The Chinese
// captions carry no accelerator. The bin dialog is not localised.
#pragma once

class TfmMain;
class TfmOption;

void SetChineseMainCaptions(TfmMain& form);
void SetChineseOptionCaptions(TfmOption& form);

// Installs the edition's text tables and both hooks; the program's main file calls it before
// the forms are made.
void UseSimplifiedChineseEdition();
