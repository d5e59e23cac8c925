// What the text and CSV renderings share, inside the platform: the traits
// of a text remembered by where the grid keeps it, the blocks a long view
// is rendered in on several threads, and the readers that share a settled
// grid. Not an interface: only the renderers include it.
#pragma once
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/parallel_blocks.h"
#include "platform/gridview.h"
#include "platform/text.h"

namespace vcl::render {

inline void Flush(std::string& buf, std::ostream& out) {
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  buf.clear();
}

inline void Pad(std::string& line, int spaces) {
  if (spaces > 0) line.append(static_cast<size_t>(spaces), ' ');
}

inline void RightTrim(std::string& s, size_t from) {
  while (s.size() > from && s.back() == ' ') s.pop_back();
}

// What the renderings need to know of a text, remembered by where the text
// lives: a grid keeps each distinct text once, so a column of a million
// cells has a few thousand texts to look at.
struct TextTraits {
  const char* data = nullptr;
  size_t size = 0;
  int width = 0;        // columns of its visible form, uncut
  bool visible = true;  // VisibleText changes nothing
  bool csvPlain = true; // written to CSV as it is: no quotes, no apostrophe
};

inline bool CsvPlain(std::string_view s) {
  bool plain = !RunsAsFormula(s);
  for (char ch : s) plain &= ch != ',' && ch != '"' && ch != '\r' && ch != '\n';
  return plain;
}

inline TextTraits Measure(std::string_view text) {
  TextTraits t{text.data(), text.size(), 0, IsVisibleText(text), CsvPlain(text)};
  t.width = t.visible ? DisplayWidth(text) : DisplayWidth(VisibleText(text));
  return t;
}

class TextTraitsCache {
 public:
  const TextTraits& Of(std::string_view text) {
    const auto key = reinterpret_cast<uintptr_t>(text.data()) + text.size();
    TextTraits& e = slots_[static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kBits))];
    if (e.data != text.data() || e.size != text.size() || !e.data) e = Measure(text);
    return e;
  }

 private:
  static constexpr int kBits = 12;
  std::vector<TextTraits> slots_ = std::vector<TextTraits>(size_t{1} << kBits);
};

// Rows are rendered in blocks; a long view's blocks on several threads,
// each with its own row reader and caches (the grid is only read), and
// written out in order. A ring of twice as many blocks as threads bounds
// what waits in memory.
constexpr int kBlockRows = 8192;
constexpr int kParallelFrom = 4 * kBlockRows;

inline int RenderThreads(int requested, int rows) {
  if (requested <= 0 && rows < kParallelFrom) return 1;
  return base::BlockThreads(static_cast<size_t>((rows + kBlockRows - 1) / kBlockRows), requested, 4);
}

// Runs `work(worker, from, to, text)` over [0, n) in blocks, one thread per
// worker, and hands each block's text to `done` in block order.
template <class Worker, class Work, class Done>
void InBlocks(int n, std::vector<std::unique_ptr<Worker>>& workers, Work work, Done done) {
  const auto blocks = static_cast<size_t>((n + kBlockRows - 1) / kBlockRows);
  const int threads = static_cast<int>(workers.size());
  std::vector<std::string> slots(base::BlockWindow(threads));
  base::ParallelBlocks(
      blocks, threads,
      [&](int thread, size_t b) {
        const int from = static_cast<int>(b) * kBlockRows;
        work(*workers[static_cast<size_t>(thread)], from, std::min(n, from + kBlockRows), slots[b % slots.size()]);
      },
      [&](size_t b) {
        std::string& text = slots[b % slots.size()];
        done(text);
        text.clear();
      });
}

// One thread's reader of the view's rows and its caches.
struct RowReader {
  explicit RowReader(const TGridViewRows& snapshot) : rows(snapshot.Reader()), texts(rows.Columns().size()) {}
  TGridViewRows rows;
  std::vector<TextTraitsCache> texts;  // per column
  TGridViewRow row;
  std::string scratch;
  // How a cell shows; numbers' texts are short and ASCII: measured as they come.
  TextTraits Shown(size_t c, std::string_view t) {
    return rows.Columns()[c].ValueType == TcxValueType::String ? texts[c].Of(t) : Measure(t);
  }
};

// One reader per thread over one settled snapshot.
template <class Reader>
std::vector<std::unique_ptr<Reader>> Readers(const TGridViewRows& snapshot, int threads) {
  std::vector<std::unique_ptr<Reader>> readers;
  for (int t = 0; t < threads; ++t) readers.push_back(std::make_unique<Reader>(snapshot));
  return readers;
}

struct TextReader : RowReader {
  using RowReader::RowReader;
  std::vector<int> widths = std::vector<int>(rows.Columns().size(), 0);
  void Widen(size_t c, int w) { widths[c] = std::max(widths[c], std::min(kMaxTextColumnWidth, w)); }
  void MeasureRecord(int record) {
    for (size_t c = 0; c < widths.size(); ++c) Widen(c, Shown(c, rows.DataCellText(record, c)).width);
  }
};

}  // namespace vcl::render
