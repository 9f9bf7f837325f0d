/*
 * Packs each message kind into a MessageRequest and hands it to the sink in force through
 * RunOnMainThread, so a worker waits for the main thread's answer. With no sink installed, the
 * standard-error sink prints the text and answers IDOK. RecordingMessageSink keeps every request
 * and hands out queued answers, both under its own mutex.
 */
#include "platform/messages.h"

#include <atomic>
#include <cstdio>

#include "platform/mainthread.h"

namespace platform {
namespace {

class StderrSink : public IMessageSink {
public:
    int Show(const MessageRequest& request) override
    {
        if (request.Caption.empty())
            std::fprintf(stderr, "%s\n", request.Text.c_str());
        else
            std::fprintf(stderr, "[%s] %s\n", request.Caption.c_str(), request.Text.c_str());
        if (!request.Where.empty())
            std::fprintf(stderr, "%s\n", request.Where.c_str());
        return IDOK;
    }
};

StderrSink stderrSink;
std::atomic<IMessageSink*> currentSink{nullptr};

int Deliver(const MessageRequest& request)
{
    int answer = IDOK;
    // The sink is looked up inside the lambda, so the sink in force when the main thread runs it
    // answers. answer may be captured by reference because RunOnMainThread returns only after fn
    // ran. An EThreadShutdown it raises reaches the caller of ShowMessage and the other functions.
    RunOnMainThread([&] { answer = MessageSink().Show(request); });
    return answer;
}

} // namespace

void SetMessageSink(IMessageSink* sink) { currentSink.store(sink); }
IMessageSink* InstalledMessageSink() { return currentSink.load(); }

IMessageSink& MessageSink()
{
    IMessageSink* s = currentSink.load();
    return s ? *s : stderrSink;
}

int RecordingMessageSink::Show(const MessageRequest& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back(request);
    // Each queued answer serves exactly one message, in order of arrival; once they run out, every
    // message is answered IDOK.
    if (answers_.empty())
        return IDOK;
    int a = answers_.front();
    answers_.pop_front();
    return a;
}

void RecordingMessageSink::QueueAnswer(int answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(answer);
}

std::vector<MessageRequest> RecordingMessageSink::Messages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
}

std::vector<std::string> RecordingMessageSink::Texts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& m : shown_)
        texts.push_back(m.Text);
    return texts;
}

void RecordingMessageSink::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.clear();
    answers_.clear();
}

} // namespace platform

void ShowMessage(const std::string& text)
{
    platform::Deliver({platform::MessageKind::Message, text, "", MB_OK, ""});
}

int ApplicationMessageBox(const std::string& text, const std::string& caption, uint32_t flags)
{
    return platform::Deliver({platform::MessageKind::Box, text, caption, flags, ""});
}

void ShowExceptionMessage(const std::string& text)
{
    platform::Deliver({platform::MessageKind::Exception, text, "", MB_OK | MB_ICONERROR, ""});
}

std::string platform::ErrorPlaceOf(const std::exception& e)
{
    // A cross-cast: an EPlaced<E> caught as std::exception also derives TErrorPlace, so the cast
    // finds its place; other exceptions give an empty text.
    const auto* place = dynamic_cast<const TErrorPlace*>(&e);
    return place ? place->Where() : std::string();
}

void ShowException(const std::exception& e)
{
    platform::Deliver({platform::MessageKind::Exception, e.what(), "", MB_OK | MB_ICONERROR, platform::ErrorPlaceOf(e)});
}

void ShowException(const std::exception& e, const std::string& below)
{
    const std::string where = platform::ErrorPlaceOf(e);
    platform::Deliver({platform::MessageKind::Exception, e.what(), "", MB_OK | MB_ICONERROR,
                       where.empty() ? below : below.empty() ? where : where + "\n" + below});
}
