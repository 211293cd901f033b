// get of a catalogue that no cache holds yet, through the plug-in's entry
// point: readers that arrive together read the file once and share its
// text, a reader waiting for another's read still keeps its time budget,
// and the document is built only when a change needs it, from the text the
// get left, without reading the file again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "tests/regions/catalogue_fixture.h"
#include "tests/support/plugin_entry.h"

namespace rfe {
namespace {

using namespace std::chrono_literals;

// The file layer's accesses to catalogue files; the first one waits at the
// gate while the gate is shut.
struct CatalogueAccesses {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  bool gate_shut = false;
  bool first_waiting = false;
};
CatalogueAccesses g_accesses;

bool IsCatalogue(const char* path) {
  const std::size_t n = std::strlen(path);
  return n >= 12 && std::strcmp(path + n - 12, "Regions.json") == 0;
}

void NoteAccess(const char* path) {
  if (!IsCatalogue(path)) return;
  std::unique_lock<std::mutex> hold(g_accesses.mutex);
  if (++g_accesses.count > 1) return;
  g_accesses.first_waiting = true;
  g_accesses.changed.notify_all();
  g_accesses.changed.wait(hold, [] { return !g_accesses.gate_shut; });
  g_accesses.first_waiting = false;
}

class ColdGetTest : public CatalogueFixture {
 protected:
  ColdGetTest() {
    std::lock_guard<std::mutex> hold(g_accesses.mutex);
    g_accesses.count = 0;
    g_accesses.gate_shut = false;
    platform::SetFileAccessHookForTesting(&NoteAccess);
  }
  ~ColdGetTest() override {
    OpenGate();
    platform::SetFileAccessHookForTesting(nullptr);
  }

  static int Accesses() {
    std::lock_guard<std::mutex> hold(g_accesses.mutex);
    return g_accesses.count;
  }
  static void ShutGate() {
    std::lock_guard<std::mutex> hold(g_accesses.mutex);
    g_accesses.gate_shut = true;
  }
  static void OpenGate() {
    std::lock_guard<std::mutex> hold(g_accesses.mutex);
    g_accesses.gate_shut = false;
    g_accesses.changed.notify_all();
  }
  static void WaitUntilFirstAccessWaits() {
    std::unique_lock<std::mutex> hold(g_accesses.mutex);
    g_accesses.changed.wait(hold, [] { return g_accesses.first_waiting; });
  }
  // Makes the catalogue's times an hour old, as an untouched file's are.
  void Age() const {
    std::filesystem::last_write_time(PathFromUtf8(CataloguePath()),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
};

// The same whether the cache may keep the file's version (an old file) or
// not (one changed within the last two seconds, which every later get reads
// again): the gets that came while the first one read share its text.
TEST_F(ColdGetTest, EightGetsThatArriveTogetherReadTheFileOnceAndAnswerTheSameText) {
  for (const bool aged : {true, false}) {
    SCOPED_TRACE(aged ? "an old file" : "a file changed just now");
    const std::string catalogue = SampleCatalogueWithNode(0, -1, aged ? R"({"id":1,"old":1})" : R"({"id":1})");
    WriteCatalogue(catalogue);
    if (aged) Age();
    {
      std::lock_guard<std::mutex> hold(g_accesses.mutex);
      g_accesses.count = 0;
    }
    ShutGate();
    constexpr int kGets = 8;
    std::vector<std::unique_ptr<TestRequest>> answers(kGets);
    std::vector<std::thread> getters;
    std::atomic<int> started{0};
    for (int i = 0; i < kGets; ++i) {
      getters.emplace_back([&, i] {
        ++started;
        answers[i] = Exchange(kGetPath, "prjCode=P1&depot=D1", std::nullopt);
      });
    }
    // The first reader holds its read until the others are inside and had
    // time to reach the wait for it.
    WaitUntilFirstAccessWaits();
    while (started < kGets) std::this_thread::yield();
    std::this_thread::sleep_for(200ms);
    OpenGate();
    for (std::thread& getter : getters) getter.join();

    EXPECT_EQ(Accesses(), 1) << "one read of the file for all";
    for (const auto& answer : answers) EXPECT_EQ(answer->Body(), catalogue);
  }
}

TEST_F(ColdGetTest, AGetWaitingForAnotherGetsReadStillAnswersTheTimeOutWhenItsTimeRunsOut) {
  WriteCatalogue(std::string(kSampleCatalogue));
  Age();
  ShutGate();
  std::unique_ptr<TestRequest> first;
  std::thread reader([&] { first = Exchange(kGetPath, "prjCode=P1&depot=D1", std::nullopt); });
  WaitUntilFirstAccessWaits();
  const auto start = std::chrono::steady_clock::now();
  const auto waiting = Exchange(kGetPath, "prjCode=P1&depot=D1", std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - start;
  OpenGate();
  reader.join();

  EXPECT_EQ(waiting->Body(), ErrorAnswer("打开数据挂接数据库超时！"));
  EXPECT_TRUE(waiting->Finished());
  EXPECT_GE(waited, 4500ms);
  EXPECT_EQ(first->Body(), kSampleCatalogue) << "the reader that was held answers the file";
  EXPECT_EQ(RunGet()->Body(), kSampleCatalogue) << "nothing of the wait is left behind";
}

// A get keeps the text only; the change after it builds the document from
// that text (no second read of the file: the one access is its save), and
// the get after the change answers the change without reading the file.
TEST_F(ColdGetTest, AChangeAfterAGetStartsFromItsTextAndTheNextGetAnswersTheChange) {
  WriteCatalogue(std::string(kSampleCatalogue));
  Age();
  EXPECT_EQ(RunGet()->Body(), kSampleCatalogue);
  EXPECT_EQ(Accesses(), 1);

  EXPECT_EQ(RunAdd(AddBody(0, {{"name", "N"}, {"dir", 0}}))->Body(), NodeAnswer(11, "N"));
  EXPECT_EQ(Accesses(), 2) << "the add saved without reading the file again";
  const Json saved = Json::parse(CatalogueBytes());
  EXPECT_EQ(saved["nextId"], 12);
  EXPECT_EQ(saved["regions"].back()["name"], "N");

  EXPECT_EQ(RunGet()->Body(), CatalogueBytes());
  EXPECT_EQ(Accesses(), 2) << "the saved version is answered from the cache";
}

// A cached version is answered without reading the file; any edit behind
// the server's back is a new version, read again: one in place that keeps
// the size and puts the modification time back, and a replacement.
TEST_F(ColdGetTest, AGetAnswersTheCachedVersionAndSeesEveryEditBehindTheServersBack) {
  const std::string first = SampleCatalogueWithNode(0, -1, R"({"id":1,"v":"a"})");
  WriteCatalogue(first);
  Age();
  EXPECT_EQ(RunGet()->Body(), first);
  EXPECT_EQ(RunGet()->Body(), first);
  EXPECT_EQ(Accesses(), 1);

  const auto written = std::filesystem::last_write_time(PathFromUtf8(CataloguePath()));
  const std::string edited = SampleCatalogueWithNode(0, -1, R"({"id":1,"v":"b"})");
  ASSERT_EQ(edited.size(), first.size());
  {
    std::FILE* file = std::fopen(CataloguePath().c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fwrite(edited.data(), 1, edited.size(), file);
    std::fclose(file);
  }
  std::filesystem::last_write_time(PathFromUtf8(CataloguePath()), written);
  EXPECT_EQ(RunGet()->Body(), edited);
  EXPECT_EQ(Accesses(), 2);

  const std::string replaced = SampleCatalogueWithNode(0, -1, R"({"id":1,"v":"replaced"})");
  dir_.WriteFile("next.json", replaced);
  std::filesystem::rename(PathFromUtf8(dir_.path() + "/next.json"), PathFromUtf8(CataloguePath()));
  EXPECT_EQ(RunGet()->Body(), replaced);
  std::filesystem::remove(PathFromUtf8(CataloguePath()));
  EXPECT_EQ(RunGet()->Body(), R"({"regions":[],"nextId":1})");
}

}  // namespace
}  // namespace rfe
