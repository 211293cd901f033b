// The commands of one catalogue with the answer each gives when the
// catalogue cannot be read, for the tests of files that are not what a
// catalogue should be.
#ifndef TESTS_REGIONS_READ_FAILURE_CASES_H_
#define TESTS_REGIONS_READ_FAILURE_CASES_H_

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/regions/catalogue_fixture.h"

namespace rfe {

struct CommandCase {
  const char* what;
  const char* path;
  std::optional<std::string> query;
  std::optional<std::string> body;
  const char* read_failure;  // the answer when the catalogue cannot be read
};

inline void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.what; }

inline std::vector<CommandCase> Commands() {
  return {
      {"get", kGetPath, "depot=D1&prjCode=P1", std::nullopt, "数据挂接数据库读取失败！"},
      {"add", kAddPath, std::nullopt, AddBody(0, {{"name", "N"}, {"dir", 0}}).dump(), "读取NextId失败！"},
      {"del", kDelPath, DelQuery("4"), std::nullopt, "读取区域失败！"},
      {"mod", kModPath, std::nullopt, ModBody("4", {{"name", "M"}}).dump(), "读取NextId失败！"},
      {"setfiles", kSetFilesPath, std::nullopt, SetFilesBody("4", Json::array()).dump(), "读取区域失败！"},
  };
}

}  // namespace rfe

#endif  // TESTS_REGIONS_READ_FAILURE_CASES_H_
