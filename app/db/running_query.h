// A store's running query, for Store::Cancel from another thread: Start
// brackets one query with the way to stop it, and Cancel stops it only
// while it runs, so that a late Cancel never reaches the next query.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>

namespace db {

class RunningQuery {
 public:
  // Ends the query's bracket when it goes.
  class [[nodiscard]] Scope {
   public:
    explicit Scope(RunningQuery& q) : q_(q) {}
    ~Scope() {
      std::lock_guard<std::mutex> lock(q_.lock_);
      q_.stop_ = nullptr;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    RunningQuery& q_;
  };

  // A query starts; `stop` interrupts it (called on the cancelling thread).
  Scope Start(std::function<void()> stop) {
    std::lock_guard<std::mutex> lock(lock_);
    stop_ = std::move(stop);
    cancelled_ = false;
    return Scope(*this);
  }
  void Cancel() {
    std::lock_guard<std::mutex> lock(lock_);
    if (!stop_) return;
    cancelled_ = true;
    stop_();
  }
  // Cancel was called since the query started: its interruption is the
  // user's, not a timeout's.
  bool Cancelled() const { return cancelled_; }

 private:
  std::mutex lock_;
  std::function<void()> stop_;  // set while a query runs
  std::atomic<bool> cancelled_{false};
};

}  // namespace db
