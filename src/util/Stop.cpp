/*
 * Keeps one process-wide flag that request() raises and requested() reads; nothing here lowers it.
 */
#include "util/Stop.h"

#include <atomic>

namespace hub::stop {
namespace {

std::atomic<bool> asked{false};
// A handler could deadlock on a lock held by the very thread it interrupted.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

}  // namespace

void request() {
  asked.store(true);
}
bool requested() {
  return asked.load();
}

}  // namespace hub::stop
