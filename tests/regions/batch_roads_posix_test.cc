// Every road out of a batch leaves the cache answering what a fresh server
// would: after a change that commits, refuses, throws, fails its save or
// times out, on catalogues whose answer text is the file's bytes and on
// those whose is not (a byte-order mark, a trailing newline, bytes after a
// NUL, a legacy code page), below and above the size sent from a file, a
// get answers byte for byte what it answers once the cache is emptied.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/lock_holders.h"
#include "platform/file_io.h"
#include "platform/orvelfc/string_utils.h"
#include "regions/catalogue_store.h"
#include "regions/regions_lock.h"
#include "tests/regions/catalogue_fixture.h"
#include "tests/support/plugin_entry.h"

namespace rfe {
namespace {

// A catalogue as the plug-in writes it, of at least |bytes| bytes, with
// region ids 1 and up.
std::string PlainCatalogue(std::size_t bytes) {
  Json document = Json::object();
  document["regions"] = Json::array();
  int id = 1;
  for (std::size_t size = 0; size < bytes || id <= 2; ++id) {
    const Json node = {{"name", "\xE5\x8C\x97 region " + std::to_string(id)}, {"dir", 0}, {"id", id},
                       {"files", Json::array({"Data/tile_" + std::to_string(id) + ".osgb"})}};
    size += node.dump().size() + 1;
    document["regions"].push_back(node);
  }
  document["nextId"] = id;
  return document.dump();
}

struct CatalogueKind {
  std::string what;
  std::string bytes;
};

std::vector<CatalogueKind> CatalogueKinds() {
  std::vector<CatalogueKind> kinds;
  for (const std::size_t size : {std::size_t{4} << 10, std::size_t{70} << 10}) {
    const std::string plain = PlainCatalogue(size);
    const std::string tag = size < kFileAnswerMinBytes ? ", small" : ", large";
    kinds.push_back({"plain" + tag, plain});
    kinds.push_back({"byte-order mark" + tag, "\xEF\xBB\xBF" + plain});
    kinds.push_back({"trailing newline" + tag, plain + "\n"});
    kinds.push_back({"bytes after a NUL" + tag, plain + std::string(1, '\0') + std::string(size, 'x')});
    kinds.push_back({"legacy code page" + tag, OVStringUtils::Utf8ToAnsi(plain)});
  }
  return kinds;
}

// The file access hook throws at the next save while armed.
std::atomic<bool> g_throw_at_save{false};
void ThrowAtSave(const char* path) {
  const std::string text(path);
  if (text.size() >= 12 && text.compare(text.size() - 12, 12, "Regions.json") == 0 && g_throw_at_save.exchange(false)) {
    throw std::runtime_error("injected save fault");
  }
}

enum class Road { kCommitted, kRefused, kThrown, kSaveFailed, kTimedOut };

struct RoadCase {
  const char* what;
  Road road;
};

const RoadCase kRoads[] = {
    {"committed", Road::kCommitted}, {"refused", Road::kRefused},       {"thrown", Road::kThrown},
    {"save failed", Road::kSaveFailed}, {"timed out", Road::kTimedOut},
};

class BatchRoadsTest : public CatalogueFixture {
 protected:
  BatchRoadsTest() { platform::SetFileAccessHookForTesting(ThrowAtSave); }
  ~BatchRoadsTest() override {
    platform::SetFileAccessHookForTesting(nullptr);
    g_throw_at_save = false;
  }

  static std::string Project(std::size_t kind) { return "K" + std::to_string(kind); }

  // Makes the catalogue's times an hour old, so that its version is kept.
  void Age(const std::string& project) const {
    std::filesystem::last_write_time(PathFromUtf8(CataloguePath(project)),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }

  static std::string Get(const std::string& project) {
    TestRequest request(kGetPath, "prjCode=" + project + "&depot=" + std::string(kDepot));
    request.transmit_files = true;
    EXPECT_TRUE(ovProcessRequest(request.block()));
    EXPECT_TRUE(request.Finished());
    return request.Body();
  }

  static void EmptyTheCache() {
    SharedCatalogueCache().SetBudget(0);
    SharedCatalogueCache().SetBudget(CatalogueCacheBudget());
  }

  // The change of |road| on |project|, whose catalogue holds regions 1 and 2.
  void RunRoad(Road road, const std::string& project) {
    switch (road) {
      case Road::kCommitted:
        EXPECT_EQ(RunMod(ModBody("1", {{"name", "renamed"}}, project))->Body(), NodeAnswer(1, "renamed"));
        return;
      case Road::kRefused:
        EXPECT_EQ(RunDel(DelQuery("99999", project))->Body(), ErrorAnswer("未能找到id！"));
        return;
      case Road::kThrown:
        g_throw_at_save = true;
        EXPECT_EQ(RunDel(DelQuery("2", project))->Status(), "500 Internal Server Error");
        return;
      case Road::kSaveFailed: {
        ScopedSaveFailure failing;
        EXPECT_EQ(RunDel(DelQuery("2", project))->Body(), ErrorAnswer("删除区域时写入数据库失败！"));
        return;
      }
      case Road::kTimedOut:
        return;  // all at once, in RunTimedOut
    }
  }

  // The change of each project while the test holds its catalogue's lock;
  // the requests wait out their budgets together.
  void RunTimedOut(std::size_t projects) {
    std::vector<CRegionsLocks::Handle> slots;
    std::vector<std::unique_ptr<WriteLockHolder<CRegionsLock>>> holds;
    for (std::size_t kind = 0; kind < projects; ++kind) {
      slots.push_back(g_RegionsLock.For(CataloguePath(Project(kind)).c_str()));
      holds.push_back(std::make_unique<WriteLockHolder<CRegionsLock>>(slots.back()->lock));
      ASSERT_TRUE(holds.back()->Take(10));
    }
    std::vector<std::string> answers(projects);
    std::vector<std::thread> threads;
    for (std::size_t kind = 0; kind < projects; ++kind) {
      threads.emplace_back(
          [&, kind] { answers[kind] = Exchange(kDelPath, DelQuery("2", Project(kind)), std::nullopt)->Body(); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& answer : answers) EXPECT_EQ(answer, ErrorAnswer("打开数据挂接数据库超时！"));
  }
};

TEST_F(BatchRoadsTest, AfterEveryRoadOutOfABatchGetAnswersWhatAFreshServerWould) {
  if (!ScopedSaveFailure::Supported()) GTEST_SKIP() << "saves cannot be made to fail here";
  const std::vector<CatalogueKind> kinds = CatalogueKinds();
  for (const RoadCase& road : kRoads) {
    SCOPED_TRACE(road.what);
    // Each catalogue read once and kept, as a get leaves it.
    EmptyTheCache();
    std::vector<std::string> before(kinds.size());
    for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
      dir_.MakeDir(Project(kind));
      WriteCatalogue(kinds[kind].bytes, Project(kind));
      Age(Project(kind));
      before[kind] = Get(Project(kind));
      ASSERT_TRUE(Json::accept(before[kind])) << kinds[kind].what;
    }
    if (road.road == Road::kTimedOut) {
      RunTimedOut(kinds.size());
    } else {
      for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
        SCOPED_TRACE(kinds[kind].what);
        RunRoad(road.road, Project(kind));
      }
    }
    std::vector<std::string> cached(kinds.size());
    for (std::size_t kind = 0; kind < kinds.size(); ++kind) cached[kind] = Get(Project(kind));
    EmptyTheCache();
    for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
      SCOPED_TRACE(kinds[kind].what);
      const std::string fresh = Get(Project(kind));
      EXPECT_TRUE(cached[kind] == fresh) << cached[kind].size() << " bytes answered, " << fresh.size() << " fresh";
      if (road.road != Road::kCommitted) {
        EXPECT_TRUE(fresh == before[kind]) << "the file changed";
      }
      EXPECT_TRUE(Json::accept(fresh));
    }
  }
}

}  // namespace
}  // namespace rfe
