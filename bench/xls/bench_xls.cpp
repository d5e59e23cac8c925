// Our writer and reader on the benchmark table.
//   bench_xls write OUT.xls   builds the workbook and saves it (OUT.xlsx:
//                             as Office Open XML, in sheets of its size)
//   bench_xls read IN.xls     loads it (.xls or .xlsx, by content) and visits every cell
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/xls/data.h"
#include "platform/xls/biff_reader.h"
#include "platform/xls/biff_writer.h"
#include "platform/xlsx/xlsx_writer.h"
#include "platform/xlsx/workbook_file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s write|read FILE\n", argv[0]);
    return 2;
  }
  auto t0 = std::chrono::steady_clock::now();
  if (std::strcmp(argv[1], "write") == 0) {
    const std::string out = argv[2];
    const bool xlsx = out.size() > 5 && out.compare(out.size() - 5, 5, ".xlsx") == 0;
    xls::Workbook book(xlsx ? xlsx::kLimits : xls::kBiff8Limits);
    xls::Sheet& s = book.AddSheet("Sheet1");
    char buf[64];
    for (int r = 0; r < kBenchRows; ++r) {
      for (int c = 0; c < kBenchCols; ++c) {
        switch (BenchKind(c)) {
          case 0: s.SetNumber(r, c, BenchInt(r, c)); break;
          case 3: s.SetNumber(r, c, BenchFloat(r, c)); break;
          default: BenchText(r, c, buf, sizeof buf); s.SetText(r, c, buf); break;
        }
      }
    }
    if (xlsx)
      xlsx::SaveWorkbook(book, out);
    else
      xls::SaveWorkbook(book, out);
  } else {
    xls::Workbook book = xlsx::LoadAnyWorkbook(argv[2]);
    double sum = 0;
    size_t chars = 0, cells = 0;
    for (size_t i = 0; i < book.SheetCount(); ++i) {
      const xls::Sheet& s = book.GetSheet(i);
      // The cells where the model holds them, as libfreexl's reader hands
      // out pointers: numbers as they are, texts without a copy.
      for (const auto& row : s.Rows())
        for (const auto& c : row.cells) {
          ++cells;
          switch (c.kind) {
            case xls::detail::Kind::Number: sum += std::bit_cast<double>(c.payload); break;
            case xls::detail::Kind::Text: chars += book.Strings().At(static_cast<uint32_t>(c.payload)).size(); break;
            case xls::detail::Kind::Formula: {
              const xls::Cell v = s.ToCell(c);
              if (v.value.IsNumber()) sum += v.value.Number();
              if (v.value.IsText()) chars += v.value.Text().size();
              break;
            }
            default: break;
          }
        }
    }
    std::printf("cells=%zu sum=%.2f textbytes=%zu\n", cells, sum, chars);
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr, "%s: %.1f ms\n", argv[1], ms);
  return 0;
}
