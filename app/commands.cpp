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

#include "app/db/sqlite_store.h"
#include "app/host.h"
#include "app/printing.h"
#include "app/qt_application.h"
#include "app/session.h"
#include "framework/DllWindow.h"
#include "platform/application.h"
#include "platform/editors.h"
#include "platform/grid.h"
#include "platform/gridview.h"
#include "platform/text.h"
#include "platform/xls/biff_reader.h"
#include "platform/xls/formula.h"
#include "tools/sampledb.h"

namespace app {

namespace {

const char* kUsage =
    "usage:\n"
    "  ticket-host report --db FILE --from YYYY-MM-DD --to YYYY-MM-DD [--agency TEXT]\n"
    "                     [--format text|csv] [--csv-bom on|off] [--export FILE.xls] [--pdf FILE.pdf] [--preview DIR]\n"
    "                     [--settings FILE] [--log FILE] [--style-sheets on|off] [--unit-code TEXT]\n"
    "  ticket-host sample-db FILE [--lines N] [--seed S]\n"
    "  ticket-host xls-dump FILE [--sheet N] [--formulas] [--format csv|tsv]\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --name value pairs and bare --flags.
class Options {
 public:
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
  std::optional<std::string> Get(const std::string& name) {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    std::string v = it->second;
    values.erase(it);
    return v;
  }
  void CheckAllUsed() const {
    if (!values.empty()) throw UsageError("unknown option --" + values.begin()->first);
  }
  std::vector<std::string> positional;

 private:
  std::map<std::string, std::string> values;
};

vcl::TDateTime ParseDay(const std::string& text, const char* option) {
  vcl::TDateTime d;
  if (text.size() != 10 || !vcl::TryParseDateTime(text, d)) throw UsageError(std::string("--") + option + " takes a date YYYY-MM-DD, not '" + text + "'");
  return d;
}

int64_t ParseCount(const std::string& text, const char* option) {
  int64_t n;
  if (!vcl::TryParseInteger(text, n) || n < 0) throw UsageError(std::string("--") + option + " takes a whole number, not '" + text + "'");
  return n;
}

template <class T>
T* Find(TDllWindowForm* w, const char* name) {
  auto* c = dynamic_cast<T*>(w->FindComponent(name));
  if (!c) throw std::runtime_error(std::string("the report window has no ") + name);
  return c;
}

// ---- sample-db ----

int SampleDb(Options& o, std::ostream& err) {
  if (o.positional.size() != 1) throw UsageError("sample-db takes one file name");
  sampledb::SampleOptions so;
  if (auto v = o.Get("lines")) so.lines = ParseCount(*v, "lines");
  if (auto v = o.Get("seed")) so.seed = static_cast<uint64_t>(ParseCount(*v, "seed"));
  o.CheckAllUsed();
  int lastPercent = -1;
  so.progress = [&](int64_t done, int64_t total) {
    int p = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    if (p != lastPercent) {
      err << "\rwriting sample database: " << p << "%" << std::flush;
      lastPercent = p;
    }
  };
  sampledb::CreateSampleDatabase(o.positional[0], so);
  err << "\rsample database written: " << o.positional[0] << " (" << so.lines << " detail lines, seed " << so.seed << ")\n";
  return 0;
}

// ---- xls-dump ----

std::string CellText(const xls::Workbook& book, const xls::Cell& c, bool formulas) {
  if (formulas && !c.formula.empty()) return "=" + c.formula;
  return xls::CellText(book, c);
}

void WriteField(std::ostream& out, const std::string& s, char sep) {
  if (sep == '\t') {
    for (char c : s) out << (c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
    return;
  }
  std::string field;
  vcl::AppendCsvField(field, s);
  out << field;
}

int XlsDump(Options& o, std::ostream& out) {
  if (o.positional.size() != 1) throw UsageError("xls-dump takes one file name");
  std::optional<int64_t> only;
  if (auto v = o.Get("sheet")) only = ParseCount(*v, "sheet");
  const bool formulas = o.Get("formulas").has_value();
  char sep = ',';
  if (auto v = o.Get("format")) {
    if (*v == "tsv")
      sep = '\t';
    else if (*v != "csv")
      throw UsageError("--format takes csv or tsv");
  }
  o.CheckAllUsed();
  xls::Workbook book = xls::LoadWorkbook(o.positional[0]);
  if (only && static_cast<size_t>(*only) >= book.SheetCount())
    throw UsageError("the workbook has " + std::to_string(book.SheetCount()) + " sheets; --sheet counts from 0");
  for (size_t s = 0; s < book.SheetCount(); ++s) {
    if (only && static_cast<size_t>(*only) != s) continue;
    const xls::Sheet& sheet = book.GetSheet(s);
    if (!only) out << "# sheet " << s << ": " << sheet.Name() << '\n';
    auto used = sheet.UsedRange();
    if (!used) continue;
    for (uint32_t r = 0; r <= used->lastRow; ++r) {
      for (uint32_t c = 0; c <= used->lastCol; ++c) {
        if (c) out << sep;
        if (sheet.Has(r, c)) WriteField(out, CellText(book, sheet.Get(r, c), formulas), sep);
      }
      out << '\n';
    }
  }
  return 0;
}

// ---- report ----

int Report(Options& o, std::ostream& out, std::ostream& err) {
  HostSettings settings;
  if (auto v = o.Get("settings")) settings.LoadFile(*v);
  if (auto v = o.Get("db")) settings.database = *v;
  if (auto v = o.Get("log")) settings.logFile = *v;
  if (auto v = o.Get("style-sheets")) settings.Set("style-sheets", *v);
  if (auto v = o.Get("unit-code")) settings.unitCode = *v;
  if (auto v = o.Get("title")) settings.title = *v;
  if (auto v = o.Get("printer")) settings.printer = *v;
  auto from = o.Get("from"), to = o.Get("to");
  if (!from || !to) throw UsageError("report needs --from and --to");
  const vcl::TDateTime start = ParseDay(*from, "from"), end = ParseDay(*to, "to");
  const auto agency = o.Get("agency");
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
  if (pdfFile) settings.pdfFile = *pdfFile;
  if (previewDir) settings.previewDir = *previewDir;
  o.CheckAllUsed();
  if (settings.database.empty()) throw UsageError("report needs --db (or database in the settings file)");

  // The printing service draws with Qt; a caller that made no Qt
  // application (a test driving the command) gets an offscreen one.
  std::optional<QtApplication> qt;
  if (!QtApplication::Exists()) qt.emplace(QtApplication::Kind::Offscreen, err);

  TerminalBackend backend(err);
  // A missing or broken database stops here, before anything is written.
  HostSession session(settings, backend, err);
  TDllWindowForm* window = session.Window();
  vcl::TApplication& hostApp = session.Application();
  HostServices& services = session.Services();

  int status = 0;
  Find<vcl::TcxDateEdit>(window, "DP_SaleDate_S")->SetDate(start);
  Find<vcl::TcxDateEdit>(window, "DP_SaleDate_E")->SetDate(end);

  if (agency) {
    auto* search = Find<vcl::TcxPopupEdit>(window, "cxPopupEdit_Group");
    auto* list = Find<vcl::TcxGridDBTableView>(window, "GTableCombo");
    search->SetText(*agency);
    const int boxes = backend.MessagesShown();
    hostApp.Dispatch([&] { search->DropDown(); });
    if (backend.MessagesShown() != boxes)
      status = 1;
    else if (list->DataController()->RecordCount() == 0) {
      err << "没有找到与“" << *agency << "”匹配的旅行社\n";
      status = 1;
    } else {
      hostApp.Dispatch([&] {
        list->DataController()->ChangeFocusedRecordIndex(0);
        list->CellClick(0, list->GetColumn(0));
      });
      err << "旅行社: " << Find<vcl::TcxTextEdit>(window, "cxTxtEdit_Select")->Text() << '\n';
    }
  }

  if (status == 0) {
    auto* button = Find<vcl::TButton>(window, "Button1");
    const int boxes = backend.MessagesShown();
    hostApp.Dispatch([&] { button->Click(); });
    hostApp.ProcessMessages();
    // The window said why in its message box (on stderr).
    if (backend.MessagesShown() != boxes) status = 1;
  }

  if (status == 0) {
    auto* view = Find<vcl::TcxGridTableView>(window, "TableStat");
    if (format == "csv")
      vcl::RenderCsv(*view, out, csv);
    else
      vcl::RenderText(*view, out);
    out.flush();

    if (exportFile) {
      backend.fileNames = {*exportFile};
      size_t logged = services.LogLines().size();
      const size_t said = backend.statuses.size();
      bool ok = window->SaveToExcel();
      if (!ok || services.LogLines().size() != logged) {
        err << "导出失败: " << (services.LogLines().size() != logged ? services.LogLines().back() : "") << '\n';
        status = 1;
      } else if (backend.statuses.size() == said) {
        err << "已导出: " << *exportFile << '\n';  // the export said nothing itself
      }
    }
    if (pdfFile || previewDir) {
      size_t logged = services.LogLines().size();
      if (pdfFile) window->Print();
      if (previewDir) window->PrintPreview();
      if (services.LogLines().size() != logged) {
        err << "打印失败: " << services.LogLines().back() << '\n';
        status = 1;
      }
    }
  }
  session.Close();
  return status;
}

}  // namespace

int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
      (args.empty() ? err : out) << kUsage;
      return args.empty() ? 2 : 0;
    }
    const std::string& cmd = args[0];
    if (cmd == "sample-db") {
      Options o(args, 1, {});
      return SampleDb(o, err);
    }
    if (cmd == "xls-dump") {
      Options o(args, 1, {"formulas"});
      return XlsDump(o, out);
    }
    if (cmd == "report") {
      Options o(args, 1, {});
      if (!o.positional.empty()) throw UsageError("unexpected argument '" + o.positional[0] + "'");
      return Report(o, out, err);
    }
    throw UsageError("unknown command '" + cmd + "'");
  } catch (const UsageError& e) {
    err << "ticket-host: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    err << "ticket-host: " << e.what() << '\n';
    return 2;
  }
}

}  // namespace app
