// A catalogue's history through the real entry point: every change is
// recorded with who made it and what it touched, every recorded version
// reads back byte for byte, a version or one node of it is restored as a
// new change, a hand edit is recorded as "outside", and a batch whose save
// never happened is never shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/plugin_settings.h"
#include "tests/regions/catalogue_fixture.h"
#include "tests/support/temp_dir.h"

namespace rfe {
namespace {

constexpr char kHistoryPath[] = "/cmd.ovx/delivery/regions/history";
constexpr char kVersionPath[] = "/orvel.ovx/delivery/regions/version";
constexpr char kRestorePath[] = "/cmd.ovx/delivery/regions/restore";

std::string ProjectQuery() { return std::string("prjCode=") + kProject + "&depot=" + kDepot; }

// The catalogue's text and bare tag, as a get through a host that asks for tags answers them.
struct Version {
  std::string text;
  std::string tag;
};

std::string BareTagOf(const std::string& headers) {
  const std::size_t at = headers.find("ETag: \"");
  if (at == std::string::npos) return {};
  return headers.substr(at + 7, 32);
}

Version CurrentVersion() {
  const HostVariables none;
  auto get = Serve(kGetPath, ProjectQuery(), std::nullopt, &none);
  return Version{get->Body(), BareTagOf(get->Headers())};
}

Json History(const std::string& extra = "") {
  auto answer = Serve(kHistoryPath, ProjectQuery() + extra, std::nullopt);
  EXPECT_EQ(answer->Status(), "200 OK");
  return Json::parse(answer->Body());
}

std::unique_ptr<TestRequest> RunVersion(const std::string& tag) {
  return Serve(kVersionPath, ProjectQuery() + "&tag=" + tag, std::nullopt);
}

std::unique_ptr<TestRequest> RunRestore(const std::string& tag, std::optional<std::string> id = std::nullopt) {
  Json body = {{"prjCode", kProject}, {"depot", kDepot}, {"tag", tag}};
  if (id) body["id"] = *id;
  return Serve(kRestorePath, std::nullopt, body.dump());
}

Json Region(const std::string& name, int dir) { return Json{{"name", name}, {"dir", dir}}; }

// The log's lines: its bytes before the zeros it keeps past the last one.
std::string LogLines(const std::string& journal) {
  std::string bytes = ReadFileBytes(journal);
  bytes.resize(bytes.find_last_not_of('\0') + 1);
  return bytes;
}

bool Logged(const char* text) {
  for (const std::string& line : LoggedMessages()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class HistoryTest : public CatalogueFixture {
 protected:
  // A folder of three regions, one with files, renamed, then deleted by
  // mistake; |versions_| holds each version after the empty start.
  void MakeAndDeleteFolder() {
    versions_.push_back(Version{R"({"regions":[],"nextId":1})", ""});
    const auto step = [this](std::unique_ptr<TestRequest> answer) {
      ASSERT_EQ(answer->Status(), "200 OK");
      ASSERT_EQ(answer->Body().find("Error"), std::string::npos) << answer->Body();
      versions_.push_back(CurrentVersion());
    };
    step(RunAdd(AddBody(0, Region("Clock Tower", 1))));
    step(RunAdd(AddBody(1, Region("North", 0))));
    step(RunAdd(AddBody(1, Region("South", 0))));
    step(RunAdd(AddBody(1, Region("East", 0))));
    step(RunSetFiles(SetFilesBody("1-2", Json::array({"a.osgb", "b.osgb"}))));
    step(RunMod(ModBody("1", Json{{"name", "Tower"}})));
    step(RunAdd(AddBody(0, Region("Pier", 0))));
    step(RunDel(DelQuery("1")));
  }

  std::vector<Version> versions_;
};

struct Expected {
  const char* command;
  const char* id;
  const char* name;
  Json extra;  // members only this record has
};

// Newest first; every record names its node, its batch's tag and the one before.
TEST_F(HistoryTest, RecordsEveryChangeNewestFirstWithTheNodeItTouched) {
  MakeAndDeleteFolder();
  const std::vector<Expected> expected = {
      {"del", "1", "Tower", Json::object()},
      {"add", "2", "Pier", Json::object()},
      {"mod", "1", "Clock Tower", Json{{"newName", "Tower"}}},
      {"setfiles", "1-2", "South",
       Json{{"filesAdded", Json::array({"a.osgb", "b.osgb"})}, {"filesRemoved", Json::array()}}},
      {"add", "1-3", "East", Json::object()},
      {"add", "1-2", "South", Json::object()},
      {"add", "1-1", "North", Json::object()},
      {"add", "1", "Clock Tower", Json::object()},
  };
  const Json history = History();
  ASSERT_EQ(history["records"].size(), expected.size()) << history.dump();
  EXPECT_EQ(history["more"], false);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Json& record = history["records"][i];
    SCOPED_TRACE(record.dump());
    const std::size_t version = expected.size() - i;
    EXPECT_EQ(record["seq"], version);
    EXPECT_EQ(record["command"], expected[i].command);
    EXPECT_EQ(record["id"], expected[i].id);
    EXPECT_EQ(record["name"], expected[i].name);
    for (const auto& [key, value] : expected[i].extra.items()) EXPECT_EQ(record[key], value) << key;
    EXPECT_EQ(record.contains("newName"), expected[i].extra.contains("newName"));
    EXPECT_EQ(record["tag"], versions_[version].tag);
    if (version > 1) {
      EXPECT_EQ(record["before"], versions_[version - 1].tag);
    }
    EXPECT_EQ(record["user"], "");
    EXPECT_EQ(record["address"], "");
    EXPECT_FALSE(record.contains("unix") || record.contains("copy"));
    const std::string time = record["time"];
    EXPECT_EQ(time.size(), 20u);
    EXPECT_EQ(time.back(), 'Z');
  }
}

// Each version reads back as get answered it, under every form of its tag.
TEST_F(HistoryTest, EveryRecordedVersionReadsBackByteForByte) {
  MakeAndDeleteFolder();
  for (std::size_t i = 1; i < versions_.size(); ++i) {
    for (const std::string& form : {versions_[i].tag, "\"" + versions_[i].tag + "-gz\"", versions_[i].tag + "-br",
                                    versions_[i].tag + "-gz9", "\"" + versions_[i].tag + "-br9\""}) {
      auto read = RunVersion(form);
      EXPECT_EQ(read->Body(), versions_[i].text) << form;
    }
  }
  EXPECT_EQ(RunVersion(History()["records"][7]["before"])->Body(), versions_[0].text);
}

// The folder deleted by mistake comes back with its regions, ids and files,
// without undoing the later add, and no id is given twice afterwards.
TEST_F(HistoryTest, RestoresADeletedFolderWithItsRegionsIdsAndFiles) {
  MakeAndDeleteFolder();
  const std::string before_delete = versions_[versions_.size() - 2].tag;
  auto restore = RunRestore(before_delete, "1");
  ASSERT_EQ(restore->Status(), "200 OK");
  EXPECT_EQ(Json::parse(restore->Body()), (Json{{"restored", before_delete}, {"id", "1"}, {"name", "Tower"}}));

  const Json now = Json::parse(CatalogueBytes());
  const Json then = Json::parse(versions_[versions_.size() - 2].text);
  EXPECT_EQ(now, then) << "the folder is back where it was, the later add kept";
  auto add = RunAdd(AddBody(0, Region("Quay", 0)));
  EXPECT_EQ(add->Body(), NodeAnswer(3, "Quay"));
  auto sub = RunAdd(AddBody(1, Region("West", 0)));
  EXPECT_EQ(sub->Body(), NodeAnswer(4, "West"));

  const Json restored = History()["records"][2];
  EXPECT_EQ(restored["command"], "restore");
  EXPECT_EQ(restored["restoredTag"], before_delete);
  EXPECT_EQ(restored["id"], "1");
  EXPECT_EQ(restored["name"], "Tower");
}

// A region deleted from a folder comes back between the siblings it had.
TEST_F(HistoryTest, RestoresARegionOfAFolderAtItsPlace) {
  ASSERT_EQ(RunAdd(AddBody(0, Region("Clock Tower", 1)))->Status(), "200 OK");
  for (const char* name : {"North", "South", "East"}) ASSERT_EQ(RunAdd(AddBody(1, Region(name, 0)))->Status(), "200 OK");
  const Version before = CurrentVersion();
  ASSERT_EQ(RunDel(DelQuery("1-2"))->Body(), NodeAnswer(2, "South"));
  auto restore = RunRestore(before.tag, "1-2");
  EXPECT_EQ(Json::parse(restore->Body()), (Json{{"restored", before.tag}, {"id", "1-2"}, {"name", "South"}}));
  EXPECT_EQ(CatalogueBytes(), before.text);
  EXPECT_EQ(RunAdd(AddBody(1, Region("West", 0)))->Body(), NodeAnswer(4, "West"));
}

// A whole restore makes the regions the version's; the counters keep the larger value.
TEST_F(HistoryTest, RestoresAWholeVersionWithoutTakingCountersBack) {
  MakeAndDeleteFolder();
  auto restore = RunRestore(versions_[2].tag);
  ASSERT_EQ(restore->Status(), "200 OK");
  EXPECT_EQ(Json::parse(restore->Body()), (Json{{"restored", versions_[2].tag}}));
  Json expected = Json::parse(versions_[2].text);
  expected["nextId"] = 3;              // the current counter, past "Pier"
  expected["regions"][0]["nextId"] = 2;  // the version's own: the folder was deleted since
  EXPECT_EQ(Json::parse(CatalogueBytes()), expected);
  const Json record = History()["records"][0];
  EXPECT_EQ(record["command"], "restore");
  EXPECT_FALSE(record.contains("id"));
  EXPECT_EQ(RunVersion(record["tag"])->Body(), CatalogueBytes());
}

// A hand edit is met as a version of its own, with no user, and reads back.
TEST_F(HistoryTest, RecordsAHandEditAsAnOutsideVersion) {
  ASSERT_EQ(RunAdd(AddBody(0, Region("Pier", 0)))->Status(), "200 OK");
  const std::string edited = "{\n  \"regions\": [],\n  \"nextId\": 9\n}\n";
  WriteCatalogue(edited);
  const Json records = History()["records"];
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["command"], "outside");
  EXPECT_EQ(records[0]["user"], "");
  EXPECT_FALSE(records[0].contains("id"));
  EXPECT_EQ(records[0]["before"], records[1]["tag"]);
  EXPECT_EQ(RunVersion(records[0]["tag"])->Body(), edited);
  // The next change is made on it and recorded after it.
  ASSERT_EQ(RunAdd(AddBody(0, Region("Quay", 0)))->Body(), NodeAnswer(9, "Quay"));
  const Json after = History()["records"];
  EXPECT_EQ(after[0]["seq"], 3);
  EXPECT_EQ(after[0]["before"], records[0]["tag"]);
}

// Who made a change is what the host says in its server variables, never a header.
TEST_F(HistoryTest, NamesTheUserAndAddressTheHostGives) {
  const HostVariables host = {
      {"REMOTE_USER", "survey-editor"}, {"REMOTE_ADDR", "192.0.2.7"}, {"HTTP_X_REMOTE_USER", "forged"}};
  ASSERT_EQ(Serve(kAddPath, std::nullopt, AddBody(0, Region("Pier", 0)).dump(), &host)->Status(), "200 OK");
  const HostVariables forged = {{"HTTP_X_REMOTE_USER", "forged"}, {"HTTP_X_FORWARDED_FOR", "203.0.113.1"}};
  ASSERT_EQ(Serve(kAddPath, std::nullopt, AddBody(0, Region("Quay", 0)).dump(), &forged)->Status(), "200 OK");
  const Json records = History()["records"];
  EXPECT_EQ(records[1]["user"], "survey-editor");
  EXPECT_EQ(records[1]["address"], "192.0.2.7");
  EXPECT_EQ(records[0]["user"], "");
  EXPECT_EQ(records[0]["address"], "");
}

TEST_F(HistoryTest, PagesWithLimitAndBefore) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(RunAdd(AddBody(0, Region("R", 0)))->Status(), "200 OK");
  struct Page {
    std::string query;
    std::vector<int> seqs;
    bool more;
  };
  const Page pages[] = {
      {"&limit=2", {5, 4}, true},
      {"&limit=2&before=4", {3, 2}, true},
      {"&before=2", {1}, false},
      {"&limit=5000", {5, 4, 3, 2, 1}, false},
  };
  for (const Page& page : pages) {
    const Json history = History(page.query);
    std::vector<int> seqs;
    for (const Json& record : history["records"]) seqs.push_back(record["seq"]);
    EXPECT_EQ(seqs, page.seqs) << page.query;
    EXPECT_EQ(history["more"], page.more) << page.query;
  }
}

struct Refusal {
  const char* what;
  const char* path;
  std::optional<std::string> query;
  std::optional<std::string> body;
  const char* message;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.what; }

const Refusal kRefusals[] = {
    {"a limit of 0", kHistoryPath, ProjectQuery() + "&limit=0", std::nullopt, "历史记录的limit或before参数有误！"},
    {"a limit that is no number", kHistoryPath, ProjectQuery() + "&limit=ten", std::nullopt,
     "历史记录的limit或before参数有误！"},
    {"a before that is no number", kHistoryPath, ProjectQuery() + "&before=-1", std::nullopt,
     "历史记录的limit或before参数有误！"},
    {"a tag too short", kVersionPath, ProjectQuery() + "&tag=abc", std::nullopt, "版本标签格式有误！"},
    {"a tag of two suffixes", kVersionPath, ProjectQuery() + "&tag=00000000000000000000000000000000-gz-gz",
     std::nullopt, "版本标签格式有误！"},
    {"a strong form's suffix on a fast one's", kVersionPath,
     ProjectQuery() + "&tag=00000000000000000000000000000000-gz-gz9", std::nullopt, "版本标签格式有误！"},
    {"a tag never recorded", kVersionPath, ProjectQuery() + "&tag=00000000000000000000000000000000", std::nullopt,
     "历史中没有该版本，或其记录已被压缩！"},
    {"a restore of a tag never recorded", kRestorePath, std::nullopt,
     R"({"prjCode":"P1","depot":"D1","tag":"00000000000000000000000000000000"})",
     "历史中没有该版本，或其记录已被压缩！"},
    {"a restore without a tag", kRestorePath, std::nullopt, R"({"prjCode":"P1","depot":"D1"})", "读取恢复参数失败！"},
    {"a restore of an id the version lacks", kRestorePath, std::nullopt, "", "该版本中没有要恢复的id！"},
    {"a history of a project not there", kHistoryPath, std::string("prjCode=P9&depot=D9"), std::nullopt,
     "获取项目路径失败，请检查项目名和仓库名！"},
};

class HistoryRefusalTest : public HistoryTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(HistoryRefusalTest, AnswersTheErrorAndChangesNothing) {
  const Refusal& c = GetParam();
  ASSERT_EQ(RunAdd(AddBody(0, Region("Pier", 0)))->Status(), "200 OK");
  std::optional<std::string> body = c.body;
  if (body && body->empty()) {
    body = Json{{"prjCode", kProject}, {"depot", kDepot}, {"tag", CurrentVersion().tag}, {"id", "7"}}.dump();
  }
  const std::string before = CatalogueBytes();
  auto answer = Serve(c.path, c.query, body);
  EXPECT_EQ(answer->Status(), "200 OK");
  EXPECT_EQ(answer->Body(), ErrorAnswer(c.message));
  EXPECT_EQ(CatalogueBytes(), before);
  EXPECT_EQ(History()["records"].size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HistoryRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return CaseName(info.param.what); });

// Records whose save never happened (a process killed between the two)
// are never shown, and the next change cuts them off.
TEST_F(HistoryTest, LeavesOutABatchWhoseSaveNeverHappened) {
  ASSERT_EQ(RunAdd(AddBody(0, Region("Pier", 0)))->Status(), "200 OK");
  const std::string current = CurrentVersion().tag;
  const std::string journal = ProjectDir() + "/Regions.history/journal.log";
  const std::string unsaved = Json{{"seq", 2}, {"time", "2027-01-04T10:42:07Z"}, {"user", ""}, {"address", ""},
                                   {"command", "del"}, {"id", "1"}, {"tag", std::string(32, 'a')},
                                   {"before", current}, {"unix", 0}}
                                  .dump() +
                              "\t[]\n";
  dir_.WriteFile(std::filesystem::path(journal).lexically_relative(dir_.path()).string(),
                 LogLines(journal) + unsaved + "{\"seq\":3,\"ta");
  EXPECT_EQ(History()["records"].size(), 1u);
  EXPECT_EQ(RunVersion(std::string(32, 'a'))->Body(), ErrorAnswer("历史中没有该版本，或其记录已被压缩！"));
  ASSERT_EQ(RunAdd(AddBody(0, Region("Quay", 0)))->Status(), "200 OK");
  const Json records = History()["records"];
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["seq"], 2);
  EXPECT_EQ(records[0]["name"], "Quay");
  EXPECT_EQ(records[0]["before"], current);
}

// A line spoiled by hand in the middle of the log is logged, and nothing
// after it is cut off by the next change.
TEST_F(HistoryTest, KeepsWhatFollowsALineThatDoesNotRead) {
  ASSERT_EQ(RunAdd(AddBody(0, Region("Pier", 0)))->Status(), "200 OK");
  ASSERT_EQ(RunAdd(AddBody(0, Region("Quay", 0)))->Status(), "200 OK");
  const std::string journal = ProjectDir() + "/Regions.history/journal.log";
  const std::string log = LogLines(journal);
  const std::size_t second = log.find('\n') + 1;
  const std::string spoiled = log.substr(0, second) + "spoiled\tnull\n" + log.substr(second);
  dir_.WriteFile(std::filesystem::path(journal).lexically_relative(dir_.path()).string(), spoiled);
  ASSERT_EQ(RunAdd(AddBody(0, Region("Mole", 0)))->Status(), "200 OK");
  EXPECT_EQ(ReadFileBytes(journal).substr(0, spoiled.size()), spoiled);
  EXPECT_TRUE(Logged("无法读取的一行"));
}

// Records are written over the zeros the log keeps past its last line, so
// that an append leaves the file's size as it was.  A record whose bytes
// were not all written when the power went (a block of it still zeros) is
// cut off by the next change, which finds the catalogue at a version that
// no record names any more: an outside one.
TEST_F(HistoryTest, WritesOverTheZerosPastItsLinesAndCutsARecordNotAllWritten) {
  ASSERT_EQ(RunAdd(AddBody(0, Region("Pier", 0)))->Status(), "200 OK");
  ASSERT_EQ(RunAdd(AddBody(0, Region("Quay", 0)))->Status(), "200 OK");
  const std::string journal = ProjectDir() + "/Regions.history/journal.log";
  const std::uintmax_t size = std::filesystem::file_size(journal);
  const std::string lines = LogLines(journal);
  ASSERT_LT(lines.size(), size) << "zeros kept past the last line";
  ASSERT_EQ(RunAdd(AddBody(0, Region("Mole", 0)))->Status(), "200 OK");
  EXPECT_EQ(std::filesystem::file_size(journal), size);
  EXPECT_EQ(LogLines(journal).substr(0, lines.size()), lines);
  ASSERT_EQ(History()["records"].size(), 3u);

  // The last record with its first bytes never written.
  const std::string written = LogLines(journal);
  const std::size_t last = written.rfind('\n', written.size() - 2) + 1;
  std::string torn = ReadFileBytes(journal);
  std::fill(torn.begin() + static_cast<std::ptrdiff_t>(last), torn.begin() + static_cast<std::ptrdiff_t>(last + 20), '\0');
  dir_.WriteFile(std::filesystem::path(journal).lexically_relative(dir_.path()).string(), torn);
  ASSERT_EQ(RunAdd(AddBody(0, Region("Jetty", 0)))->Status(), "200 OK");
  const Json records = History()["records"];
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0]["name"], "Jetty");
  EXPECT_EQ(records[1]["command"], "outside") << "the version whose record was cut";
  EXPECT_EQ(records[2]["name"], "Quay");
  EXPECT_EQ(RunVersion(records[0]["tag"])->Body(), CurrentVersion().text);
  EXPECT_EQ(RunVersion(records[1]["tag"])->Body().find("\"Error\""), std::string::npos);
  EXPECT_FALSE(Logged("无法读取的一行"));
}

// A log put in place by a rename between two changes (as another process's
// compaction puts its new log) gets the next record: the file the engine
// kept open from the change before is the one replaced.
TEST_F(HistoryTest, RecordsIntoALogRenamedIntoPlaceSinceTheLastChange) {
  ASSERT_EQ(RunAdd(AddBody(0, Region("Pier", 0)))->Status(), "200 OK");
  const std::string journal = ProjectDir() + "/Regions.history/journal.log";
  const std::string renamed = dir_.WriteFile("P-renamed-log", ReadFileBytes(journal));
  std::filesystem::rename(renamed, journal);
  ASSERT_EQ(RunAdd(AddBody(0, Region("Quay", 0)))->Status(), "200 OK");
  const Json records = History()["records"];
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["name"], "Quay");
  EXPECT_EQ(records[0]["before"], records[1]["tag"]);
  EXPECT_EQ(RunVersion(records[0]["tag"])->Body(), CurrentVersion().text);
}

// With the history off, nothing is written beside the catalogue.
TEST_F(HistoryTest, KeepsNothingWhenTheSettingIsOff) {
  PluginSettings settings;
  settings.history = false;
  SetPluginSettingsForTesting(&settings);
  ASSERT_EQ(RunAdd(AddBody(0, Region("Pier", 0)))->Status(), "200 OK");
  auto history = Serve(kHistoryPath, ProjectQuery(), std::nullopt);
  SetPluginSettingsForTesting(nullptr);
  EXPECT_EQ(history->Body(), ErrorAnswer("未启用区域目录的历史记录！"));
  EXPECT_EQ(ProjectEntries(), std::vector<std::string>{"Regions.json"});
}

struct BoundsCase {
  const char* what;
  std::uint64_t keep_changes, keep_days, max_bytes;
  std::size_t fewest, most;   // records kept after the run
  std::uint64_t most_bytes;   // what the history folder may hold then
};

void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.what; }

constexpr int kLongRun = 400;

const BoundsCase kBounds[] = {
    // The count bound, with a margin of 64 records before it compacts.
    {"the last changes", 20, 0, std::uint64_t{1} << 30, 20, 20 + 64 + 1, std::uint64_t{1} << 30},
    // Every change of the last days stays, whatever the count.
    {"the changes of the last days", 20, 30, std::uint64_t{1} << 30, kLongRun, kLongRun, std::uint64_t{1} << 30},
    // The size bound wins over both (the catalogue grows to about 24 KiB,
    // so its log keeps one copy and the records after it).
    {"a size bound that wins", 100000, 30, 96 << 10, 2, kLongRun - 1, (96 << 10) + 2048},
};

class HistoryBoundsTest : public HistoryTest, public ::testing::WithParamInterface<BoundsCase> {};

std::uint64_t FolderBytes(const std::string& dir) {
  std::uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(dir))) bytes += entry.file_size();
  return bytes;
}

// Through a long run the history stays within its bounds, keeps the newest
// records without a gap, and every version it keeps reads back.
TEST_P(HistoryBoundsTest, CompactionKeepsTheBoundsUnderALongRun) {
  const BoundsCase& c = GetParam();
  PluginSettings settings;
  settings.history_keep_changes = c.keep_changes;
  settings.history_keep_days = c.keep_days;
  settings.history_max_bytes = c.max_bytes;
  SetPluginSettingsForTesting(&settings);
  const std::string folder = ProjectDir() + "/Regions.history";
  std::uint64_t largest = 0;
  for (int i = 0; i < kLongRun; ++i) {
    ASSERT_EQ(RunAdd(AddBody(0, Region("Region number " + std::to_string(i), 0)))->Status(), "200 OK");
    largest = std::max(largest, FolderBytes(folder));
  }
  const Json history = History("&limit=1000");
  SetPluginSettingsForTesting(nullptr);
  const Json& records = history["records"];
  EXPECT_GE(records.size(), c.fewest);
  EXPECT_LE(records.size(), c.most);
  EXPECT_LE(largest, c.most_bytes) << "the folder's largest size during the run";
  EXPECT_FALSE(history["more"]);
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]["seq"], kLongRun - static_cast<int>(i));
    auto version = RunVersion(records[i]["tag"]);
    EXPECT_EQ(version->Body().find("\"Error\""), std::string::npos) << records[i].dump();
  }
  // No copy stays that no record uses, nor a new log left half made.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(folder))) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "journal.log" || name.rfind("copy-", 0) == 0) << name;
    ++files;
  }
  EXPECT_LE(files, 1 + records.size() / 512 + 2);
}

INSTANTIATE_TEST_SUITE_P(Bounds, HistoryBoundsTest, ::testing::ValuesIn(kBounds),
                         [](const auto& info) { return CaseName(info.param.what); });

// Changes from many threads, with compaction on the way and readers of
// the history beside them: the records kept are the newest, without a gap
// and each change once, and the versions kept read back.
TEST_F(HistoryTest, ChangesReadsAndCompactionFromManyThreadsAgree) {
  PluginSettings settings;
  settings.history_keep_changes = 100;
  settings.history_keep_days = 0;
  SetPluginSettingsForTesting(&settings);
  constexpr int kThreads = 6, kAdds = 40;
  std::atomic<int> answered{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kAdds; ++i) {
        auto add = Exchange(kAddPath, std::nullopt, AddBody(0, Region(std::to_string(t) + "-" + std::to_string(i), 0)).dump());
        if (add->Body().rfind("{\"id\":", 0) == 0) ++answered;
      }
    });
  }
  std::thread reader([&] {
    while (!done) {
      auto history = Exchange(kHistoryPath, ProjectQuery() + "&limit=5", std::nullopt);
      const Json records = Json::parse(history->Body())["records"];
      if (!records.empty()) Exchange(kVersionPath, ProjectQuery() + "&tag=" + records[0]["tag"].get<std::string>(), std::nullopt);
    }
  });
  for (auto& thread : threads) thread.join();
  done = true;
  reader.join();
  const Json records = History("&limit=1000")["records"];
  SetPluginSettingsForTesting(nullptr);
  ASSERT_EQ(answered, kThreads * kAdds);
  ASSERT_GE(records.size(), 100u);
  EXPECT_LT(records.size(), static_cast<std::size_t>(kThreads * kAdds)) << "compacted on the way";
  EXPECT_EQ(records[0]["seq"], kThreads * kAdds);
  std::set<std::string> names;
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]["seq"], kThreads * kAdds - static_cast<int>(i));
    names.insert(records[i]["name"]);
  }
  EXPECT_EQ(names.size(), records.size()) << "each change recorded once";
  EXPECT_EQ(RunVersion(records[0]["tag"])->Body(), CatalogueBytes());
  EXPECT_EQ(RunVersion(records.back()["tag"])->Body().find("\"Error\""), std::string::npos);
}

}  // namespace
}  // namespace rfe
