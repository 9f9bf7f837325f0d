/*
 * Keeps the main loop's watch registry in an atomic pointer, which stays null until one is set.
 */
#include "platform/fdwatch.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<IFdWatchRegistry*> registry{nullptr};
}
IFdWatchRegistry* FdWatchRegistry() { return registry.load(); }
void SetFdWatchRegistry(IFdWatchRegistry* r) { registry.store(r); }
} // namespace platform
