/*
 * Runs ParallelBlocks with a worker callback, which gets a thread number and a block, and a
 * consumer callback, which gets finished blocks in ascending order. The tests record what the
 * consumer receives and compare it with a single-threaded run, for success and for errors from
 * either callback. BlockThreads is checked separately, as plain arithmetic.
 */
#include "platform/base/parallel_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

TEST(ParallelBlocks, HandsBlocksOverInOrderWithinTheWindow) {
  for (int threads : {1, 3, 8}) {
    constexpr size_t kBlocks = 200;
    std::vector<int> out(kBlocks, -1);
    std::vector<size_t> order;
    // One past the last block consumed; atomic because workers read it while the consumer advances
    // it.
    std::atomic<size_t> handed{0};
    std::atomic<bool> ahead{false};
    ParallelBlocks(
        kBlocks, threads,
        [&](int thread, size_t b) {
          ASSERT_GE(thread, 0);
          ASSERT_LT(thread, threads);
          // With h blocks handed over, only blocks below h + BlockWindow(threads) may have
          // started.
          if (b >= handed.load() + BlockWindow(threads)) ahead = true;
          out[b] = static_cast<int>(b) * 2;
        },
        [&](size_t b) {
          EXPECT_EQ(out[b], static_cast<int>(b) * 2);
          order.push_back(b);
          handed = b + 1;
        });
    ASSERT_EQ(order.size(), kBlocks) << threads;
    for (size_t b = 0; b < kBlocks; ++b) EXPECT_EQ(order[b], b);
    EXPECT_FALSE(ahead) << "a block started more than the window ahead of the consumer, threads " << threads;
  }
}

// Later blocks fail first in time; the run still fails with the lowest
// failing block's error, as one thread going in order would have, and
// nothing at or after it reaches the consumer.
TEST(ParallelBlocks, TheLowestFailingBlockDecides) {
  for (bool bounded : {true, false}) {
    std::vector<size_t> handed;
    try {
      ParallelBlocks(
          64, 6,
          [&](int, size_t b) {
            // The sleep lets blocks 10 and 11 throw first, so reporting the earliest failure in
            // time would give the wrong text.
            if (b == 9) {
              std::this_thread::sleep_for(std::chrono::milliseconds(30));
              throw std::runtime_error("block 9");
            }
            if (b > 9 && b < 12) throw std::runtime_error("block " + std::to_string(b));
          },
          [&](size_t b) { handed.push_back(b); }, bounded);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "block 9");
    }
    EXPECT_EQ(handed, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  }
  // The consumer failing stops the run with its own error.
  size_t worked = 0;
  EXPECT_THROW(ParallelBlocks(
                   10, 1, [&](int, size_t) { ++worked; },
                   [&](size_t b) {
                     if (b == 3) throw std::logic_error("consumer");
                   }),
               std::logic_error);
  // With one thread, blocks 0 to 3 are worked and block 4 never starts.
  EXPECT_EQ(worked, 4u);
}

TEST(ParallelBlocks, ThreadsFollowTheRequestTheCapAndTheBlocks) {
  EXPECT_EQ(BlockThreads(100, 3, 8), 3);
  // Two blocks occupy at most two threads, though six are requested; zero blocks still give one.
  EXPECT_EQ(BlockThreads(2, 6, 8), 2);
  EXPECT_EQ(BlockThreads(0, 0, 8), 1);
  // A request of 0 names no count, so only the range 1 to the cap is checked.
  EXPECT_LE(BlockThreads(100, 0, 4), 4);
  EXPECT_GE(BlockThreads(100, 0, 4), 1);
}

}  // namespace
}  // namespace base
