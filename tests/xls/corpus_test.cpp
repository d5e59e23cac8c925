// Real-world files: what xlrd reads, we read the same; what it calls
// damaged, we refuse with FormatError; BIFF5 and older we refuse.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "xls/xls_test_util.h"

namespace xls {
namespace {

using testing::ReadWithXlrd;

struct CorpusEntry {
  std::string file, status, biff;  // biff is xlrd's reason when unreadable
};

void PrintTo(const CorpusEntry& e, std::ostream* os) { *os << e.file; }

std::vector<CorpusEntry> ReadStatus() {
  std::vector<CorpusEntry> out;
  std::ifstream in(DATA_DIR "/xls/xlrd-status.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    CorpusEntry e;
    f >> e.file >> e.status >> e.biff;
    if (!e.file.empty()) out.push_back(e);
  }
  return out;
}

class Corpus : public ::testing::TestWithParam<CorpusEntry> {};

TEST_P(Corpus, ReadsAsXlrdDoesOrRefuses) {
  const CorpusEntry& e = GetParam();
  const std::string path = DATA_DIR "/xls/" + e.file;
  if (e.status == "unreadable") {
    // xlrd also gives up on a valid file when its decompiler trips over a
    // defined name's formula; the cells are intact, so read those as xlrd
    // does with names left alone. Every other refusal is damage we must see.
    if (e.biff != "CompDocError" && testing::HaveXlrd()) {
      auto ref = ReadWithXlrd(path, false, true);
      if (ref.error.empty()) {
        testing::ExpectSameAsXlrd(LoadWorkbook(path), ref, e.file + " (names not evaluated)");
        return;
      }
    }
    EXPECT_THROW(LoadWorkbook(path), FormatError) << e.file;
    return;
  }
  ASSERT_EQ(e.status, "ok");
  if (e.biff != "biff80") {
    // Older formats: refusing is fine, and the message says why.
    try {
      LoadWorkbook(path);
      FAIL() << e.file << " (" << e.biff << ") was read; we do not decode its codepage";
    } catch (const FormatError& err) {
      EXPECT_NE(std::string(err.what()).find("unsupported file"), std::string::npos) << err.what();
    }
    return;
  }
  if (!testing::HaveXlrd()) GTEST_SKIP() << "python3-xlrd not installed";
  Workbook book;
  try {
    book = LoadWorkbook(path);
  } catch (const std::exception& err) {
    FAIL() << e.file << ": " << err.what();
  }
  testing::ExpectSameAsXlrd(book, ReadWithXlrd(path), e.file);
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::ValuesIn(ReadStatus()), [](const auto& info) {
  std::string n = info.param.file.substr(0, info.param.file.size() - 4);
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

TEST(CorpusStatus, Listed) { EXPECT_GE(ReadStatus().size(), 40u); }

}  // namespace
}  // namespace xls
