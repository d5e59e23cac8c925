// A store's running query, for Store::Cancel from another thread: Start
// brackets one query with the way to stop it, and Cancel stops it only
// while it runs, so that a late Cancel never reaches the next query.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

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
    cancelledAt_ = 0;
    return Scope(*this);
  }
  void Cancel() {
    std::lock_guard<std::mutex> lock(lock_);
    if (!stop_) return;
    if (!cancelled_) cancelledAt_ = std::chrono::steady_clock::now().time_since_epoch().count();
    cancelled_ = true;
    stop_();
  }
  // Cancel was called since the query started: its interruption is the
  // user's, not a timeout's.
  bool Cancelled() const { return cancelled_; }
  // When Cancel was first called since the query started.
  std::optional<std::chrono::steady_clock::time_point> CancelledAt() const {
    const auto at = cancelledAt_.load();
    if (at == 0) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
  }

 private:
  std::mutex lock_;
  std::function<void()> stop_;  // set while a query runs
  std::atomic<bool> cancelled_{false};
  std::atomic<std::chrono::steady_clock::rep> cancelledAt_{0};  // 0: not cancelled
};

}  // namespace db
