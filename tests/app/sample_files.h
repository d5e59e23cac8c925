// Files for the host's tests: a folder of the test program's own under the
// system's temp folder, and a sample database made once per program.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tools/sampledb.h"

namespace sample_files {

inline std::string TempPath(const std::string& name) {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("host_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return (dir / name).string();
}

// A sample database of `lines` lines from `seed`, written to the test's folder.
inline std::string MakeSample(const std::string& name, int64_t lines, uint64_t seed) {
  std::string p = TempPath(name);
  sampledb::SampleOptions o;
  o.lines = lines;
  o.seed = seed;
  o.replace = true;  // a folder an earlier process of the same id left
  sampledb::CreateSampleDatabase(p, o);
  return p;
}

inline const std::string& SampleDb() {
  static const std::string path = MakeSample("sample.db", 4000, 11);
  return path;
}

}  // namespace sample_files
