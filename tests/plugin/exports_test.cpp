// The plug-in's binary surface: exactly its two entries, and the tables of
// operations through which host and plug-in call each other by position.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "framework/DllWindow.h"
#include "host/Interfaces.h"

TEST(PluginLibrary, ExportsExactlyCreateWindowAndCloseWindow) {
  const std::string lib = std::string(BIN_DIR) + "/libcombosale.so";
  const std::string cmd = "nm -D --defined-only " + lib + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    char type = 0;
    char name[4000];
    unsigned long long addr;
    if (sscanf(line, "%llx %c %3999s", &addr, &type, name) == 3 && (type == 'T' || type == 'D' || type == 'B' ||
                                                                      type == 'W' || type == 'V' || type == 'R' ||
                                                                      type == 'u' || type == 'i'))
      names.insert(name);
  }
  ASSERT_EQ(pclose(p), 0) << "nm failed on " << lib;
  EXPECT_EQ(names, (std::set<std::string>{"CreateWindow", "CloseWindow"}));
}

namespace {

// The table slot of a virtual operation, read from its member pointer as
// the Itanium C++ ABI lays it out (1 + byte offset in the table).
template <class M>
long Slot(M member) {
  struct {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } raw;
  static_assert(sizeof member == sizeof raw);
  std::memcpy(&raw, &member, sizeof raw);
  return (raw.ptr & 1) ? static_cast<long>((raw.ptr - 1) / sizeof(void*)) : -1;
}

// The first slot behind the form's own virtual operations.
struct BehindTheForm : vcl::TForm {
  virtual void Next() = 0;
};

}  // namespace

// Three base operations, then each interface's own at its position (from 1).
TEST(PluginLibrary, HostInterfacesKeepTheirOperationPositions) {
  using namespace host;
  struct Case {
    const char* op;
    long slot;
    long position;
  };
  const Case cases[] = {
      {"QueryInterface", Slot(&IInterface::QueryInterface), -2},
      {"AddRef", Slot(&IInterface::AddRef), -1},
      {"Release", Slot(&IInterface::Release), 0},
      {"GetLogIntf", Slot(&IFactoryIntf::GetLogIntf), 4},
      {"GetPrinterIntf", Slot(&IFactoryIntf::GetPrinterIntf), 7},
      {"GetMainIntf", Slot(&IFactoryIntf::GetMainIntf), 8},
      {"GetDbIntf", Slot(&IFactoryIntf::GetDbIntf), 10},
      {"WriteLog", Slot(&ILogIntf::WriteLog), 4},
      {"PrintReport", Slot(&IPrinterIntf::PrintReport), 1},
      {"PreviewReport", Slot(&IPrinterIntf::PreviewReport), 2},
      {"IPrinterIntf's last", Slot(&IPrinterIntf::Reserved4), 4},
      {"ShowWaitMessage", Slot(&IMainIntf::ShowWaitMessage), 4},
      {"HideWaitMessage", Slot(&IMainIntf::HideWaitMessage), 5},
      {"GetStyleRepository", Slot(&IMainIntf::GetStyleRepository), 11},
      {"IMainIntf's last", Slot(&IMainIntf::Reserved17), 17},
      {"StyleSheetsEnabled", Slot(&IDbIntf::StyleSheetsEnabled), 3},
      {"OpenDataSet", Slot(&IDbIntf::OpenDataSet), 9},
      {"OpenDataSet with a length",
       Slot(static_cast<vcl::TDataSet* (IDbIntf2::*)(const char*, size_t)>(&IDbIntf2::OpenDataSet)), 10},
  };
  for (const Case& c : cases) EXPECT_EQ(c.slot, 2 + c.position) << c.op;
}

// The window's sixteen operations stand directly behind the form's, in order.
TEST(PluginLibrary, WindowOperationsStandBehindTheFormsInOrder) {
  using W = TDllWindowForm;
  const long first = Slot(&BehindTheForm::Next);
  const long slots[] = {Slot(&W::SetModified), Slot(&W::GetModified), Slot(&W::SetAuxValue), Slot(&W::GetAuxValue),
                        Slot(&W::Hook1),       Slot(&W::SaveData),    Slot(&W::SaveToExcel), Slot(&W::ImportData),
                        Slot(&W::Hook2),       Slot(&W::Hook3),       Slot(&W::Print),       Slot(&W::PrintPreview),
                        Slot(&W::Find),        Slot(&W::Hook4),       Slot(&W::InitWindow),  Slot(&W::DoneWindow)};
  for (long i = 0; i < 16; ++i) EXPECT_EQ(slots[i], first + i) << "operation " << i + 1;
}
