// The find dialog searching a banded view of report-like sale lines (text,
// integers, floats) where nothing matches, so that every visible cell of
// every record is looked at. The floor scans the same values, turned into
// text once up front, with memmem. Then the desktop's find bar over the
// same lines: the cells as shown, also grouped by agency with the agency's
// column hidden, as the report shows them.
//
//   find_bench [--records=N] [--repeat=N]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/grid_search.h"
#include "framework/FindWindow.h"
#include "platform/grid.h"

using namespace vcl;

namespace {

// The figure is the high-water mark of the whole process and never falls, so it includes building
// the grid and the text copy as well as the searches. Linux reports it in KiB, hence the single
// division.
double PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The form is declared first because the initialisers of the grid and the view below pass it as
// their owner. Both are raw pointers that are not deleted here.
struct Sales {
  Owned<TComponent> form{new TComponent};
  TcxGrid* grid = new TcxGrid(form.get());
  TcxGridBandedTableView* view = new TcxGridBandedTableView(form.get());

  // The level joins the view to the grid. The dialog is later handed only the grid, while the find
  // bar takes the view directly.
  explicit Sales(int records) {
    auto* level = new TcxGridLevel(form.get());
    level->SetGridView(view);
    grid->AddLevel(level);
    // The order here fixes the column indices that Fill writes by number: 0 is 旅行社, 6 单价, 7 金额, 8
    // 人数, 13 导游证. Moving an entry means changing the SetValue calls too.
    const char* columns[][2] = {{"旅行社", "String"}, {"销售日期", "String"}, {"票分组", "String"}, {"票类", "String"},
                             {"票型", "String"},   {"票种", "String"},     {"单价", "Float"},    {"金额", "Float"},
                             {"人数", "Integer"},  {"支付方式", "String"}, {"客源地", "String"}, {"售票员", "String"},
                             {"导游", "String"},   {"导游证", "String"}};
    for (auto& s : columns) view->CreateColumn(s[0], s[1]);
    Fill(records);
  }

  void Fill(int n) {
    std::vector<std::string> agencies, dates, clerks, guides, cards;
    const char* cities[] = {"杭州", "上海", "北京", "苏州", "南京", "宁波", "广州", "深圳", "成都", "武汉", "西安", "厦门", "青岛", "长沙", "郑州"};
    const char* kinds[] = {"春秋国际", "中国青年", "康辉", "中旅", "国旅", "携程", "途牛", "光大", "海外", "金桥",
                           "假日", "阳光", "山水", "之江", "太湖", "西湖", "运河", "东方", "华夏", "远航"};
    for (const char* c : cities)
      for (const char* k : kinds) agencies.push_back(std::string(c) + k + "旅行社");
    char buf[48];
    for (int d = 0; d < 366; ++d) {
      // The day stays within 1 to 28, so the date is valid in every month. Index 31 gives
      // 2024-02-04 and the last one, 365, gives 2024-12-02. Some dates repeat: 0 and 28 both give
      // 2024-01-01.
      std::snprintf(buf, sizeof buf, "2024-%02d-%02d", d / 31 % 12 + 1, d % 28 + 1);
      dates.emplace_back(buf);
    }
    for (int i = 1; i <= 60; ++i) clerks.push_back("售票员" + std::to_string(i));
    const char* surnames[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴"};
    const char* given[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳"};
    for (const char* s : surnames)
      for (const char* g : given) guides.push_back(std::string(s) + g);
    for (int i = 0; i < 2000; ++i) {
      // The number keeps six digits, from 100003 up to 100003 + 1999 * 37 = 173966, so a card
      // cannot contain the needle of seven eights.
      std::snprintf(buf, sizeof buf, "D-3301-%06d", 100003 + i * 37);
      cards.emplace_back(buf);
    }
    const char* groups[] = {"散客", "团队", "网络", "协议"};
    const char* classes[] = {"门票", "索道", "游船", "联票"};
    const char* models[] = {"成人票", "儿童票", "老人票", "学生票", "团体票", "夜场票"};
    const char* sorts[] = {"全价", "半价", "免票", "优惠"};
    const char* payments[] = {"现金", "银行卡", "支付宝", "微信", "挂账"};
    const char* origins[] = {"浙江", "江苏", "上海", "安徽", "江西", "福建", "广东", "山东"};
    // The source may be an array of C strings or a vector of strings, so the result is a
    // std::string by value. The modulo keeps the index in range for whatever bits are passed.
    auto pick = [](const auto& from, uint64_t x) -> std::string { return from[x % std::size(from)]; };

    TcxDataController& dc = *view->DataController();
    dc.BeginUpdate();
    dc.SetRecordCount(n);
    // The seed must not be zero, since xorshift would then yield zero forever. Being fixed, it
    // gives the same lines on each run, which keeps timings comparable.
    uint64_t x = 88172645463325252ull;
    for (int r = 0; r < n; ++r) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;  // xorshift: cheap, repeatable
      const int people = static_cast<int>(x % 9) + 1;
      // Prices run from 20 to 217.5 in steps of 2.5. The columns draw on different shifts of one
      // random number, so a record costs one generator step.
      const double price = 20 + static_cast<double>((x >> 8) % 80) * 2.5;
      dc.SetValue(r, 0, pick(agencies, x >> 12));
      dc.SetValue(r, 1, pick(dates, x >> 20));
      dc.SetValue(r, 2, pick(groups, x >> 24));
      dc.SetValue(r, 3, pick(classes, x >> 26));
      dc.SetValue(r, 4, pick(models, x >> 28));
      dc.SetValue(r, 5, pick(sorts, x >> 31));
      dc.SetValue(r, 6, price);
      // About one line in five gets 15% off: three people at 100 pay 255 instead of 300.
      dc.SetValue(r, 7, (x >> 33) % 5 == 0 ? price * people * 0.85 : price * people);
      dc.SetValue(r, 8, people);
      dc.SetValue(r, 9, pick(payments, x >> 36));
      dc.SetValue(r, 10, pick(origins, x >> 39));
      dc.SetValue(r, 11, pick(clerks, x >> 42));
      if ((x >> 48) % 3 != 0) {  // a third of the lines come without a guide
        dc.SetValue(r, 12, pick(guides, x >> 50));
        dc.SetValue(r, 13, pick(cards, x >> 52));
      }
    }
    dc.EndUpdate();
  }
};

// Every cell's text form, back to back, record by record.
struct Texts {
  std::string data;
  // Holds one entry more than there are cells: cell i spans starts[i] to starts[i + 1]. Cells
  // "ab", "" and "c" give 0, 2, 2, 3. Offsets are kept, not pointers, because data moves as it
  // grows.
  std::vector<size_t> starts{0};

  explicit Texts(const TcxGridBandedTableView& view) {
    const TcxDataController& dc = *view.DataController();
    const int n = dc.RecordCount(), cols = view.GetColumnCount();
    // Widening before the multiplication keeps the product out of int range limits; the extra one
    // is the leading 0.
    starts.reserve(static_cast<size_t>(n) * static_cast<size_t>(cols) + 1);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < cols; ++c) {
        data += dc.GetValue(r, c).ToText();
        starts.push_back(data.size());
      }
  }

  // The number of cells that contain the needle.
  size_t Scan(const std::string& needle) const {
    // Each cell is searched by itself, so a needle cannot match across the border of two
    // neighbours: "ab" followed by "cd" has no hit for "bc". The comparison is by bytes and knows
    // nothing of whole-cell or case options.
    size_t hits = 0;
    const char* base = data.data();
    for (size_t i = 0; i + 1 < starts.size(); ++i)
      hits += memmem(base + starts[i], starts[i + 1] - starts[i], needle.data(), needle.size()) != nullptr;
    return hits;
  }
};

// The fastest run is kept, as the one least disturbed by other load. The callable's result is
// discarded, so callers store it in a captured variable. With repeat below 1 nothing runs and
// 1e300 comes back, which is why main raises the option to at least 1.
template <class F>
double BestMs(int repeat, F&& f) {
  double best = 1e300;
  for (int i = 0; i < repeat; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
    best = std::min(best, d.count());
  }
  return best;
}

}  // namespace

// Returns 0 when no needle was found, 1 when one was, and 2 for an unknown option.
int main(int argc, char** argv) {
  int records = 1000000, repeat = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--records=", 10) == 0)
      records = std::atoi(argv[i] + 10);
    else if (std::strncmp(argv[i], "--repeat=", 9) == 0)
      repeat = std::max(1, std::atoi(argv[i] + 9));
    else {
      std::fprintf(stderr, "usage: %s [--records=N] [--repeat=N]\n", argv[0]);
      return 2;
    }
  }

  auto t0 = std::chrono::steady_clock::now();
  Sales sales(records);
  Texts texts(*sales.view);
  std::chrono::duration<double> setup = std::chrono::steady_clock::now() - t0;
  std::printf("%d records x %d columns, %.1f MB of cell text; set up in %.1f s\n", records, sales.view->GetColumnCount(),
              static_cast<double>(texts.data.size()) / (1024.0 * 1024.0), setup.count());

  TFindWindowForm* dialog = Create<TFindWindowForm>(nullptr);
  dialog->TargetGrid = sales.grid;
  dialog->FindMode = 0;
  sales.view->DataController()->ChangeFocusedRecordIndex(-1);  // down from the top: every record

  struct Needle {
    const char* what;
    std::string text;
    bool whole;
  };
  // The "whole" needles share their text with the "contains" ones. The floor does a containment
  // scan for both, and no containment also proves that no cell equals the needle.
  const Needle needles[] = {
      {"text, contains", "不存在的景点", false},
      {"digits, contains", "8888888", false},
      {"text, whole", "不存在的景点", true},
      {"digits, whole", "8888888", true},
  };
  std::printf("%-18s %12s %12s %8s\n", "needle", "find ms", "floor ms", "ratio");
  bool ok = true;
  double worst = 0;
  for (const Needle& nd : needles) {
    dialog->Edit1->SetText(nd.text);
    dialog->chk1->SetChecked(nd.whole);
    // Starts at a value that fails the check below, as hits does with 1, so only a search that
    // really reports a miss passes.
    int32_t found = 0;
    const double findMs = BestMs(repeat, [&] { found = dialog->FindInGrid(); });
    size_t hits = 1;
    const double floorMs = BestMs(repeat, [&] { hits = texts.Scan(nd.text); });
    if (found != -1 || hits != 0) {
      std::fprintf(stderr, "'%s' was found (grid %d, floor %zu): not a worst case\n", nd.text.c_str(), found, hits);
      ok = false;
    }
    const double ratio = findMs / floorMs;
    worst = std::max(worst, ratio);
    std::printf("%-18s %12.1f %12.1f %7.2fx\n", nd.what, findMs, floorMs, ratio);
  }
  // The worst ratio covers the dialog's needles only. The target is printed for the reader and
  // does not affect the exit status.
  std::printf("worst ratio %.2fx (target 3x); peak RSS %.0f MB\n", worst, PeakRssMb());

  // The find bar: every row as shown, from the top, nothing found.
  std::printf("\n%-32s %12s %12s %8s\n", "find bar", "bar ms", "floor ms", "ratio");
  // Ungrouped has to come first, because grouping changes the shared view and is not undone.
  for (bool grouped : {false, true}) {
    if (grouped) {
      // The floor's text was taken before this, so it still scans the agency column in the grouped
      // runs.
      TcxGridColumn* agency = sales.view->GetColumn(0);
      agency->SetVisible(false);
      agency->SetGroupIndex(0);
      sales.view->DataController()->Refresh();
    }
    for (const Needle& nd : needles)
      for (bool matchCase : {false, true}) {
        app::FindOptions options;
        options.wholeCell = nd.whole;
        options.matchCase = matchCase;
        app::FindHit hit;
        bool found = false;
        // A default FindPlace is passed on each repeat, so that every run starts from the same
        // place.
        const double barMs =
            BestMs(repeat, [&] { found = app::FindInRows(*sales.view, nd.text, options, app::FindPlace{}, hit); });
        size_t hits = 1;
        const double floorMs = BestMs(repeat, [&] { hits = texts.Scan(nd.text); });
        if (found || hits != 0) {
          std::fprintf(stderr, "'%s' was found by the bar: not a worst case\n", nd.text.c_str());
          ok = false;
        }
        char what[64];
        // The longest label, "digits, contains, case, grouped", has 31 characters and fits both
        // the buffer and the 32-wide column.
        std::snprintf(what, sizeof what, "%s%s%s", nd.what, matchCase ? ", case" : "", grouped ? ", grouped" : "");
        std::printf("%-32s %12.1f %12.1f %7.2fx\n", what, barMs, floorMs, barMs / floorMs);
      }
  }
  // The dialog was created without an owner, so it is released by hand, while the grid it points
  // to still exists.
  TObject::Free(dialog);
  return ok ? 0 : 1;
}
