// The catalogue engine on real files: batches of changes that fail, throw
// and save alone or together as they must, one catalogue's hold delaying
// only itself, and the cache answering what the file holds.
#include "regions/catalogue_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/entity_tag.h"
#include "platform/file_io.h"
#include "tests/regions/catalogue_fixture.h"
#include "tests/support/temp_dir.h"

namespace rfe {
namespace {

using namespace std::chrono_literals;

constexpr CommitStatus kCommitted = CommitStatus::kCommitted, kRefused = CommitStatus::kRefused,
                       kThrew = CommitStatus::kThrew;

// A door that a change waits at until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> hold(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(hold, [this] { return open_; });
  }
  void WaitUntilReached() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return reached_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false, reached_ = false;
};

// Counts the file layer's reads and saves.
std::atomic<int> g_file_accesses{0};
// The catalogue's own file accesses; its history's are not counted.
void CountAccess(const char* path) {
  if (std::string_view(path).find("Regions.history") == std::string_view::npos) ++g_file_accesses;
}

class CatalogueStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() + "/Regions.json";
    platform::SetFileAccessHookForTesting(&CountAccess);
  }
  void TearDown() override { platform::SetFileAccessHookForTesting(nullptr); }

  void WriteCatalogue(const std::string& text) { dir_.WriteFile("Regions.json", text); }
  OVJson FileDocument() const { return OVJson::parse(ReadFileBytes(path_)); }
  std::string Read() {
    std::shared_ptr<const std::string> text;
    EXPECT_EQ(ReadCatalogueText(path_.c_str(), text), CatalogueRead::kRead);
    return text ? *text : std::string();
  }
  // Makes the catalogue file's times |seconds| old, as an untouched file's are.
  void Age(const std::string& path, int seconds) {
    std::filesystem::last_write_time(PathFromUtf8(path), std::filesystem::file_time_type::clock::now() -
                                                             std::chrono::seconds(seconds));
  }
  // |once|[i]: change i is submitted as one that cannot be applied again;
  // |preconditions|[i], when there and not null, is its precondition.
  std::vector<CommitResult> RunBehindHeldChange(const std::vector<const DocumentChange*>& queued,
                                                const std::vector<bool>& once = {},
                                                const std::vector<const Precondition*>& preconditions = {});
  // Waits until |count| changes wait or run on the catalogue.
  void WaitForChanges(std::size_t count) {
    while (WaitingChanges(path_.c_str()) < count) std::this_thread::sleep_for(1ms);
  }

  TempDir dir_;
  std::string path_;
};

// A change that appends the next id to "regions", as add does.
DocumentChange Append(int* given = nullptr) {
  return [given](CMyJsonObj& catalogue) {
    OVJson& root = catalogue.Node();
    if (!root.contains("regions") || !root["regions"].is_array() || !root.contains("nextId")) return false;
    const int id = root["nextId"].get<int>();
    root["regions"].push_back(OVJson{{"id", id}});
    root["nextId"] = id + 1;
    if (given != nullptr) *given = id;
    return true;
  };
}

// Append, once |gate| is opened: holds its batch, and the catalogue's locks, till then.
DocumentChange HeldAppend(Gate& gate) {
  return [&gate](CMyJsonObj& catalogue) {
    gate.Pass();
    return Append()(catalogue);
  };
}

// A change that refuses, leaving the document as it is.
bool Refuse(CMyJsonObj&) { return false; }

std::vector<int> Ids(const OVJson& catalogue) {
  std::vector<int> ids;
  for (const auto& region : catalogue["regions"]) ids.push_back(region["id"].get<int>());
  return ids;
}

TEST_F(CatalogueStoreTest, ConcurrentChangesGetEveryIdOnceInTheOrderTheyWereGiven) {
  WriteCatalogue(R"({"regions":[],"nextId":1})");
  constexpr int kThreads = 16, kEach = 20;
  std::vector<std::vector<int>> given(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        int id = 0;
        const DocumentChange change = Append(&id);
        const CommitResult result = CommitCatalogueChange(path_.c_str(), change);
        ASSERT_EQ(result.status, CommitStatus::kCommitted);
        given[t].push_back(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const OVJson file = FileDocument();
  std::vector<int> expected(kThreads * kEach);
  for (int i = 0; i < kThreads * kEach; ++i) expected[i] = i + 1;
  EXPECT_EQ(Ids(file), expected) << "every id once, stored in the order given";
  EXPECT_EQ(file["nextId"], kThreads * kEach + 1);
  for (const auto& ids : given) {
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]);
  }
  EXPECT_EQ(Read(), file.dump());
}

// Runs |queued| as one batch behind a held change (an Append), each joining
// the queue after the one before; gives their results, the held one's first.
std::vector<CommitResult> CatalogueStoreTest::RunBehindHeldChange(
    const std::vector<const DocumentChange*>& queued, const std::vector<bool>& once,
    const std::vector<const Precondition*>& preconditions) {
  Gate gate;
  const DocumentChange held = HeldAppend(gate);
  std::vector<CommitResult> results(queued.size() + 1);
  std::thread leader([&] { results[0] = CommitCatalogueChange(path_.c_str(), held); });
  gate.WaitUntilReached();
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < queued.size(); ++i) {
    const bool reapplicable = i >= once.size() || !once[i];
    const Precondition* precondition = i < preconditions.size() ? preconditions[i] : nullptr;
    threads.emplace_back([&, i, reapplicable, precondition] {
      results[i + 1] = CommitCatalogueChange(path_.c_str(), *queued[i], reapplicable, precondition);
    });
    WaitForChanges(i + 2);
  }
  gate.Open();
  leader.join();
  for (auto& thread : threads) thread.join();
  return results;
}

// A change that appends and then throws, half way through its work.
bool AppendAndThrow(CMyJsonObj& catalogue) {
  Append()(catalogue);
  catalogue.Node()["half"] = true;
  throw std::runtime_error("half way");
}

// A batch of four behind a held change: one refuses, one throws after
// changing half of the document, first in its batch or after a change that
// holds; each fails alone, and the others are saved once each.
TEST_F(CatalogueStoreTest, InABatchAChangeThatRefusesOrThrowsFailsAloneAndLeavesNoTrace) {
  for (const bool throw_first : {false, true}) {
    SCOPED_TRACE(throw_first ? "the throw first in its batch" : "the throw after a change");
    WriteCatalogue(R"({"regions":[],"nextId":1})");
    std::atomic<int> append_runs{0};
    const DocumentChange appends = [&](CMyJsonObj& catalogue) {
      ++append_runs;
      return Append()(catalogue);
    };
    const DocumentChange throws = AppendAndThrow, refuses = Refuse;
    const std::vector<const DocumentChange*> queued =
        throw_first ? std::vector<const DocumentChange*>{&throws, &appends, &refuses, &appends}
                    : std::vector<const DocumentChange*>{&appends, &throws, &refuses, &appends};
    const std::size_t thrower = throw_first ? 1 : 2, refuser = 3;

    const std::vector<CommitResult> results = RunBehindHeldChange(queued);
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (i == thrower || i == refuser) continue;
      EXPECT_EQ(results[i].status, CommitStatus::kCommitted) << "change " << i;
    }
    ASSERT_EQ(results[thrower].status, CommitStatus::kThrew);
    EXPECT_THROW(std::rethrow_exception(results[thrower].exception), std::runtime_error);
    EXPECT_EQ(results[refuser].status, CommitStatus::kRefused);
    // A change that held before the throw is applied once more, to the
    // document built again; none is applied twice to one document.
    EXPECT_EQ(append_runs, throw_first ? 2 : 3);
    const OVJson file = FileDocument();
    EXPECT_EQ(Ids(file), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(file.contains("half"));
    EXPECT_EQ(Read(), file.dump());
  }
}

// A change that cannot be applied again (add of a large region, which
// moves it) holds when a later change of its batch throws: the throw fails
// alone, and every other change gets the outcome it would have had without
// it, each applied once to the document that is saved.
TEST_F(CatalogueStoreTest, AChangeThatAppliesOnlyOnceHoldsWhenALaterChangeOfItsBatchThrows) {
  std::atomic<int> once_runs{0};
  const DocumentChange once = [&](CMyJsonObj& catalogue) {
    ++once_runs;
    return Append()(catalogue);
  };
  const DocumentChange appends = Append(), throws = AppendAndThrow, refuses = Refuse;
  struct Case {
    const char* what;
    std::vector<const DocumentChange*> queued;
    std::vector<bool> once;
    std::vector<CommitStatus> results;  // of the queued changes
    int once_runs;
  } cases[] = {
      {"once, throw, append", {&once, &throws, &appends}, {true}, {kCommitted, kThrew, kCommitted}, 1},
      {"append, once, append, throw", {&appends, &once, &appends, &throws}, {false, true},
       {kCommitted, kCommitted, kCommitted, kThrew}, 1},
      {"once, once, throw, refuse, throw, append", {&once, &once, &throws, &refuses, &throws, &appends},
       {true, true}, {kCommitted, kCommitted, kThrew, kRefused, kThrew, kCommitted}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteCatalogue(R"({"regions":[],"nextId":1})");
    once_runs = 0;
    const std::vector<CommitResult> results = RunBehindHeldChange(c.queued, c.once);
    EXPECT_EQ(results[0].status, kCommitted);
    int committed = 1;
    for (std::size_t i = 0; i < c.results.size(); ++i) {
      EXPECT_EQ(results[i + 1].status, c.results[i]) << "change " << i;
      committed += c.results[i] == kCommitted;
      if (c.results[i] == kThrew) {
        EXPECT_THROW(std::rethrow_exception(results[i + 1].exception), std::runtime_error);
      }
    }
    EXPECT_EQ(once_runs, c.once_runs) << "a change that applies once was applied again";
    const OVJson file = FileDocument();
    std::vector<int> ids(static_cast<std::size_t>(committed));
    for (int i = 0; i < committed; ++i) ids[static_cast<std::size_t>(i)] = i + 1;
    EXPECT_EQ(Ids(file), ids);
    EXPECT_FALSE(file.contains("half"));
    EXPECT_EQ(Read(), file.dump());
  }
}

// Preconditions in one batch: each is checked against the version the batch
// started from, which a change names only while no change before it in the
// batch was applied.  A change answers the saved tag only when it was the
// batch's one applied change; a refused one gets the tag the batch left.
TEST_F(CatalogueStoreTest, InABatchAPreconditionNamesTheVersionBeforeAnyChangeOfIt) {
  WriteCatalogue(R"({"regions":[],"nextId":1})");
  // The held change's batch saves {"regions":[{"id":1}],"nextId":2}; the
  // queued batch starts from that.
  const std::string started = R"({"regions":[{"id":1}],"nextId":2})";
  const std::string started_tag = EntityTagOf(started);
  std::vector<BatchVersion> seen;
  std::mutex seen_mutex;
  const Precondition names_start = [&](const BatchVersion& version) {
    std::lock_guard<std::mutex> hold(seen_mutex);
    seen.push_back(version);
    return version.exists && version.tag != nullptr && *version.tag == started_tag && !version.changed;
  };
  const Precondition never = [](const BatchVersion&) { return false; };
  const DocumentChange appends = Append();

  // Refused, applied, refused (an earlier change was applied), applied
  // without a precondition.
  const std::vector<CommitResult> results =
      RunBehindHeldChange({&appends, &appends, &appends, &appends}, {}, {&never, &names_start, &names_start, nullptr});
  EXPECT_EQ(results[0].status, CommitStatus::kCommitted);
  EXPECT_EQ(results[0].tag, started_tag) << "the held change was its batch's only one";
  const std::string saved = ReadFileBytes(path_);
  EXPECT_EQ(saved, R"({"regions":[{"id":1},{"id":2},{"id":3}],"nextId":4})");
  const CommitStatus expected[] = {CommitStatus::kPreconditionFailed, CommitStatus::kCommitted,
                                   CommitStatus::kPreconditionFailed, CommitStatus::kCommitted};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i + 1].status, expected[i]);
    // Two changes were applied together: neither answers a tag.
    EXPECT_EQ(results[i + 1].tag, expected[i] == CommitStatus::kCommitted ? "" : EntityTagOf(saved));
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].changed);
  EXPECT_TRUE(seen[1].changed);

  // One change applied among refusals answers the saved tag.
  const std::vector<CommitResult> alone = RunBehindHeldChange({&appends, &appends}, {}, {&never, nullptr});
  const std::string after = ReadFileBytes(path_);
  EXPECT_EQ(alone[1].status, CommitStatus::kPreconditionFailed);
  EXPECT_EQ(alone[1].tag, EntityTagOf(after));
  EXPECT_EQ(alone[2].status, CommitStatus::kCommitted);
  EXPECT_EQ(alone[2].tag, EntityTagOf(after));
}

TEST_F(CatalogueStoreTest, WhenTheSaveFailsEveryChangeOfTheBatchFailsAndFileAndCacheStayAsTheyWere) {
  if (!ScopedSaveFailure::Supported()) GTEST_SKIP() << "saves cannot be made to fail here";
  const std::string before = R"({"regions":[{"id":1}],"nextId":2})";
  WriteCatalogue(before);
  Age(path_, 60);
  EXPECT_EQ(Read(), before);
  // One change first, so that the cache also holds the parsed document.
  ASSERT_EQ(CommitCatalogueChange(path_.c_str(), Append()).status, CommitStatus::kCommitted);
  const std::string saved = ReadFileBytes(path_);

  Gate gate;
  const DocumentChange held = HeldAppend(gate);
  const DocumentChange appends = Append();
  const DocumentChange refuses = Refuse;
  std::vector<CommitResult> results(4);
  std::vector<std::thread> threads;
  {
    threads.emplace_back([&] { results[0] = CommitCatalogueChange(path_.c_str(), held); });
    gate.WaitUntilReached();
    threads.emplace_back([&] { results[1] = CommitCatalogueChange(path_.c_str(), appends); });
    WaitForChanges(2);
    threads.emplace_back([&] { results[2] = CommitCatalogueChange(path_.c_str(), refuses); });
    WaitForChanges(3);
    threads.emplace_back([&] { results[3] = CommitCatalogueChange(path_.c_str(), appends); });
    WaitForChanges(4);
    ScopedSaveFailure failing;
    gate.Open();
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(results[0].status, CommitStatus::kSaveFailed);
  EXPECT_EQ(results[1].status, CommitStatus::kSaveFailed);
  EXPECT_EQ(results[2].status, CommitStatus::kRefused);
  EXPECT_EQ(results[3].status, CommitStatus::kSaveFailed);
  EXPECT_EQ(ReadFileBytes(path_), saved);
  EXPECT_EQ(Read(), saved);

  // The next change starts from the file, not from a failed batch's document.
  int id = 0;
  ASSERT_EQ(CommitCatalogueChange(path_.c_str(), Append(&id)).status, CommitStatus::kCommitted);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(Ids(FileDocument()), (std::vector<int>{1, 2, 3}));
}

// While a change of one project holds its catalogue, another project's
// reads and changes go on: they finish before the held one is let go.
TEST_F(CatalogueStoreTest, AHeldCatalogueDelaysNoOtherCatalogue) {
  WriteCatalogue(R"({"regions":[],"nextId":1})");
  const std::string other = dir_.MakeDir("other") + "/Regions.json";
  dir_.WriteFile("other/Regions.json", R"({"regions":[],"nextId":1})");
  Gate gate;
  const DocumentChange held = HeldAppend(gate);
  CommitResult held_result;
  std::thread holder([&] { held_result = CommitCatalogueChange(path_.c_str(), held); });
  gate.WaitUntilReached();

  for (int i = 0; i < 3; ++i) EXPECT_EQ(CommitCatalogueChange(other.c_str(), Append()).status, CommitStatus::kCommitted);
  std::shared_ptr<const std::string> text;
  EXPECT_EQ(ReadCatalogueText(other.c_str(), text), CatalogueRead::kRead);
  ASSERT_TRUE(text);
  EXPECT_EQ(Ids(OVJson::parse(*text)), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(CreateCatalogueIfMissing((dir_.MakeDir("third") + "/Regions.json").c_str(), "{}"), CatalogueCreate::kReady);

  gate.Open();
  holder.join();
  EXPECT_EQ(held_result.status, CommitStatus::kCommitted);
}

TEST_F(CatalogueStoreTest, AnOldVersionIsAnsweredFromTheCacheAndAnyEditBehindTheServersBackIsSeen) {
  const std::string first = R"({"regions":[],"nextId":1})";
  WriteCatalogue(first);
  Age(path_, 3600);
  EXPECT_EQ(Read(), first);
  const int after_first_read = g_file_accesses;
  EXPECT_EQ(Read(), first);
  EXPECT_EQ(g_file_accesses, after_first_read) << "a version read before is not read again";

  // Edited in place, same size, and its modification time put back: the
  // change time still tells the new version.
  const auto written = std::filesystem::last_write_time(PathFromUtf8(path_));
  const std::string edited = R"({"regions":[],"nextId":7})";
  ASSERT_EQ(edited.size(), first.size());
  {
    std::FILE* file = std::fopen(path_.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fwrite(edited.data(), 1, edited.size(), file);
    std::fclose(file);
  }
  std::filesystem::last_write_time(PathFromUtf8(path_), written);
  EXPECT_EQ(Read(), edited);

  // Replaced by another file, as another process saves.
  const std::string replaced = R"({"regions":[{"id":9}],"nextId":10})";
  dir_.WriteFile("new.json", replaced);
  std::filesystem::rename(PathFromUtf8(dir_.path() + "/new.json"), PathFromUtf8(path_));
  EXPECT_EQ(Read(), replaced);

  // A change starts from what the file holds now.
  int id = 0;
  ASSERT_EQ(CommitCatalogueChange(path_.c_str(), Append(&id)).status, CommitStatus::kCommitted);
  EXPECT_EQ(id, 10);
}

TEST_F(CatalogueStoreTest, AVersionChangedLessThanTwoSecondsBeforeItWasReadIsReadAgain) {
  const std::string text = R"({"regions":[],"nextId":1})";
  WriteCatalogue(text);
  EXPECT_EQ(Read(), text);
  const int after_first_read = g_file_accesses;
  EXPECT_EQ(Read(), text);
  EXPECT_GT(g_file_accesses, after_first_read);
}

TEST_F(CatalogueStoreTest, AfterItsOwnSaveTheEngineNeitherReadsNorParsesTheFileAgain) {
  WriteCatalogue(R"({"regions":[],"nextId":1})");
  ASSERT_EQ(CommitCatalogueChange(path_.c_str(), Append()).status, CommitStatus::kCommitted);
  const int after_save = g_file_accesses;
  ASSERT_EQ(CommitCatalogueChange(path_.c_str(), Append()).status, CommitStatus::kCommitted);
  EXPECT_EQ(g_file_accesses, after_save + 1) << "one save, no read";
  EXPECT_EQ(Read(), ReadFileBytes(path_));
  EXPECT_EQ(g_file_accesses, after_save + 1);
}

TEST_F(CatalogueStoreTest, CreationWritesOnlyWhereNothingIsAndAMissingOrBrokenFileFailsTheRead) {
  std::shared_ptr<const std::string> text;
  EXPECT_EQ(ReadCatalogueText(path_.c_str(), text), CatalogueRead::kFailed);
  EXPECT_EQ(CreateCatalogueIfMissing(path_.c_str(), R"({"regions":[],"nextId":1})"), CatalogueCreate::kReady);
  EXPECT_EQ(Read(), R"({"regions":[],"nextId":1})");
  EXPECT_EQ(CreateCatalogueIfMissing(path_.c_str(), "{}"), CatalogueCreate::kReady);
  EXPECT_EQ(ReadFileBytes(path_), R"({"regions":[],"nextId":1})");

  WriteCatalogue(R"({"regions":[)");
  EXPECT_EQ(ReadCatalogueText(path_.c_str(), text), CatalogueRead::kFailed);
  // A change on a file that holds no catalogue sees an empty document.
  EXPECT_EQ(CommitCatalogueChange(path_.c_str(), Append()).status, CommitStatus::kRefused);
  EXPECT_EQ(ReadFileBytes(path_), R"({"regions":[)");
}

#if !defined(_WIN32)
// On POSIX the directory's case is matched as Windows matches it: reads,
// changes and the lock file find the directory made as "Proj" when asked
// for "proj", and both spellings are one catalogue.
TEST_F(CatalogueStoreTest, APathThatDiffersInCaseNamesTheSameCatalogue) {
  dir_.WriteFile("Proj/Regions.json", R"({"regions":[],"nextId":1})");
  const std::string asked = dir_.path() + "/proj/Regions.json";
  const std::string made = dir_.path() + "/Proj/Regions.json";
  ASSERT_EQ(CommitCatalogueChange(asked.c_str(), Append()).status, CommitStatus::kCommitted);
  EXPECT_TRUE(PathExists(made + ".lock"));
  ASSERT_EQ(CommitCatalogueChange(made.c_str(), Append()).status, CommitStatus::kCommitted);
  std::shared_ptr<const std::string> text;
  ASSERT_EQ(ReadCatalogueText(asked.c_str(), text), CatalogueRead::kRead);
  EXPECT_EQ(Ids(OVJson::parse(*text)), (std::vector<int>{1, 2}));
  EXPECT_EQ(*text, ReadFileBytes(made));
}
#endif

// Readers that wait for one cold read of a catalogue share its text and
// its kept file, as a single reader gets them: none of them is answered
// from memory (a host would hold or spill a copy of the text for each).
std::atomic<int> g_started_readers{0};
std::atomic<bool> g_first_read_held{false};
constexpr int kSharingReaders = 8;
void HoldTheFirstRead(const char*) {
  if (g_first_read_held.exchange(true)) return;
  // Until every reader has asked, and a while for them to wait behind it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (g_started_readers < kSharingReaders && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(100ms);
}

TEST_F(CatalogueStoreTest, ReadersThatShareAColdReadGetItsKeptFileAsItsReaderDoes) {
  std::string catalogue = R"({"regions":[)";
  while (catalogue.size() < 2 * kFileAnswerMinBytes) catalogue += R"({"id":1,"name":"n","dir":0,"files":[]},)";
  catalogue.back() = ']';
  catalogue += R"(,"nextId":2})";
  WriteCatalogue(catalogue);
  Age(path_, 3600);
  g_started_readers = 0;
  g_first_read_held = false;
  platform::SetFileAccessHookForTesting(&HoldTheFirstRead);
  std::vector<std::shared_ptr<const platform::KeptFile>> files(kSharingReaders);
  std::vector<std::thread> readers;
  for (int i = 0; i < kSharingReaders; ++i) {
    readers.emplace_back([&, i] {
      std::shared_ptr<const std::string> text;
      ++g_started_readers;
      EXPECT_EQ(ReadCatalogueText(path_.c_str(), text, {}, &files[i]), CatalogueRead::kRead);
      EXPECT_EQ(text ? *text : "", catalogue);
    });
  }
  for (std::thread& reader : readers) reader.join();
  // The build that keeps no files gives none to any reader.
  if (std::count(files.begin(), files.end(), nullptr) == kSharingReaders) GTEST_SKIP() << "no kept files here";
  for (int i = 0; i < kSharingReaders; ++i) EXPECT_NE(files[i], nullptr) << i;
}

}  // namespace
}  // namespace rfe
