// A host for tests: counted interfaces that record every call.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/Counted.h"
#include "host/Interfaces.h"
#include "platform/dataset.h"
#include "platform/styles.h"

namespace fake {

// Reference counting shared by every fake interface. The objects are owned
// by the test (they outlive every reference), so Release never deletes;
// the count is what tests look at.
template <class I>
using Counted = host::Counted<I>;

struct Calls {
  std::vector<std::string> log;  // one entry per call, "Operation(args)"
  bool Has(const std::string& prefix) const {
    for (const auto& c : log)
      if (c.rfind(prefix, 0) == 0) return true;
    return false;
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : log)
      if (c.rfind(prefix, 0) == 0) ++n;
    return n;
  }
};

class Log : public Counted<host::ILogIntf> {
 public:
  explicit Log(Calls& c) : calls(c) {}
  void WriteLog(const char* text, int32_t level) override {
    lines.emplace_back(text);
    calls.log.push_back("WriteLog(" + std::string(text) + "," + std::to_string(level) + ")");
  }
  Calls& calls;
  std::vector<std::string> lines;
};

class Printer : public Counted<host::IPrinterIntf> {
 public:
  explicit Printer(Calls& c) : calls(c) {}
  struct Request {
    std::string op;
    vcl::TComponent* component;
    int32_t mode;
    std::string unitCode, formName;
  };
  void PrintReport(vcl::TComponent* c, int32_t mode, const char* unit, const char* form) override { Record("PrintReport", c, mode, unit, form); }
  void PreviewReport(vcl::TComponent* c, int32_t mode, const char* unit, const char* form) override { Record("PreviewReport", c, mode, unit, form); }
  void Record(const std::string& op, vcl::TComponent* c, int32_t mode, const char* unit, const char* form) {
    calls.log.push_back(op);
    requests.push_back({op, c, mode, unit, form});
    if (fail) throw std::runtime_error(failMessage);
  }
  Calls& calls;
  std::vector<Request> requests;
  bool fail = false;
  std::string failMessage = "打印机脱机";
};

class Main : public Counted<host::IMainIntf> {
 public:
  explicit Main(Calls& c) : calls(c) {
    for (int i = 0; i < 4; ++i) {
      auto* s = new vcl::TcxGridTableViewStyleSheet(&repository);
      s->SetName("Sheet" + std::to_string(i));
    }
  }
  void ShowWaitMessage(const char* text) override {
    calls.log.push_back("ShowWaitMessage(" + std::string(text) + ")");
    waiting.emplace_back(text);
  }
  void HideWaitMessage() override {
    calls.log.push_back("HideWaitMessage");
    ++hidden;
  }
  vcl::TcxStyleRepository* GetStyleRepository() override {
    calls.log.push_back("GetStyleRepository");
    return &repository;
  }
  Calls& calls;
  std::vector<std::string> waiting;
  int hidden = 0;
  vcl::TcxStyleRepository repository;
};

// An older host by default: it offers no IDbIntf2 until `takesLength`.
class Db : public Counted<host::IDbIntf2> {
 public:
  explicit Db(Calls& c) : calls(c) {}
  host::HRESULT QueryInterface(const host::TGUID& iid, void** out) override {
    if (!takesLength || iid != host::IID_IDbIntf2) return Counted::QueryInterface(iid, out);
    AddRef();
    *out = static_cast<host::IDbIntf2*>(this);
    return host::S_OK;
  }
  int32_t StyleSheetsEnabled() override {
    calls.log.push_back("StyleSheetsEnabled");
    return styleSheets;
  }
  vcl::TDataSet* OpenDataSet(const char* sql) override { return Open("OpenDataSet", sql); }
  vcl::TDataSet* OpenDataSet(const char* sql, size_t length) override {
    return Open("OpenDataSet(length)", std::string(sql, length));
  }
  vcl::TDataSet* Open(const char* op, const std::string& sql) {
    calls.log.push_back(op);
    queries.push_back(sql);
    if (!answer) throw std::runtime_error("no database");
    return answer(sql);
  }
  Calls& calls;
  int32_t styleSheets = 1;
  bool takesLength = false;
  std::vector<std::string> queries;
  std::function<vcl::TDataSet*(const std::string&)> answer;
};

// The factory hands out new references to the interfaces above.
class Factory : public Counted<host::IFactoryIntf> {
 public:
  Factory() : log(calls), printer(calls), main(calls), db(calls) {}
  host::ILogIntf* GetLogIntf() override { return Give(log, "GetLogIntf"); }
  host::IPrinterIntf* GetPrinterIntf() override { return Give(printer, "GetPrinterIntf"); }
  host::IMainIntf* GetMainIntf() override { return Give(main, "GetMainIntf"); }
  host::IDbIntf* GetDbIntf() override { return Give(db, "GetDbIntf"); }

  // Every reference handed out has been given back.
  bool Balanced() const { return log.refs == 0 && printer.refs == 0 && main.refs == 0 && db.refs == 0; }
  // Forgets what was recorded (calls, log lines, wait messages, print
  // requests) and a scripted printer failure; reference counts stay.
  void Forget() {
    calls.log.clear();
    log.lines.clear();
    main.waiting.clear();
    main.hidden = 0;
    printer.requests.clear();
    printer.fail = false;
  }

  Calls calls;
  Log log;
  Printer printer;
  Main main;
  Db db;

 private:
  template <class T>
  T* Give(T& t, const char* name) {
    calls.log.push_back(name);
    t.AddRef();
    return &t;
  }
};

// An agency lookup's result as the database gives it: the lookup's columns,
// one row per agency (code, full name, pinyin code), IDs from 1.
struct Agency {
  std::string code, name, py;
};
inline vcl::TDataSet* AgencyList(const std::vector<Agency>& agencies) {
  auto* ds = new vcl::TDataSet(nullptr);
  for (const char* f : {"ID", "ClientCode", "ClientFullName", "ClientShortName", "PYCode", "AllowPayType", "ClientType"})
    ds->AddField(f, std::string(f) == "ID" ? vcl::TFieldType::ftInteger : vcl::TFieldType::ftString);
  int id = 1;
  for (const Agency& a : agencies) {
    ds->AppendRecord();
    ds->SetInteger(0, id++);
    ds->SetText(1, a.code);
    ds->SetText(2, a.name);
    ds->SetText(4, a.py);
  }
  ds->Open();
  return ds;
}

// The one-row answer of a count query ("Found").
inline vcl::TDataSet* FoundCount(const std::string& n) {
  auto* ds = new vcl::TDataSet(nullptr);
  ds->AddField("Found", vcl::TFieldType::ftString);
  ds->AppendRecord();
  ds->SetText(0, n);
  ds->Open();
  return ds;
}

}  // namespace fake
