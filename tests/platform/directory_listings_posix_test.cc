// The listings of directories behind the case-insensitive match: a
// directory is read once per version and read again once it changes, one
// changed a moment ago is read at every lookup, the listings kept are
// bounded, and a path's match reads nothing more once its directory has
// settled.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/directory_listings.h"
#include "platform/path_case.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using std::chrono::system_clock;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// The later of |path|'s modification and change times.
std::int64_t ChangedNs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  const std::int64_t m = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const std::int64_t c = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return m > c ? m : c;
}

// Waits until the clock is |margin_ms| past |path|'s last change, so that a
// change made after this return gives the directory a later time (file
// system clocks tick coarsely).  False when that does not come in time.
bool WaitPastLastChange(const std::string& path, int margin_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (NowNs() < ChangedNs(path) + std::int64_t{margin_ms} * 1000000) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// |found| of a lookup, or "" for none.
std::string Variant(DirectoryListings& listings, const std::string& dir, const std::string& name) {
  std::string found;
  return listings.FindCaseVariant(dir, name, found) ? found : "";
}

TEST(DirectoryListings, ReadsEachVersionOnceAndAgainWhenItChanges) {
  TempDir temp;
  const std::string dir = temp.MakeDir("d");
  for (const char* name : {"Alpha", "beta", "Gamma", "gamma", "Ünïcode"}) temp.WriteFile(std::string("d/") + name, "");
  ASSERT_TRUE(WaitPastLastChange(dir, 20));
  DirectoryListings listings(0);  // every directory counts as settled at once

  const struct {
    const char* name;
    const char* found;
  } lookups[] = {
      {"alpha", "Alpha"}, {"ALPHA", "Alpha"}, {"BETA", "beta"},
      {"GAMMA", ""},                  // two entries are that name but for case
      {"delta", ""},      {"Alph", ""}, {"alphas", ""},
      {"ÜNïCODE", "Ünïcode"},
      {"üNïCODE", ""},                // ASCII case only: "ü" is not "Ü"
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& l : lookups) EXPECT_EQ(Variant(listings, dir, l.name), l.found) << l.name;
  }
  EXPECT_EQ(listings.Reads(), 1u);

  // Each change of the entries is a new version of the directory.
  temp.WriteFile("d/Delta", "");
  EXPECT_EQ(Variant(listings, dir, "DELTA"), "Delta");
  EXPECT_EQ(listings.Reads(), 2u);
  ASSERT_TRUE(WaitPastLastChange(dir, 20));
  ASSERT_EQ(std::remove((dir + "/Alpha").c_str()), 0);
  EXPECT_EQ(Variant(listings, dir, "alpha"), "");
  EXPECT_EQ(Variant(listings, dir, "delta"), "Delta");
  EXPECT_EQ(listings.Reads(), 3u);

  EXPECT_EQ(Variant(listings, dir + "/none", "x"), "");
  EXPECT_EQ(Variant(listings, dir + "/beta", "x"), "") << "a file is no directory";
}

TEST(DirectoryListings, ADirectoryChangedAMomentAgoIsReadAtEveryLookup) {
  TempDir temp;
  const std::string dir = temp.MakeDir("fresh");
  temp.WriteFile("fresh/Entry", "");
  DirectoryListings listings;  // two seconds
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Variant(listings, dir, "entry"), "Entry");
  EXPECT_EQ(listings.Reads(), 3u);
}

TEST(DirectoryListings, KeepsAtMostItsNumberOfListings) {
  TempDir temp;
  constexpr std::size_t kDirs = DirectoryListings::kListingsKept + 1;
  std::vector<std::string> dirs;
  for (std::size_t i = 0; i < kDirs; ++i) {
    dirs.push_back(temp.MakeDir("d" + std::to_string(i)));
    temp.WriteFile("d" + std::to_string(i) + "/Name", "");
  }
  DirectoryListings listings(0);
  for (const std::string& dir : dirs) ASSERT_EQ(Variant(listings, dir, "name"), "Name");
  EXPECT_EQ(listings.Reads(), kDirs);
  // The first one went to make room; the others are kept.
  for (std::size_t i = 1; i < kDirs; ++i) ASSERT_EQ(Variant(listings, dirs[i], "NAME"), "Name");
  EXPECT_EQ(listings.Reads(), kDirs);
  EXPECT_EQ(Variant(listings, dirs[0], "NAME"), "Name");
  EXPECT_EQ(listings.Reads(), kDirs + 1);
}

// Lookups from many threads while entries come: what was there before they
// began is always found, whatever listing each lookup uses.
TEST(DirectoryListings, LookupsFromManyThreadsWhileEntriesCome) {
  TempDir temp;
  std::vector<std::string> dirs;
  for (int d = 0; d < 3; ++d) {
    dirs.push_back(temp.MakeDir("d" + std::to_string(d)));
    temp.WriteFile("d" + std::to_string(d) + "/Old", "");
  }
  DirectoryListings listings(0);
  std::atomic<bool> stop{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; !stop.load() || i < 200; ++i) {
        if (Variant(listings, dirs[static_cast<size_t>(i + t) % dirs.size()], "OLD") != "Old") misses.fetch_add(1);
      }
    });
  }
  for (int n = 0; n < 100; ++n) temp.WriteFile("d" + std::to_string(n % 3) + "/New" + std::to_string(n), "");
  stop.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(misses.load(), 0);
}

// A depot that has settled: names that are not there, in whatever case,
// cost no read of it after the first.
TEST(DirectoryListings, MissesOnASettledDepotReadItOnce) {
  TempDir temp;
  const std::string depot = temp.MakeDir("depot");
  temp.WriteFile("depot/Known/Regions.json", "{}");
  ASSERT_TRUE(WaitPastLastChange(depot, static_cast<int>(DirectoryListings::kUnsettledSeconds * 1000 + 100)));
  DirectoryListings& listings = SharedDirectoryListings();
  const std::uint64_t before = listings.Reads();
  for (int i = 0; i < 20; ++i) {
    const std::string missing = depot + "/Unknown" + std::to_string(i % 3) + "/Regions.json";
    EXPECT_EQ(MatchPathCase(missing), missing);
    struct stat st;
    EXPECT_FALSE(StatMatchingCase(missing, st));
    EXPECT_TRUE(StatMatchingCase(depot + "/KNOWN/regions.JSON", st));
  }
  // The depot once, and "Known" once for the catalogue's name.
  EXPECT_EQ(listings.Reads() - before, 2u);
}

// The match as the file functions see it, a path's names found going up
// from the end and matched going down.
TEST(MatchPathCase, KeepsWhatExistsAndMatchesWhatDoesNot) {
  TempDir temp;
  const std::string root = temp.path();
  temp.WriteFile("Pub/Centre/KWQZPData/List.json", "list");
  temp.WriteFile("Pub/file", "");
  temp.WriteFile("Two/x", "");
  temp.WriteFile("two/x", "");
  ASSERT_EQ(::symlink((root + "/nowhere").c_str(), (root + "/Pub/dangling").c_str()), 0);
  const struct {
    std::string given;
    std::string matched;
  } cases[] = {
      {root + "/Pub/Centre/KWQZPData/List.json", root + "/Pub/Centre/KWQZPData/List.json"},
      {root + "/pub/centre/kwqzpdata/list.json", root + "/Pub/Centre/KWQZPData/List.json"},
      {root + "/Pub/Centre/kwqzpdata/LIST.JSON", root + "/Pub/Centre/KWQZPData/List.json"},
      {root + "/pub/centre/", root + "/Pub/Centre/"},
      {root + "//pub//centre", root + "/Pub/Centre"},
      {root + "/pub/centre/new.json", root + "/Pub/Centre/new.json"},      // a file about to be made
      {root + "/pub/none/kwqzpdata", root + "/Pub/none/kwqzpdata"},        // the rest as given
      {root + "/pub/x/../centre", root + "/Pub/x/../centre"},             // ".." under a missing name
      {root + "/pub/centre/../centre/kwqzpdata", root + "/Pub/Centre/../Centre/KWQZPData"},
      {root + "/pub/file/x", root + "/Pub/file/x"},                        // a file on the way: the rest as given
      {root + "/TWO/x", root + "/TWO/x"},                                  // two entries match
      {root + "/two/x", root + "/two/x"},                                  // the exact one
      {root + "/Pub/dangling", root + "/Pub/dangling"},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchPathCase(c.given), c.matched) << c.given;

  struct stat st;
  EXPECT_TRUE(StatMatchingCase(root + "/pub/CENTRE/kwqzpdata/list.json", st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_FALSE(StatMatchingCase(root + "/Pub/dangling", st));
  EXPECT_FALSE(StatMatchingCase(root + "/pub/DANGLING", st));
  EXPECT_FALSE(StatMatchingCase(root + "/pub/file/x", st));
  EXPECT_FALSE(StatMatchingCase("", st));
}

}  // namespace
}  // namespace platform
