/*
 * Shares one job at a time between the caller of run() and the pool's threads. run() publishes the
 * job under mutex_, wakes the workers and joins them in drain(), where each piece number is handed
 * out under the lock and run outside it. The job number tells a worker whether it has seen a job.
 */
#include "effects/Workers.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

namespace hub::fx {

Workers::Workers(int threads) {
  for (int i = 1; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

Workers::~Workers() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

Workers& Workers::shared() {
  static Workers pool([] {
    int cpus = static_cast<int>(std::thread::hardware_concurrency());
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
    // With 16 processors this gives 8, so seven threads are started beside the caller.
    return std::clamp(cpus, 1, 8);
  }());
  return pool;
}

void Workers::run(int pieces, const std::function<void(int)>& piece) {
  if (pieces <= 0) return;
  std::lock_guard turn(callers_);
  std::unique_lock lock(mutex_);
  piece_ = &piece;
  pieces_ = pieces;
  next_ = 0;
  jobs_.store(++job_, std::memory_order_release);
  if (!threads_.empty() && pieces > 1) wake_.notify_all();
  drain(lock);
  // Waiting for running_ as well as next_ matters because piece_ points at the caller's function,
  // which must outlive the last piece.
  finished_.wait(lock, [&] { return next_ == pieces_ && running_ == 0; });
  piece_ = nullptr;
}

void Workers::drain(std::unique_lock<std::mutex>& lock) {
  while (piece_ && next_ < pieces_) {
    const int i = next_++;
    ++running_;
    const std::function<void(int)>& piece = *piece_;
    lock.unlock();
    piece(i);
    lock.lock();
    if (--running_ == 0 && next_ == pieces_) finished_.notify_all();
  }
}

void Workers::work() {
  std::unique_lock lock(mutex_);
  unsigned seen = job_;
  while (true) {
    wake_.wait(lock, [&] { return stop_ || job_ != seen || awake_.load() > 0; });
    if (stop_) return;
    if (job_ == seen) {
      // Spins without the mutex, so run() can publish the next job meanwhile.
      lock.unlock();
      while (jobs_.load(std::memory_order_acquire) == seen && awake_.load(std::memory_order_acquire) > 0)
        std::this_thread::yield();
      lock.lock();
      continue;
    }
    seen = job_;
    drain(lock);
  }
}

Workers::Awake::Awake(Workers& workers) : workers_(workers) {
  if (workers_.threads_.empty()) return;
  {
    // Counting under the mutex keeps a worker about to sleep from missing the wake-up.
    std::lock_guard lock(workers_.mutex_);
    ++workers_.awake_;
  }
  workers_.wake_.notify_all();
}

Workers::Awake::~Awake() {
  if (workers_.threads_.empty()) return;
  std::lock_guard lock(workers_.mutex_);
  --workers_.awake_;
}

}  // namespace hub::fx
