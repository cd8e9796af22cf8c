#pragma once
/// Holds one closure and runs it at most once, for two events that race to continue the
/// same work.

#include <functional>
#include <mutex>

namespace hub {

class Once {
 public:
  explicit Once(std::function<void()> fn) : fn_(std::move(fn)) {}
  void operator()() {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      fn.swap(fn_);
    }
    if (fn) fn();
  }

 private:
  std::mutex mutex_;
  std::function<void()> fn_;
};

}  // namespace hub
