// A save whose rename is done but whose directory could not be flushed: the
// change is answered as done, the log names the failure and the catalogue,
// the next get shows it, answered from the cache without reading the file.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "tests/regions/catalogue_fixture.h"

namespace rfe {
namespace {

constexpr char kUnflushed[] = "Regions.json已保存，但其目录未能写入磁盘，断电可能使其回到保存前：";

std::atomic<int> g_flushes{0};
std::atomic<int> g_catalogue_reads{0};

bool FailFlush(const char*) {
  g_flushes.fetch_add(1);
  return false;
}

void CountCatalogueReads(const char* path) {
  const char* end = path + std::strlen(path);
  constexpr char kName[] = "Regions.json";
  if (end - path >= 12 && std::strcmp(end - 12, kName) == 0) g_catalogue_reads.fetch_add(1);
}

// While alive, every directory flush of a save fails and reads of
// catalogues are counted.
class ScopedUnflushedSaves {
 public:
  ScopedUnflushedSaves() {
    g_flushes = 0;
    g_catalogue_reads = 0;
    platform::SetDirectoryFlushHookForTesting(FailFlush);
    platform::SetFileAccessHookForTesting(CountCatalogueReads);
  }
  ~ScopedUnflushedSaves() {
    platform::SetDirectoryFlushHookForTesting(nullptr);
    platform::SetFileAccessHookForTesting(nullptr);
  }
  ScopedUnflushedSaves(const ScopedUnflushedSaves&) = delete;
  ScopedUnflushedSaves& operator=(const ScopedUnflushedSaves&) = delete;
};

using UnflushedSaveTest = CatalogueFixture;

int Count(const std::vector<std::string>& lines, const std::string& line) {
  int n = 0;
  for (const std::string& l : lines) n += l == line;
  return n;
}

TEST_F(UnflushedSaveTest, IsAnsweredAsDoneLoggedAndCached) {
  ScopedUnflushedSaves unflushed;
  const std::string logged = kUnflushed + LoggedCataloguePath();

  // The first add creates the catalogue, then saves its change: two saves.
  auto first = RunAdd(AddBody(0, {{"name", "A"}, {"dir", 0}}));
  EXPECT_EQ(first->Body(), NodeAnswer(1, "A"));
  EXPECT_EQ(g_flushes.load(), 2);
  EXPECT_EQ(Count(LoggedMessages(), logged), 2);

  auto second = RunAdd(AddBody(0, {{"name", "B"}, {"dir", 0}}));
  EXPECT_EQ(second->Body(), NodeAnswer(2, "B"));
  EXPECT_EQ(Count(LoggedMessages(), logged), 3);
  const std::string saved =
      R"({"regions":[{"name":"A","dir":0,"id":1,"files":[]},{"name":"B","dir":0,"id":2,"files":[]}],"nextId":3})";
  EXPECT_EQ(CatalogueBytes(), saved);
  EXPECT_EQ(ProjectEntries(), std::vector<std::string>{"Regions.json"}) << "no temporary file stays";

  // The cache holds the version saved: the get reads no file.
  const int reads = g_catalogue_reads.load();
  auto get = RunGet();
  EXPECT_EQ(get->Body(), saved);
  EXPECT_EQ(g_catalogue_reads.load(), reads);
}

TEST_F(UnflushedSaveTest, AFlushThatWorksLogsNothing) {
  RunAdd(AddBody(0, {{"name", "A"}, {"dir", 0}}));
  for (const std::string& line : LoggedMessages()) EXPECT_EQ(line.find(kUnflushed), std::string::npos) << line;
}

}  // namespace
}  // namespace rfe
