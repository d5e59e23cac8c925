// Work cut into numbered blocks and done on several threads: the one way
// the program spreads a long output (the text and CSV renderings, the
// export's rows, the workbook's row blocks) over the machine's cores.
//
// One thread policy: as many threads as the caller asks, else the
// machine's cores up to the caller's cap, and never more than there are
// blocks. One error rule: the error of the lowest-numbered block that
// failed is the one thrown, after every thread has stopped, so a run on
// threads fails exactly as one thread going through the blocks in order
// would have failed. Blocks after a failed one are not started, and `done`
// is never called for it or any block after it.
#pragma once
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace base {

// The threads for `blocks` blocks: `requested` when the caller (an option,
// a test) asks for a number, else the machine's cores up to `cap`.
inline int BlockThreads(size_t blocks, int requested, int cap) {
  const auto machine = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int wanted = requested > 0 ? requested : std::min(machine, cap);
  return static_cast<int>(std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(wanted), blocks)));
}

// How many blocks may be done but not yet handed to `done`: a caller that
// keeps each block's output in a ring keeps it at block % BlockWindow(threads).
constexpr size_t BlockWindow(int threads) { return 2 * static_cast<size_t>(std::max(threads, 1)); }

// Runs work(thread, block) for every block in [0, blocks) on `threads`
// threads (`thread` numbers the thread, 0 to threads - 1, for per-thread
// state), and done(block) on the calling thread in block order as the
// blocks finish. With `bounded`, no block starts until the block
// BlockWindow(threads) before it has been handed to `done`, so what waits
// for `done` stays small; unbounded, the threads run ahead freely (for
// work whose output is kept per block anyway).
template <class Work, class Done>
void ParallelBlocks(size_t blocks, int threads, Work&& work, Done&& done, bool bounded = true) {
  if (threads <= 1 || blocks <= 1) {
    for (size_t b = 0; b < blocks; ++b) {
      work(0, b);
      done(b);
    }
    return;
  }
  const size_t window = bounded ? BlockWindow(threads) : blocks;
  std::mutex m;
  std::condition_variable cv;
  size_t next = 0;       // the next block to start
  size_t handed = 0;     // blocks handed to `done`
  size_t failed = blocks;  // the lowest block that failed
  std::exception_ptr error;
  std::vector<char> finished(blocks, 0);
  auto fail = [&](size_t b) {  // called inside a catch
    std::lock_guard<std::mutex> lock(m);
    if (b < failed) {
      failed = b;
      error = std::current_exception();
    }
    cv.notify_all();
  };
  auto loop = [&](int thread) {
    for (;;) {
      size_t b;
      {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return next >= failed || next < handed + window; });
        if (next >= failed) return;
        b = next++;
      }
      try {
        work(thread, b);
      } catch (...) {
        fail(b);
        return;
      }
      {
        std::lock_guard<std::mutex> lock(m);
        finished[b] = 1;
      }
      cv.notify_all();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) pool.emplace_back(loop, t);
  for (size_t b = 0; b < blocks; ++b) {
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return finished[b] || b >= failed; });
      if (b >= failed) break;
    }
    try {
      done(b);
    } catch (...) {
      fail(b);  // the consumer failing counts as this block failing
      break;
    }
    {
      std::lock_guard<std::mutex> lock(m);
      handed = b + 1;
    }
    cv.notify_all();
  }
  for (auto& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

// The blocks' work alone, each block's output kept by the caller.
template <class Work>
void ParallelBlocks(size_t blocks, int threads, Work&& work) {
  ParallelBlocks(blocks, threads, std::forward<Work>(work), [](size_t) {}, false);
}

}  // namespace base
