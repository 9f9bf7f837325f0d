// An option.cfg that is there but rejected (WhyOptionsRejected: cut short or too long, a wrong
// size word, a wrong signature, a field the options dialog could not have stored, bytes of
// something else) is never used in silence and never written over:
// its settings and serial counter are the operator's, and numbers already handed out from it
// would be handed out again from a counter that restarts. The station keeps it under another
// name and says so at start-up (the defaults apply, the counter restarts at Start Value); a
// run without the window refuses it; a write of option.cfg that finds one refuses to replace it.
#pragma once
#include <string>

#include "platform/files.h"

// The settings file as messages name it: the working directory's path and the name it has
// there ("/home/op/station/option.cfg").
std::string OptionsFileShown();

// "The settings file /home/op/station/option.cfg is rejected: its size word is 8000, not 8636":
// the words every program uses for a rejected option.cfg.
std::string RejectedOptionsText(const std::string& why);

// A write of option.cfg found a rejected file there and left it as it was: RejectedOptionsText
// followed by "; it is kept as it is and not written over".
class ERejectedOptions : public EStreamError {
public:
    explicit ERejectedOptions(const std::string& why);
};

// Keeps the rejected option.cfg of the working directory under another name (option.cfg.rejected,
// or .rejected.1, .rejected.2, ... where that is taken: never over an earlier one) and answers
// the station's message: RejectedOptionsText, then where it is kept, that the default settings
// apply and that the serial counter restarts at Start Value. Raises EStreamError when the file
// cannot be kept (the working directory cannot be opened, the file not renamed), its message
// RejectedOptionsText, why it cannot be kept and that the station does not start: the file
// then stays where it is, and nothing writes over it.
std::string KeepRejectedOptions(const std::string& why);
