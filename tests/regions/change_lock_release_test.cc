// The catalogue lock is given back on every road out of a command: also
// when an exception leaves the command while it holds the write lock.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "regions/regions_lock.h"
#include "tests/regions/catalogue_fixture.h"
#include "tests/support/plugin_entry.h"

namespace rfe {

namespace {

// The file access hook throws at the chosen access to a catalogue and
// records whether the write lock was held then.
std::atomic<int> g_accesses_before_throw{-1};  // -1: never throw
std::atomic<int> g_writers_at_throw{-1};

void ThrowAtChosenAccess(const char* path) {
  const std::string text(path);
  if (text.size() < 12 || text.compare(text.size() - 12, 12, "Regions.json") != 0) return;
  if (g_accesses_before_throw.fetch_sub(1) == 0) {
    g_writers_at_throw = static_cast<int>(g_RegionsLock.Writers());
    throw std::runtime_error("injected file fault");
  }
}

class InjectedFaultTest : public CatalogueFixture {
 protected:
  InjectedFaultTest() { platform::SetFileAccessHookForTesting(ThrowAtChosenAccess); }
  ~InjectedFaultTest() override {
    platform::SetFileAccessHookForTesting(nullptr);
    g_accesses_before_throw = -1;
  }

  // Serves |path| with the fault at access |access| (0: the first) and
  // checks the 500 answer and that the fault came under the write lock.
  void ServeWithFault(int access, const char* path, std::optional<std::string> query, std::optional<std::string> body) {
    g_writers_at_throw = -1;
    g_accesses_before_throw = access;
    auto request = Serve(path, std::move(query), std::move(body));
    g_accesses_before_throw = -1;
    EXPECT_EQ(request->Status(), "500 Internal Server Error");
    EXPECT_EQ(g_writers_at_throw.load(), 1) << "the fault did not come while the write lock was held";
  }
};

struct FaultCase {
  const char* what;
  int access;  // 0: the read under the lock, 1: the save
  const char* path;
  std::optional<std::string> query;
  std::optional<std::string> body;
  std::string answer;  // of the same request once the fault is gone
};

// Failure messages name the case by its description.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

std::vector<FaultCase> FaultCases() {
  std::vector<FaultCase> cases;
  for (int access : {0, 1}) {
    cases.push_back({access == 0 ? "add reading" : "add saving", access, kAddPath, std::nullopt,
                     AddBody(0, {{"name", "N"}, {"dir", 0}}).dump(), NodeAnswer(11, "N")});
    cases.push_back({access == 0 ? "del reading" : "del saving", access, kDelPath, DelQuery("3-12"), std::nullopt,
                     NodeAnswer(12, "B1")});
    cases.push_back({access == 0 ? "mod reading" : "mod saving", access, kModPath, std::nullopt,
                     ModBody("4", {{"name", "R9"}}).dump(), NodeAnswer(4, "R9")});
    cases.push_back({access == 0 ? "setfiles reading" : "setfiles saving", access, kSetFilesPath, std::nullopt,
                     SetFilesBody("4", Json::array()).dump(), NodeAnswer(4, "R4")});
  }
  return cases;
}

class InjectedFaultInCommandTest : public InjectedFaultTest, public ::testing::WithParamInterface<FaultCase> {};

// The fault ends the request with the 500 page and leaves the file as it
// was; the lock is free (Serve checks it), so the same request served
// again right away succeeds instead of waiting for the lock.
TEST_P(InjectedFaultInCommandTest, LeavesTheLockFree) {
  const FaultCase& c = GetParam();
  WriteCatalogue(std::string(kSampleCatalogue));
  ServeWithFault(c.access, c.path, c.query, c.body);
  EXPECT_EQ(CatalogueBytes(), kSampleCatalogue);
  EXPECT_EQ(Serve(c.path, c.query, c.body)->Body(), c.answer);
}

INSTANTIATE_TEST_SUITE_P(Faults, InjectedFaultInCommandTest, ::testing::ValuesIn(FaultCases()),
                         [](const auto& info) { return CaseName(info.param.what); });

// The creation of a missing catalogue holds the write lock over its save.
TEST_F(InjectedFaultTest, FaultWhileCreatingTheCatalogueLeavesTheLockFree) {
  const std::string body = AddBody(0, {{"name", "N"}, {"dir", 1}}).dump();
  ServeWithFault(0, kAddPath, std::nullopt, body);
  EXPECT_FALSE(CatalogueExists());
  EXPECT_EQ(RunAdd(Json::parse(body))->Body(), NodeAnswer(1, "N"));
}

// An exception from the host while the answer goes out: the change is
// already saved and the lock already free.
TEST_F(CatalogueFixture, FaultInTheHostWhileAnsweringFindsTheLockFree) {
  WriteCatalogue(std::string(kSampleCatalogue));
  TestRequest request(kDelPath, DelQuery("4"));
  bool thrown = false;
  int writers_at_answer = -1;
  request.on_callback = [&](HostEvent::Kind kind) {
    if (kind != HostEvent::kHeader || thrown) return;
    thrown = true;
    writers_at_answer = static_cast<int>(g_RegionsLock.Writers());
    throw std::runtime_error("injected host fault");
  };
  EXPECT_TRUE(ovProcessRequest(request.block()));
  EXPECT_TRUE(thrown);
  EXPECT_EQ(writers_at_answer, 0);
  EXPECT_EQ(request.Status(), "500 Internal Server Error");
  EXPECT_EQ(g_RegionsLock.Writers(), 0u);
  EXPECT_EQ(RunDel(DelQuery("4"))->Body(), ErrorAnswer("未能找到id！"));
}

}  // namespace

}  // namespace rfe
