// The message sink of the programs: ShowMessage, the application's message box and its
// exception box as Qt message boxes (modal, on the main thread).
#pragma once
#include "platform/messages.h"

namespace platform {

class QtMessageSink : public IMessageSink {
public:
    int Show(const MessageRequest& request) override;
};

// The text the exception box shows: the message with a full stop added when it ends in
// something other than a full stop or a character below it, then the place where the error
// arose (when there is one) on a line of its own.
std::string ExceptionBoxText(const std::string& message, const std::string& where = "");

} // namespace platform
