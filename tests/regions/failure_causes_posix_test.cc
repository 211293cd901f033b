// The roads on which a command meets a failure of the file system or of
// the catalogue's text: each answers as it always has, byte for byte, and
// the log says the cause (the step, the file relative to the depot, the
// system's or the parser's words).  The tests run as root, which
// permission bits deny nothing, so a fault hook of the file layer makes
// each step fail as the system would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_failure.h"
#include "tests/regions/catalogue_fixture.h"

namespace rfe {
namespace {

constexpr char kCatalogue[] = R"({"regions":[{"name":"A","dir":0,"id":1,"files":[]}],"nextId":2})";

platform::FileStep g_step;
int g_error = 0;
// Fails the chosen step of the catalogue and its lock file (not of its
// history's files, which have their own roads).
int Fault(platform::FileStep step, const char* path) {
  const std::string_view name(path);
  const bool catalogue = name.ends_with("/Regions.json") || name.ends_with("/Regions.json.lock");
  return step == g_step && catalogue ? g_error : 0;
}

class FailureCausesTest : public CatalogueFixture {
 protected:
  ~FailureCausesTest() override { platform::SetFileFaultHookForTesting(nullptr); }

  // A log of this case alone.
  void FreshLog() {
    ResetTestHost();
    SetHostDepot(kDepot, dir_.path());
  }
  void FailStep(platform::FileStep step, int error) {
    g_step = step;
    g_error = error;
    platform::SetFileFaultHookForTesting(&Fault);
  }
  // Whether the log holds |line| exactly, with every line shown when not.
  static ::testing::AssertionResult Logged(const std::string& line) {
    const std::vector<std::string> lines = LoggedMessages();
    if (std::find(lines.begin(), lines.end(), line) != lines.end()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "no log line \"" << line << "\" among:";
    for (const std::string& logged : lines) failure << "\n  " << logged;
    return failure;
  }
};

std::string Reason(int error) { return std::strerror(error); }

TEST_F(FailureCausesTest, AFailedStepOfASaveIsLoggedWithItsFileAndTheSystemsReason) {
  struct Case {
    const char* what;
    platform::FileStep step;
    int error;
    std::string line;
  } cases[] = {
      {"a read-only depot", platform::FileStep::kOpenLockFile, EROFS,
       "打开Regions.json的锁文件失败：open the lock file P1/Regions.json.lock: " + Reason(EROFS)},
      {"permission denied", platform::FileStep::kCreateTemporary, EACCES,
       "保存Regions.json失败：create the temporary file of P1/Regions.json: " + Reason(EACCES)},
      {"a full disk", platform::FileStep::kWriteTemporary, ENOSPC,
       "保存Regions.json失败：write the temporary file of P1/Regions.json: " + Reason(ENOSPC)},
      {"a full disk at the flush", platform::FileStep::kFlushTemporary, EIO,
       "保存Regions.json失败：flush the temporary file of P1/Regions.json: " + Reason(EIO)},
      {"not a directory", platform::FileStep::kRename, ENOTDIR,
       "保存Regions.json失败：rename the temporary file over P1/Regions.json: " + Reason(ENOTDIR)},
      {"a lock file that takes no count", platform::FileStep::kWriteSaveCount, ENOSPC,
       "保存Regions.json失败：write the save count of the lock file P1/Regions.json.lock: " + Reason(ENOSPC)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshLog();
    WriteCatalogue(std::string(kCatalogue));
    FailStep(c.step, c.error);
    const auto add = RunAdd(AddBody(0, {{"name", "N"}, {"dir", 0}}));
    platform::SetFileFaultHookForTesting(nullptr);
    EXPECT_EQ(add->Body(), ErrorAnswer("添加区域时写入数据库失败！"));
    EXPECT_EQ(CatalogueBytes(), kCatalogue);
    EXPECT_TRUE(Logged(c.line));
  }
}

// A catalogue cut short: get and add answer as before, and the log names the
// byte where the text broke off and the parser's reason.
TEST_F(FailureCausesTest, ATruncatedCatalogueIsLoggedWithTheByteAndTheParsersReason) {
  const std::string truncated = std::string(kCatalogue).substr(0, 30);
  struct Case {
    const char* what;
    std::function<std::unique_ptr<TestRequest>()> run;
    std::string answer;
  } cases[] = {
      {"get", [] { return RunGet(); }, ErrorAnswer("数据挂接数据库读取失败！")},
      {"add", [] { return RunAdd(AddBody(0, {{"name", "N"}, {"dir", 0}})); }, ErrorAnswer("读取NextId失败！")},
      {"mod", [] { return RunMod(ModBody("1", {{"name", "M"}})); }, ErrorAnswer("读取NextId失败！")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshLog();
    WriteCatalogue(truncated);
    EXPECT_EQ(c.run()->Body(), c.answer);
    const std::vector<std::string> lines = LoggedMessages();
    const std::string prefix = "读取Regions.json失败：P1/Regions.json: byte " + std::to_string(truncated.size()) + ": ";
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    ASSERT_NE(line, lines.end()) << Logged(prefix);
    EXPECT_NE(line->find("unexpected end of input"), std::string::npos) << *line;
  }
}

// An add to a project without a catalogue, in a directory it may not write
// to: the answer is the one it always was, and the log says why, without
// claiming that the directory is missing.
TEST_F(FailureCausesTest, ACatalogueThatCannotBeCreatedIsLoggedWithTheCauseAndNoMissingDirectory) {
  FailStep(platform::FileStep::kCreateTemporary, EACCES);
  const auto add = RunAdd(AddBody(0, {{"name", "N"}, {"dir", 0}}));
  platform::SetFileFaultHookForTesting(nullptr);
  EXPECT_EQ(add->Body(), ErrorAnswer("数据挂接数据库打开失败！请检查项目目录是否存在。"));
  EXPECT_FALSE(CatalogueExists());
  EXPECT_TRUE(Logged("创建Regions.json失败：create the temporary file of P1/Regions.json: " + Reason(EACCES)));
}

// A project that is not there: the answer names neither, the log says
// whether the depot or the project was not found.
TEST_F(FailureCausesTest, AMissingProjectIsLoggedAsAMissingDepotOrAMissingProject) {
  struct Case {
    const char* depot;
    const char* project;
    std::string line;
  } cases[] = {
      {"D1", "Nope", "获取项目路径失败：project Nope not found in depot D1"},
      {"Elsewhere", "P1", "获取项目路径失败：depot Elsewhere not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FreshLog();
    const std::string query = std::string("prjCode=") + c.project + "&depot=" + c.depot;
    EXPECT_EQ(Serve(kGetPath, query, std::nullopt)->Body(), ErrorAnswer("获取项目路径失败，请检查项目名和仓库名！"));
    EXPECT_TRUE(Logged(c.line));
  }
}

}  // namespace
}  // namespace rfe
