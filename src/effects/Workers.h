#pragma once
/// A few threads kept for the life of the process that share out work cut into numbered
/// pieces; the calling thread takes pieces too. The blur levels cut their passes into strips
/// of rows or columns and run them here, so no thread is started per call.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hub::fx {

class Workers {
 public:
  /// threads counts the calling thread: 1 runs every piece on the caller. Fewer are started
  /// when the system refuses more.
  explicit Workers(int threads);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  /// The process's pool: one thread per processor this process may run on, at most 8.
  static Workers& shared();

  /// Runs piece(i) for every i in [0, pieces) and returns when all have ended. Callers take
  /// turns; a piece must not call run itself.
  void run(int pieces, const std::function<void(int)>& piece);
  /// While one lives, the workers wait for the next run awake rather than asleep: on a busy
  /// machine a sleeping thread may wait longer to be woken than a short run lasts.
  class Awake {
   public:
    explicit Awake(Workers& workers);
    ~Awake();
    Awake(const Awake&) = delete;
    Awake& operator=(const Awake&) = delete;

   private:
    Workers& workers_;
  };

  /// Threads that take pieces, the caller included.
  int size() const { return static_cast<int>(threads_.size()) + 1; }

 private:
  void work();
  // Takes and runs pieces of the current job until none is left.
  void drain(std::unique_lock<std::mutex>& lock);

  std::mutex callers_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  const std::function<void(int)>* piece_ = nullptr;
  int pieces_ = 0, next_ = 0, running_ = 0;
  unsigned job_ = 0;
  std::atomic<unsigned> jobs_ = 0;  // job_, read by the workers that wait awake
  std::atomic<int> awake_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace hub::fx
