// A command that cannot get the write lock within its tries answers
// "打开数据挂接数据库超时！", leaves the file as it was and holds nothing of
// the lock.  Each case waits out the full bound of the tries (about five
// seconds).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "regions/regions_lock.h"
#include "tests/regions/catalogue_fixture.h"
#include "tests/support/plugin_entry.h"

namespace rfe {

namespace {

struct TimeoutCase {
  const char* what;
  bool with_catalogue;
  const char* path;
  std::optional<std::string> query;
  std::optional<std::string> body;
  const char* answer;
  int position;
};

// Failure messages name the case by its description.
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.what; }

const TimeoutCase kTimeouts[] = {
    {"add", true, kAddPath, std::nullopt, AddBody(0, {{"name", "N"}, {"dir", 0}}).dump(), "打开数据挂接数据库超时！",
     30315},
    {"add creating the catalogue", false, kAddPath, std::nullopt, AddBody(0, {{"name", "N"}, {"dir", 0}}).dump(),
     "数据挂接数据库打开失败！请检查项目目录是否存在。", 30314},
    {"del", true, kDelPath, DelQuery("4"), std::nullopt, "打开数据挂接数据库超时！", 30421},
    {"mod", true, kModPath, std::nullopt, ModBody("4", {{"name", "N"}}).dump(), "打开数据挂接数据库超时！", 30555},
    {"setfiles", true, kSetFilesPath, std::nullopt, SetFilesBody("4", Json::array()).dump(), "打开数据挂接数据库超时！",
     30182},
};

class LockTimeoutTest : public CatalogueFixture, public ::testing::WithParamInterface<TimeoutCase> {};

// The test holds the catalogue's write lock itself; the command, on the same thread,
// waits for it until its tries run out.
TEST_P(LockTimeoutTest, AnswersTheTimeOutAndTouchesNothing) {
  const TimeoutCase& c = GetParam();
  if (c.with_catalogue) WriteCatalogue(std::string(kSampleCatalogue));
  auto held = g_RegionsLock.For(CataloguePath().c_str());
  ASSERT_EQ(held->lock.LockWrite(1), 0);
  TestRequest request(c.path, c.query, c.body);
  int position = 0;
  RouteRequest(request.block(), &position);
  EXPECT_EQ(g_RegionsLock.Writers(), 1u) << "the command left something of the lock behind";
  EXPECT_FALSE(g_RegionsLock.GuardHeld());
  held->lock.UnlockWrite();

  EXPECT_EQ(request.Body(), ErrorAnswer(c.answer));
  EXPECT_EQ(position, c.position);
  if (c.with_catalogue) {
    EXPECT_EQ(CatalogueBytes(), kSampleCatalogue);
  } else {
    EXPECT_FALSE(CatalogueExists());
    const std::vector<std::string> log = LoggedMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), "创建Regions.json时读写锁等待超时！"), log.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, LockTimeoutTest, ::testing::ValuesIn(kTimeouts),
                         [](const auto& info) { return CaseName(info.param.what); });

class OtherProjectTest : public CatalogueFixture {};

// While one project's catalogue is held, the commands on another project
// go through: each catalogue has a lock of its own.
TEST_F(OtherProjectTest, AHeldCatalogueDelaysNoOtherProject) {
  WriteCatalogue(std::string(kSampleCatalogue));
  WriteCatalogue(std::string(kSampleCatalogue), "P2");
  auto held = g_RegionsLock.For(CataloguePath().c_str());
  ASSERT_EQ(held->lock.LockWrite(1), 0);

  const auto add = Exchange(kAddPath, std::nullopt, AddBody(0, {{"name", "N"}, {"dir", 0}}, "P2").dump());
  EXPECT_NE(add->Body().find(R"("name":"N")"), std::string::npos) << add->Body();
  const auto get = Exchange(kGetPath, "prjCode=P2&depot=D1", std::nullopt);
  EXPECT_EQ(get->Body(), CatalogueBytes("P2"));
  EXPECT_NE(CatalogueBytes("P2"), kSampleCatalogue);
  const auto del = Exchange(kDelPath, DelQuery("1", "P2"), std::nullopt);
  EXPECT_EQ(del->Body().find("打开数据挂接数据库超时！"), std::string::npos) << del->Body();

  held->lock.UnlockWrite();
  EXPECT_EQ(CatalogueBytes(), kSampleCatalogue);
}

}  // namespace

}  // namespace rfe
