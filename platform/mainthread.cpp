#include "platform/mainthread.h"

#include <atomic>
#include <thread>

namespace platform {
namespace {
std::atomic<std::thread::id> mainThreadId{std::this_thread::get_id()};
std::atomic<IMainThreadDispatcher*> dispatcher{nullptr};
} // namespace

void MarkMainThread() { mainThreadId.store(std::this_thread::get_id()); }
bool IsMainThread() { return mainThreadId.load() == std::this_thread::get_id(); }
void SetMainThreadDispatcher(IMainThreadDispatcher* d) { dispatcher.store(d); }
IMainThreadDispatcher* MainThreadDispatcher() { return dispatcher.load(); }

void RunOnMainThread(const std::function<void()>& fn)
{
    IMainThreadDispatcher* d = dispatcher.load();
    if (d == nullptr || IsMainThread())
        fn();
    else
        d->RunAndWait(fn);
}

} // namespace platform
