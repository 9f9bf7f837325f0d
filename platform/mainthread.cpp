#include "platform/mainthread.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace platform {
namespace {
std::atomic<std::thread::id> mainThreadId{std::this_thread::get_id()};
std::atomic<IMainThreadDispatcher*> dispatcher{nullptr};
// Installing a dispatcher waits for wake calls in flight, so a dispatcher that has been
// uninstalled can be destroyed even while threads are ending.
std::shared_mutex installMutex;
} // namespace

void MarkMainThread() { mainThreadId.store(std::this_thread::get_id()); }
bool IsMainThread() { return mainThreadId.load() == std::this_thread::get_id(); }

void SetMainThreadDispatcher(IMainThreadDispatcher* d)
{
    std::unique_lock<std::shared_mutex> lock(installMutex);
    dispatcher.store(d);
}

IMainThreadDispatcher* MainThreadDispatcher() { return dispatcher.load(); }

void RunOnMainThread(const std::function<void()>& fn)
{
    IMainThreadDispatcher* d = dispatcher.load();
    if (d == nullptr || IsMainThread())
        fn();
    else
        d->RunAndWait(fn);
}

void WakeMainThread()
{
    std::shared_lock<std::shared_mutex> lock(installMutex);
    if (IMainThreadDispatcher* d = dispatcher.load())
        d->Wake();
}

} // namespace platform
