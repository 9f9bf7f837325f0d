// Operator messages: ShowMessage, the application's message box and its exception box. All
// go through one replaceable sink; raised on a worker thread they are shown on the main
// thread while the worker waits.
#pragma once
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

// Message box flags and answers, with the values the station was written against.
constexpr uint32_t MB_OK = 0x00000000;
constexpr uint32_t MB_OKCANCEL = 0x00000001;
constexpr uint32_t MB_YESNO = 0x00000004;
constexpr uint32_t MB_ICONERROR = 0x00000010;
constexpr uint32_t MB_ICONQUESTION = 0x00000020;
constexpr uint32_t MB_ICONWARNING = 0x00000030;
constexpr uint32_t MB_ICONINFORMATION = 0x00000040;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

namespace platform {

enum class MessageKind { Message, Box, Exception };

struct MessageRequest {
    MessageKind Kind = MessageKind::Message;
    std::string Text;
    std::string Caption;
    uint32_t Flags = MB_OK;
    // The exception box: where the error arose (a file and its line), shown on a line of its
    // own below the text; empty when the exception does not say.
    std::string Where;
};

// The place in a file where an error arose, carried by an exception beside its message (the
// message stays the platform's own): the exception box shows it on a line of its own.
class TErrorPlace {
public:
    explicit TErrorPlace(std::string where) : where_(std::move(where)) {}
    virtual ~TErrorPlace() = default;
    const std::string& Where() const { return where_; }

private:
    std::string where_;
};

// An exception of type E that says where it arose, e.g.
// throw EPlaced<EConvertError>("'0xGG' is not a valid integer value", "740flash.des, line 12");
template <class E>
class EPlaced : public E, public TErrorPlace {
public:
    EPlaced(const std::string& message, std::string where) : E(message), TErrorPlace(std::move(where)) {}
};

// The place an exception carries, or an empty text.
std::string ErrorPlaceOf(const std::exception& e);

class IMessageSink {
public:
    virtual ~IMessageSink() = default;
    // Shows the message and returns the answer (IDOK, IDYES, ...). Called on the main thread.
    virtual int Show(const MessageRequest& request) = 0;
};

// Installs a sink (nullptr: the default, which prints to standard error and answers IDOK).
void SetMessageSink(IMessageSink* sink);
IMessageSink& MessageSink();

// A sink for tests: keeps every message and answers from a queue (IDOK when it is empty).
class RecordingMessageSink : public IMessageSink {
public:
    int Show(const MessageRequest& request) override;
    void QueueAnswer(int answer);
    std::vector<MessageRequest> Messages() const;
    std::vector<std::string> Texts() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<MessageRequest> shown_;
    std::deque<int> answers_;
};

// The sink installed with SetMessageSink (nullptr: the default).
IMessageSink* InstalledMessageSink();

// Installs a sink for the lifetime of the guard and then puts the previous one back.
class ScopedMessageSink {
public:
    explicit ScopedMessageSink(IMessageSink& sink) : previous_(InstalledMessageSink()) { SetMessageSink(&sink); }
    ~ScopedMessageSink() { SetMessageSink(previous_); }
    ScopedMessageSink(const ScopedMessageSink&) = delete;
    ScopedMessageSink& operator=(const ScopedMessageSink&) = delete;

private:
    IMessageSink* previous_;
};

} // namespace platform

void ShowMessage(const std::string& text);
// The application's message box; the caption defaults to the application title.
int ApplicationMessageBox(const std::string& text, const std::string& caption, uint32_t flags);
// The application's exception box, as shown for an exception that escaped an event handler.
void ShowExceptionMessage(const std::string& text);
// The exception box for an exception: its message, and below it the place it carries.
void ShowException(const std::exception& e);
// The same with the caller's own line below the message (after the place, where it has one):
// what the error means here, and what to do.
void ShowException(const std::exception& e, const std::string& below);
