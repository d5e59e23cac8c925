/* The benchmark table, the same for every program (C, C++ and, by the same
   rule, bench_xlwt.py): 65,000 rows x 14 columns of integers, short Chinese
   and ASCII texts with many repeats, and floats. */
#ifndef XLS_BENCH_DATA_H
#define XLS_BENCH_DATA_H
#include <stdio.h>

enum { kBenchRows = 65000, kBenchCols = 14 };

static const char* const kBenchWords[10] = {"影院", "场次", "座位", "票价", "观众", "会员", "套餐", "退票", "改签", "预售"};

/* 0: integer, 1: Chinese text, 2: ASCII text, 3: float. */
static inline int BenchKind(int col) { return col % 4; }
static inline double BenchInt(int row, int col) { return (double)((row * 7 + col) % 100000); }
static inline double BenchFloat(int row, int col) { return (row % 1000) * 0.37 + col; }
static inline void BenchText(int row, int col, char* buf, size_t n) {
  if (BenchKind(col) == 1) {
    int k = row + col;
    snprintf(buf, n, "%s%d", kBenchWords[k % 10], k % 4);
  } else {
    snprintf(buf, n, "Hall %d", (row * 3 + col) % 60);
  }
}
#endif
