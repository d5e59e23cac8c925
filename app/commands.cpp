/*
 * Runs the host's command line: RunCommand picks the command by the first argument, parses the
 * rest into Options and returns the exit status. Each command takes its options out one by one,
 * then calls CheckAllUsed, so that a misspelt option stops it before it does any work. The report
 * command drives the real report window through a ReportDriver and a TerminalBackend, and learns
 * of a refusal by counting message boxes and log lines around a step. Results go to `out` and
 * messages to `err`. Bad usage travels as UsageError and other failures as ordinary exceptions;
 * RunCommand turns both into status 2.
 */
#include "app/commands.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "app/chart.h"
#ifdef COMBOSALE_DESKTOP
#include "app/chart_paint.h"
#endif
#include "app/db/store.h"
#include "app/host.h"
#include "app/printing.h"
#ifdef COMBOSALE_DESKTOP
#include "app/desktop.h"
#endif
#include "app/qt_application.h"
#include "app/report_driver.h"
#include "app/session.h"
#include "platform/application.h"
#include "platform/base/atomic_file.h"
#include "platform/editors.h"
#include "platform/grid.h"
#include "platform/grid_render.h"
#include "platform/gridview.h"
#include "platform/text.h"
#include "platform/xls/formula.h"
#include "platform/xls/workbook.h"
#include "platform/xlsx/workbook_file.h"
#include "tools/sampledb.h"
#include "version.h"

namespace app {

namespace {

// Each command's synopsis and what it does: `ticket-host COMMAND --help`
// prints one, the general usage the synopses.
struct CommandHelp {
  const char* name;
  const char* synopsis;
  const char* details;
};
const CommandHelp kCommands[] = {
    {"report",
     "  ticket-host report --db FILE|postgresql://... --from YYYY-MM-DD --to YYYY-MM-DD [--agency TEXT | --agency-code CODE]\n"
     "                     [--summary] [--format text|csv] [--csv-bom on|off] [--export FILE.xls|FILE.xlsx]\n"
     "                     [--pdf FILE.pdf] [--preview DIR] [--settings FILE] [--log FILE] [--style-sheets on|off]\n"
     "                     [--unit-code TEXT] [--title TEXT] [--printer NAME] [--pay-split on|off] [--page-per-group on|off]\n"
     "                     [--chart FILE.svg|FILE.png] [--chart-size WIDTHxHEIGHT]\n",
     "Runs the combo sale detail report as a user would: sets the sale dates, picks the agency, presses 统计\n"
     "and prints the grid on stdout (text, or CSV with a byte-order mark unless --csv-bom off).\n"
     "  --agency TEXT       types TEXT into the agency search; it must name one agency (its name, pinyin\n"
     "                      code or code, exactly), or match only one; otherwise the matches are listed\n"
     "  --agency-code CODE  picks the agency with that code\n"
     "  --summary           one line per agency: the groups collapsed\n"
     "  --export FILE       writes the grid as an .xls workbook, or as an .xlsx one for a name ending in\n"
     "                      .xlsx (\".xls\" added to a name without an extension)\n"
     "  --pdf FILE, --preview DIR  print to a PDF, or write the preview's pages as images\n"
     "  --printer NAME      print on that printer (the pdf, printer and preview-dir settings print too)\n"
     "  --pay-split on      each subtotal and the total split by payment type\n"
     "  --page-per-group on each agency on pages of its own, with 承上页/过次页 sums\n"
     "  --chart FILE        draws the agencies' amounts and the days' trend as SVG or PNG\n"
     "                      (--chart-size, default 1600x1000 pixels)\n"
     "Messages go to stderr. Exit status: 0 (also for an empty result), 1 when the window refused\n"
     "(its message on stderr), 2 for bad usage or a database that cannot be read.\n"},
    {"desktop",
     "  ticket-host desktop [--db FILE|postgresql://...] [--from YYYY-MM-DD --to YYYY-MM-DD] [--settings FILE] [--log FILE]\n"
     "                      [--style-sheets on|off] [--unit-code TEXT] [--title TEXT] [--printer NAME] [--pdf FILE.pdf]\n"
     "                      [--offscreen]\n",
     "Opens the report window docked in the host's main window, with a menu and a toolbar for its\n"
     "operations (保存, 导出到 Excel, 从 Excel 导入, 打印, 打印预览, 查找 Ctrl+F, 图表, 关闭); with --from and\n"
     "--to the dates are set and 统计 pressed once the window shows. Without --db it opens the database\n"
     "used last, or on the first start asks which one to open (a file, a server, or a sample it makes).\n"
     "--pdf prints to that file instead of a printer. A display that cannot be opened ends it with\n"
     "status 2 (\"无法打开显示：DISPLAY\"); --offscreen (or QT_QPA_PLATFORM=offscreen) runs the window\n"
     "without a display.\n"},
    {"sample-db", "  ticket-host sample-db FILE|postgresql://... [--lines N] [--seed S] [--replace]\n",
     "Writes a sample database of N detail lines, an SQLite file or a PostgreSQL database (the same seed\n"
     "gives the same rows in both); at most 100000000 lines, and at least the 51 of the awkward rows.\n"
     "A FILE that exists is left alone unless --replace is given; the new file takes its place only\n"
     "once complete, and one run at a time writes a FILE. A PostgreSQL database must hold none of\n"
     "the sample's tables.\n"},
    {"xls-dump", "  ticket-host xls-dump FILE [--sheet N] [--formulas] [--format csv|tsv] [--raw]\n",
     "Prints the cells of an .xls or .xlsx workbook (told apart by content), sheet by sheet, as the\n"
     "platform's readers read them; --formulas shows formula cells as their formula text. Control\n"
     "characters are shown as ^[ and the like, and a CSV text that a spreadsheet would run as a\n"
     "formula stands behind an apostrophe; --raw writes the text as stored.\n"},
};

std::string Usage() {
  std::string u = "usage:\n";
  // The synopses are joined without a separator, so one added to kCommands must end in a newline.
  for (const CommandHelp& c : kCommands) u += c.synopsis;
  return u + "  ticket-host COMMAND --help\n  ticket-host --version\n";
}

// Null for an unknown name. This table serves only the help texts: a new command needs an entry
// here and a branch of its own in RunCommand.
const CommandHelp* FindCommand(const std::string& name) {
  for (const CommandHelp& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// Set apart from other runtime errors so that RunCommand can print the usage after the message. As
// it derives from std::exception, its handler has to stand before the general one.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --name value pairs and bare --flags.
class Options {
 public:
  // `flags` names the options that take no value; any other option takes the next argument,
  // whatever it looks like. With {"summary"}, the arguments "--from 2026-10-01 --summary" give
  // from = "2026-10-01" and summary = "1", while "--agency --summary" makes "--summary" the
  // agency's text. An option given twice keeps its last value.
  Options(const std::vector<std::string>& args, size_t from, const std::vector<std::string>& flags) {
    for (size_t i = from; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a.rfind("--", 0) != 0) {
        positional.push_back(a);
        continue;
      }
      std::string name = a.substr(2);
      if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
        values[name] = "1";
        continue;
      }
      if (i + 1 >= args.size()) throw UsageError("option --" + name + " needs a value");
      values[name] = args[++i];
    }
  }
  // Takes the option out as it returns it, so a second Get of the same name finds nothing. What
  // stays in the map is what the command never asked for.
  std::optional<std::string> Get(const std::string& name) {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    std::string v = it->second;
    values.erase(it);
    return v;
  }
  // Call it after the last Get: an option not yet fetched counts as unknown. The map is sorted, so
  // of several leftovers the alphabetically first is named.
  void CheckAllUsed() const {
    if (!values.empty()) throw UsageError("unknown option --" + values.begin()->first);
  }
  std::vector<std::string> positional;

 private:
  std::map<std::string, std::string> values;
};

// Exactly four, two and two digits: "+026-10-01" or "2026- 1-01" would
// otherwise read as other dates.
vcl::TDateTime ParseDay(const std::string& text, const char* option) {
  // Only the shape is tested here: "2026-13-45" passes it, and the parse that follows has the last
  // word on whether the day exists.
  bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-';
  for (size_t i = 0; shaped && i < text.size(); ++i)
    if (i != 4 && i != 7) shaped = text[i] >= '0' && text[i] <= '9';
  vcl::TDateTime d;
  if (!shaped || !vcl::TryParseDateTime(text, d))
    throw UsageError(std::string("--") + option + " takes a date YYYY-MM-DD, not '" + vcl::VisibleText(text) + "'");
  return d;
}

struct ChartSize {
  // The same size as kDefaultChartSize, kept in a plain struct because chart_paint.h and its QSize
  // are included only in a desktop build, while the option is parsed in every build.
  int width = 1600, height = 1000;
};

// "1600x1000": the picture's size in pixels, within reason.
ChartSize ParseChartSize(const std::string& text) {
  // Split at the first small "x": "1600x1000" has it at index 4, giving "1600" and "1000". The
  // numbers are read as 64 bits and held to 100 to 10000, so the narrowing to int at the end loses
  // nothing.
  const size_t x = text.find('x');
  int64_t w = 0, h = 0;
  if (x == std::string::npos || !vcl::TryParseInteger(text.substr(0, x), w) || !vcl::TryParseInteger(text.substr(x + 1), h) ||
      w < 100 || h < 100 || w > 10000 || h > 10000)
    throw UsageError("--chart-size takes WIDTHxHEIGHT in pixels (100 to 10000 each), not '" + vcl::VisibleText(text) + "'");
  return {static_cast<int>(w), static_cast<int>(h)};
}

int64_t ParseCount(const std::string& text, const char* option) {
  int64_t n;
  // With negative numbers refused here, callers can cast the result to an unsigned type, as the
  // seed and the sheet number are, without changing its value.
  if (!vcl::TryParseInteger(text, n) || n < 0) throw UsageError(std::string("--") + option + " takes a whole number, not '" + text + "'");
  return n;
}

// A file or folder the command writes, as `option` names it: an empty
// name, a folder where a file goes (or a file where a folder goes), a
// device or a pipe is a usage error, said before anything runs rather than
// written under a hidden name or not at all.
void CheckTarget(const std::string& path, const std::string& option, bool folder) {
  const char* takes = folder ? " takes a folder" : " takes a file name";
  if (path.empty()) throw UsageError(option + takes + ", not an empty name");
  const std::string shown = vcl::VisibleText(path);
  struct stat st {};
  // A failed stat counts as "does not exist", which is fine for a file still to be written. It
  // also means that a missing parent folder is not noticed here but only when the file is written.
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
    throw UsageError(option + takes + ", not a device or pipe: " + shown);
  if (folder) {
    // A folder that does not exist yet passes, and the checks on the file name below do not apply
    // to it.
    if (exists && !S_ISDIR(st.st_mode)) throw UsageError(option + takes + ", not a file: " + shown);
    return;
  }
  // The part after the last slash: "out/run.pdf" gives "run.pdf" and "out/" gives "", refused
  // below as a folder. Without a slash, npos + 1 wraps to 0 and the whole path is the name.
  const std::string base = path.substr(path.find_last_of('/') + 1);
  if ((exists && S_ISDIR(st.st_mode)) || base.empty() || base == "." || base == "..")
    throw UsageError(option + takes + ", not a folder: " + shown);
}

// ---- sample-db ----

int SampleDb(Options& o, std::ostream& err) {
  if (o.positional.size() != 1) throw UsageError("sample-db takes one file name or PostgreSQL connection string");
  sampledb::SampleOptions so;
  if (auto v = o.Get("lines")) {
    so.lines = ParseCount(*v, "lines");
    if (so.lines > sampledb::kMaxLines)
      throw UsageError("--lines takes at most " + std::to_string(sampledb::kMaxLines) + ", not " + *v);
  }
  if (auto v = o.Get("seed")) so.seed = static_cast<uint64_t>(ParseCount(*v, "seed"));
  so.replace = o.Get("replace").has_value();
  o.CheckAllUsed();
  // No percentage equals -1, so the first call prints its figure, 0% included.
  int lastPercent = -1;
  so.progress = [&](int64_t done, int64_t total) {
    // Whole percent, rounded down: 259 of 1000 lines is 25. A total of 0 counts as finished and
    // avoids the division.
    int p = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    // Writes only when the figure changes, at most about a hundred times however many lines there
    // are; the carriage return puts each figure over the last.
    if (p != lastPercent) {
      err << "\rwriting sample database: " << p << "%" << std::flush;
      lastPercent = p;
    }
  };
  int64_t written = 0;
  try {
    written = sampledb::CreateSampleDatabase(o.positional[0], so);
  } catch (const base::TargetExists& e) {
    // The library's message knows nothing of command line options, so the hint at --replace is
    // added here. As a plain runtime error it ends with status 2 but without the usage text.
    throw std::runtime_error(std::string(e.what()) + "（--replace 替换它）");
  }
  // The carriage return writes over the progress line. The connection string may hold a password,
  // so it is masked before it is shown.
  err << "\rsample database written: " << vcl::VisibleText(db::MaskPassword(o.positional[0])) << " (" << written << " detail lines, seed "
      << so.seed << ")\n";
  return 0;
}

// ---- xls-dump ----

std::string CellText(const xls::Workbook& book, const xls::Cell& c, bool formulas) {
  // The formula text is held without its equals sign, which is put back here. A cell without a
  // formula shows its value even when formulas are asked for.
  if (formulas && !c.formula.empty()) return "=" + c.formula;
  return xls::CellText(book, c);
}

// A workbook's text as the report's outputs write text: its control
// characters made visible, and in CSV a text that would run as a formula
// behind an apostrophe; `raw` writes the bytes as stored.
void WriteField(std::ostream& out, const std::string& s, char sep, bool raw) {
  // Tab-separated text is written without quoting, so even raw text has its tabs and line ends
  // turned into spaces: "a<TAB>b" comes out as "a b". Otherwise one cell would spill into the next
  // column or row.
  if (sep == '\t') {
    if (!raw) return void(out << vcl::VisibleText(s));
    for (char c : s) out << (c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
    return;
  }
  std::string field;
  if (raw)
    vcl::AppendCsvField(field, s);
  else
    vcl::AppendGuardedCsvField(field, vcl::VisibleText(s));
  out << field;
}

int XlsDump(Options& o, std::ostream& out) {
  if (o.positional.size() != 1) throw UsageError("xls-dump takes one file name");
  std::optional<int64_t> only;
  if (auto v = o.Get("sheet")) only = ParseCount(*v, "sheet");
  const bool formulas = o.Get("formulas").has_value();
  const bool raw = o.Get("raw").has_value();
  char sep = ',';
  if (auto v = o.Get("format")) {
    if (*v == "tsv")
      sep = '\t';
    else if (*v != "csv")
      throw UsageError("--format takes csv or tsv");
  }
  o.CheckAllUsed();
  xls::Workbook book = xlsx::LoadAnyWorkbook(o.positional[0]);
  // Known only once the workbook is loaded. Sheets count from 0, so a workbook of three takes 0 to
  // 2.
  if (only && static_cast<size_t>(*only) >= book.SheetCount())
    throw UsageError("the workbook has " + std::to_string(book.SheetCount()) + " sheets; --sheet counts from 0");
  for (size_t s = 0; s < book.SheetCount(); ++s) {
    if (only && static_cast<size_t>(*only) != s) continue;
    const xls::Sheet& sheet = book.GetSheet(s);
    // The sheet's title line appears only when all sheets are dumped; with --sheet the output is
    // nothing but the cells.
    if (!only) out << "# sheet " << s << ": " << (raw ? sheet.Name() : vcl::VisibleText(sheet.Name())) << '\n';
    auto used = sheet.UsedRange();
    if (!used) continue;
    // Starts at row and column 0, not at the first used cell, so that positions in the output
    // match the sheet. A sheet used only in B3:C4 prints two rows of bare separators first, and an
    // empty first field in the rows after them.
    for (uint32_t r = 0; r <= used->lastRow; ++r) {
      for (uint32_t c = 0; c <= used->lastCol; ++c) {
        if (c) out << sep;
        if (sheet.Has(r, c)) WriteField(out, CellText(book, sheet.Get(r, c), formulas), sep, raw);
      }
      out << '\n';
    }
  }
  return 0;
}

// ---- report: the agency picker ----

// The agency picker as a user works it, through the report driver: the
// text typed into the search, the list opened, one row picked. The row
// that answers the text exactly wins, a single row is taken, several are
// listed (status 2) rather than the first one silently taken.
struct Picker {
  ReportDriver& report;
  TerminalBackend& backend;
  std::ostream& err;

  std::string Field(int row, const char* name) const { return report.ListedField(row, name); }
  // Opens the list for `text`; false (and status set) when the window said why.
  bool Open(const std::string& text, int& status) {
    // The driver call returns no verdict, so a refusal is seen by the number of message boxes: if
    // it grew, the window has already told the user why. `status` has to be 0 on entry, as the
    // result is read from it.
    const int boxes = backend.MessagesShown();
    report.OpenAgencyList(text);
    if (backend.MessagesShown() != boxes) status = 1;
    return status == 0;
  }
  int Rows() const { return report.ListedAgencies(); }
  void Pick(int row, int& status) {
    const int boxes = backend.MessagesShown();
    report.PickAgency(row);
    if (backend.MessagesShown() != boxes) {
      status = 1;  // the window refused the pick and said why
      return;
    }
    // Shows what the window's picker holds after the pick, not what was asked for, so the user
    // sees which agency the report will cover.
    err << "旅行社: " << vcl::VisibleText(report.AgencyPicked().Text()) << '\n';
  }
};

int PickByText(Picker& p, const std::string& typed) {
  int status = 0;
  if (!p.Open(typed, status)) return status;
  // The window got the text as typed; the comparisons with names and codes below use it without
  // its surrounding blanks.
  const std::string text = vcl::Trim(typed);
  const int rows = p.Rows();
  if (rows == 0) {
    p.err << "没有找到与“" << vcl::VisibleText(text) << "”匹配的旅行社\n";
    return 1;
  }
  std::vector<int> exact;
  for (int r = 0; r < rows; ++r)
    if (p.Field(r, "ClientFullName") == text || p.Field(r, "PYCode") == text || p.Field(r, "ClientCode") == text)
      exact.push_back(r);
  // Of five rows with one exact match, that one is picked; a single row is picked even if it
  // matches only in part. Two exact matches among the five list just those two, and five partial
  // ones list all five, both with status 2.
  if (exact.size() == 1 || rows == 1) {
    p.Pick(exact.size() == 1 ? exact[0] : 0, status);
    return status;
  }
  p.err << "“" << vcl::VisibleText(text) << "”匹配多个旅行社，请输入更准确的名称、拼音码或代码（或用 --agency-code）:\n";
  for (int r = 0; r < rows; ++r)
    if (exact.empty() || std::find(exact.begin(), exact.end(), r) != exact.end())
      p.err << "  " << vcl::VisibleText(p.Field(r, "ClientCode")) << "  " << vcl::VisibleText(p.Field(r, "ClientFullName"))
            << "  " << vcl::VisibleText(p.Field(r, "PYCode")) << '\n';
  return 2;
}

// The agency with that code: the code typed into the search lists its
// agency first.
int PickByCode(Picker& p, const std::string& code) {
  int status = 0;
  // An empty code is not searched for, as it could match no one agency; it goes straight to the
  // message below.
  if (!code.empty()) {
    if (!p.Open(code, status)) return status;
    // Every listed row is compared, so the pick does not depend on the order of the list. Unlike
    // PickByText, a lone row with another code is not taken.
    for (int r = 0; r < p.Rows(); ++r)
      if (p.Field(r, "ClientCode") == code) {
        p.Pick(r, status);
        return status;
      }
  }
  p.err << "没有代码为“" << vcl::VisibleText(code) << "”的旅行社\n";
  return 1;
}

// The settings file first, then the options that override it.
HostSettings SettingsOf(Options& o) {
  HostSettings settings;
  // Has to come first: the file may set the same values, and the later assignments are what lets
  // an option win. The pdf and preview options are left to the callers, which need to know whether
  // the name came from an option or from the file.
  if (auto v = o.Get("settings")) settings.LoadFile(*v);
  if (auto v = o.Get("db")) settings.database = *v;
  if (auto v = o.Get("log")) settings.logFile = *v;
  if (auto v = o.Get("style-sheets")) settings.Set("style-sheets", *v);
  if (auto v = o.Get("unit-code")) settings.unitCode = *v;
  if (auto v = o.Get("title")) settings.title = *v;
  if (auto v = o.Get("printer")) settings.printer = *v;
  for (const char* key : {"pay-split", "page-per-group"})
    if (auto v = o.Get(key)) settings.Set(key, *v);
  return settings;
}

// ---- desktop ----

int DesktopCommand(Options& o, std::ostream& err) {
  HostSettings settings = SettingsOf(o);
  const auto pdfFile = o.Get("pdf");
  if (pdfFile) settings.pdfFile = *pdfFile;
  const bool offscreen = o.Get("offscreen").has_value();
  auto from = o.Get("from"), to = o.Get("to");
  // One date without the other is refused, so `to` can be read below whenever `from` is set.
  if (from.has_value() != to.has_value()) throw UsageError("desktop takes --from and --to together");
  o.CheckAllUsed();
  // The name may come from the settings file instead of the option; the message names the one the
  // user has to correct.
  if (pdfFile || !settings.pdfFile.empty()) CheckTarget(settings.pdfFile, pdfFile ? "--pdf" : "setting pdf", false);
#ifdef COMBOSALE_DESKTOP
  DesktopStart start;
  if (from) start.from = ParseDay(*from, "from"), start.to = ParseDay(*to, "to");
  std::optional<QtApplication> qt;
  // Qt allows one application object per process, so one is made only where the caller has none.
  // It lives in this function's scope and so outlasts the desktop run below.
  if (!QtApplication::Exists()) qt.emplace(offscreen ? QtApplication::Kind::DesktopOffscreen : QtApplication::Kind::Desktop);
  // Without a database named, the last one used or the user's choice.
  if (settings.database.empty() && QtApplication::NobodyToAsk())
    throw UsageError("desktop needs --db (or database in the settings file) where no one can be asked");
  return settings.database.empty() ? RunDesktopOnChosenDatabase(settings, start, err) : RunDesktopShowingFailures(settings, start, err);
#else
  if (settings.database.empty()) throw UsageError("desktop needs --db (or database in the settings file)");
  err << "ticket-host: this host was built without Qt and has no desktop\n";
  return 2;
#endif
}

// ---- report ----

int Report(Options& o, std::ostream& out, std::ostream& err) {
  HostSettings settings = SettingsOf(o);
  auto from = o.Get("from"), to = o.Get("to");
  if (!from || !to) throw UsageError("report needs --from and --to");
  const vcl::TDateTime start = ParseDay(*from, "from"), end = ParseDay(*to, "to");
  const auto agency = o.Get("agency");
  const auto agencyCode = o.Get("agency-code");
  // Refused rather than ranked, as the two could name different agencies.
  if (agency && agencyCode) throw UsageError("--agency and --agency-code exclude each other");
  const bool summary = o.Get("summary").has_value();
  const std::string format = o.Get("format").value_or("text");
  if (format != "text" && format != "csv") throw UsageError("--format takes text or csv");
  vcl::TCsvOptions csv;
  if (auto v = o.Get("csv-bom")) {
    if (*v != "on" && *v != "off") throw UsageError("--csv-bom takes on or off");
    csv.ByteOrderMark = *v == "on";
  }
  const auto exportFile = o.Get("export");
  const auto pdfFile = o.Get("pdf");
  const auto previewDir = o.Get("preview");
  const auto chartFile = o.Get("chart");
  ChartSize chartSize;
  if (auto v = o.Get("chart-size")) chartSize = ParseChartSize(*v);
  if (pdfFile) settings.pdfFile = *pdfFile;
  if (previewDir) settings.previewDir = *previewDir;
  // The last option has been read by now. This and the checks of the targets below come before the
  // database is opened, so a mistyped option or an unusable file name costs no run and leaves no
  // output.
  o.CheckAllUsed();
  if (settings.database.empty()) throw UsageError("report needs --db (or database in the settings file)");
  if (exportFile) CheckTarget(*exportFile, "--export", false);
  if (pdfFile || !settings.pdfFile.empty()) CheckTarget(settings.pdfFile, pdfFile ? "--pdf" : "setting pdf", false);
  if (previewDir || !settings.previewDir.empty())
    CheckTarget(settings.previewDir, previewDir ? "--preview" : "setting preview-dir", true);

  // The printing service draws with Qt; a caller that made no Qt
  // application (a test driving the command) gets an offscreen one.
  std::optional<QtApplication> qt;
  // Declared ahead of the backend and the session: locals are destroyed in reverse order, so the
  // Qt application outlives what may still use it.
  if (!QtApplication::Exists()) qt.emplace(QtApplication::Kind::Offscreen);

  TerminalBackend backend(err);
  // A missing or broken database stops here, before anything is written.
  HostSession session(settings, backend, err);
  TDllWindowOperations* window = session.Window();
  vcl::TApplication& hostApp = session.Application();
  HostServices& services = session.Services();
  ReportDriver report(*window, hostApp);

  // Carries the outcome from step to step: a refused pick keeps the report from running, and a
  // refused run keeps anything from being written.
  int status = 0;
  report.SetPeriod(start, end);

  if (agency || agencyCode) {
    Picker picker{report, backend, err};
    status = agency ? PickByText(picker, *agency) : PickByCode(picker, *agencyCode);
  }

  if (status == 0) {
    // Counted before the run and compared after the pending messages are handled, so a box raised
    // by either of the two is noticed.
    const int boxes = backend.MessagesShown();
    report.Run();
    hostApp.ProcessMessages();
    // The window said why in its message box (on stderr); that nothing
    // was sold is an answer on the status line, not a failure.
    if (backend.MessagesShown() != boxes) status = 1;
  }

  if (status == 0) {
    vcl::TcxGridTableView* view = &report.Result();
    // Done before the first output, because the text, the export, the chart and the printing all
    // work on this one view.
    if (summary) view->DataController()->FullCollapse();
    // Totals that do not add up are an error before anything is written.
    if (const std::string said = vcl::TGridViewRows(*view).Reconcile(); !said.empty()) err << said << '\n';
    // Built after the run, since the view's heading describes the rows it holds. The CSV options
    // keep only a pointer to it, so it must stay alive until the rendering is done.
    const vcl::TReportHeading heading = vcl::ReportHeading(*view, settings.unitCode, "");
    csv.Heading = &heading;
    if (format == "csv")
      vcl::RenderCsv(*view, out, csv);
    else
      vcl::RenderText(*view, out, {.Heading = &heading});
    // Pushes the grid out before the later steps write their messages to `err`, so the two do not
    // mix when both go to one terminal.
    out.flush();

    if (exportFile) {
      // SaveToExcel takes no file name, so the name is laid ready in the backend before the call.
      backend.fileNames = {*exportFile};
      size_t logged = services.LogLines().size();
      const size_t said = backend.statuses.size();
      bool ok = window->SaveToExcel();
      // The return value alone does not settle it: a new log line counts as a failure too. The
      // line counts from before the call are what tells this export's messages from earlier ones.
      if (!ok || services.LogLines().size() != logged) {
        err << "导出失败: " << vcl::VisibleText(services.LogLines().size() != logged ? services.LogLines().back() : "") << '\n';
        status = 1;
      } else if (backend.statuses.size() == said) {
        err << "已导出到 " << vcl::VisibleText(*exportFile) << '\n';  // the export said nothing itself
      }
    }
    // Skipped when the export failed. The printing further down is not tied to `status` and still
    // runs after a failed export or chart.
    if (chartFile && status == 0) {
      try {
        const ChartData chart = BuildChart(*view, ChartColumnsOf(*view), heading);
#ifdef COMBOSALE_DESKTOP
        WriteChart(chart, *chartFile, QSize(chartSize.width, chartSize.height));
#else
        throw std::runtime_error("this host was built without Qt and draws no chart");
#endif
        err << "已绘制图表: " << vcl::VisibleText(*chartFile) << '\n';
      } catch (const std::exception& e) {
        // Caught here and not left to RunCommand, so that a failed chart gives status 1, lets the
        // printing go on and reaches the session's Close.
        err << "图表失败: " << vcl::VisibleText(e.what()) << '\n';
        status = 1;
      }
    }
    // The settings print as their flags do: a PDF file or a named printer
    // prints, a preview folder previews.
    const bool print = !settings.pdfFile.empty() || !settings.printer.empty();
    // The options were copied into the settings earlier, so looking at the settings covers both
    // sources.
    const bool preview = !settings.previewDir.empty();
    if (print || preview) {
      size_t logged = services.LogLines().size();
      if (print) window->Print();
      // A log line written by the print stops the preview, which keeps the last line the reason to
      // report.
      if (preview && services.LogLines().size() == logged) window->PrintPreview();
      if (services.LogLines().size() != logged) {
        // The window logs both failures under one operation's name; the
        // user is told the reason.
        err << "打印失败: " << vcl::VisibleText(LoggedReason(services.LogLines().back())) << '\n';
        status = 1;
      }
    }

  }
  // Reached with any status, refusals included; only an exception leaves without it.
  session.Close();
  return status;
}

}  // namespace

int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    if (!args.empty() && args[0] == "--version") {
      out << "ticket-host " << COMBOSALE_VERSION << " (revision " << COMBOSALE_SOURCE_REVISION << ")\n";
      return 0;
    }
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
      (args.empty() ? err : out) << Usage();
      return args.empty() ? 2 : 0;
    }
    const std::string& cmd = args[0];
    // Looked for before the options are parsed, so "report --from --help" prints the help instead
    // of taking "--help" as a date. An unknown command with --help falls through to the error
    // below.
    if (const CommandHelp* help = FindCommand(cmd);
        help && std::any_of(args.begin() + 1, args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; })) {
      out << "usage:\n" << help->synopsis << '\n' << help->details;
      return 0;
    }
    if (cmd == "sample-db") {
      // The names in braces must include each bare flag the command asks for; one left out would
      // swallow the argument after it as its value.
      Options o(args, 1, {"replace"});
      return SampleDb(o, err);
    }
    if (cmd == "xls-dump") {
      Options o(args, 1, {"formulas", "raw"});
      return XlsDump(o, out);
    }
    if (cmd == "desktop") {
      Options o(args, 1, {"offscreen"});
      if (!o.positional.empty()) throw UsageError("unexpected argument '" + o.positional[0] + "'");
      return DesktopCommand(o, err);
    }
    if (cmd == "report") {
      Options o(args, 1, {"summary"});
      if (!o.positional.empty()) throw UsageError("unexpected argument '" + o.positional[0] + "'");
      return Report(o, out, err);
    }
    throw UsageError("unknown command '" + cmd + "'");
  } catch (const UsageError& e) {
    err << "ticket-host: " << vcl::VisibleText(e.what()) << "\n" << Usage();
    return 2;
  } catch (const std::exception& e) {
    // The usage is not printed here: the command line was understood, and the text would bury the
    // reason, such as a database that cannot be opened.
    err << "ticket-host: " << vcl::VisibleText(e.what()) << '\n';
    return 2;
  }
}

}  // namespace app
