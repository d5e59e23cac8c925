/* libxlsxwriter in constant-memory mode writing the benchmark table (.xlsx). */
#include <stdio.h>
#include <xlsxwriter.h>

#include "bench/xls/data.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUT.xlsx\n", argv[0]);
    return 2;
  }
  lxw_workbook_options options = {.constant_memory = LXW_TRUE, .tmpdir = NULL};
  lxw_workbook* wb = workbook_new_opt(argv[1], &options);
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
  char buf[64];
  for (int r = 0; r < kBenchRows; ++r) {
    for (int c = 0; c < kBenchCols; ++c) {
      switch (BenchKind(c)) {
        case 0: worksheet_write_number(ws, r, c, BenchInt(r, c), NULL); break;
        case 3: worksheet_write_number(ws, r, c, BenchFloat(r, c), NULL); break;
        default: BenchText(r, c, buf, sizeof buf); worksheet_write_string(ws, r, c, buf, NULL); break;
      }
    }
  }
  return workbook_close(wb) == LXW_NO_ERROR ? 0 : 1;
}
