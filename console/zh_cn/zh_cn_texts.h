// The Simplified Chinese edition's text tables. The edition shows the English texts except a
// small set that it replaces: the port buttons' "Stop", "Pass" and "Fail", the warning of
// differing flash IDs within one device, the status panels' serial and format texts, the
// options dialog's reserve-block warning and its sixth test mode. Everything else (result
// and error texts, the other messages, the whole bin dialog) stays English. Texts are UTF-8.
#pragma once
#include "console/dialogs/core/dialog_texts.h"
#include "console/texts/station_texts.h"

const TStationTexts& SimplifiedChineseTexts();
const TOptionFormTexts& SimplifiedChineseOptionFormTexts();
