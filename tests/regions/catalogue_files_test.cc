// The size limit of catalogues and the leftovers of killed saves, through
// the real entry point: a file beyond the limit gets each command's
// read-failure answer, a change that would pass it fails as its save and
// changes nothing, and a successful save sweeps the leftovers away.  And the
// project file list finds a publish directory whose name differs from the
// request's in case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/plugin_settings.h"
#include "tests/regions/catalogue_fixture.h"
#include "tests/regions/read_failure_cases.h"
#include "tests/support/answer_checks.h"
#include "tests/support/plugin_entry.h"

namespace rfe {
namespace {

// The settings of the process for one test.
class ScopedSettings {
 public:
  explicit ScopedSettings(std::uint64_t max_catalogue_bytes) {
    PluginSettings settings;
    settings.max_catalogue_bytes = max_catalogue_bytes;
    SetPluginSettingsForTesting(&settings);
  }
  ~ScopedSettings() { SetPluginSettingsForTesting(nullptr); }
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;
};

class CatalogueLimitTest : public CatalogueFixture {};

TEST_F(CatalogueLimitTest, FileOfTheLimitIsReadOneByteMoreIsNot) {
  WriteCatalogue(std::string(kSampleCatalogue));
  const std::uint64_t size = CatalogueBytes().size();
  for (const CommandCase& c : Commands()) {
    SCOPED_TRACE(c.what);
    WriteCatalogue(std::string(kSampleCatalogue));
    {
      ScopedSettings limit(size - 1);
      EXPECT_EQ(Serve(c.path, c.query, c.body)->Body(), ErrorAnswer(c.read_failure));
      EXPECT_EQ(CatalogueBytes(), kSampleCatalogue);
    }
    ScopedSettings limit(size + 1000);
    EXPECT_EQ(Serve(c.path, c.query, c.body)->Status(), "200 OK");
  }
}

struct GrowingChange {
  const char* what;
  const char* path;
  Json body;
  const char* save_failure;
};

void PrintTo(const GrowingChange& c, std::ostream* os) { *os << c.what; }

class CatalogueGrowthTest : public CatalogueFixture, public ::testing::WithParamInterface<GrowingChange> {};

// The limit at the size of the changed document lets the change through;
// one byte less fails it as a failed save, the file as it was.
TEST_P(CatalogueGrowthTest, ChangeBeyondTheLimitFailsAsItsSave) {
  const GrowingChange& c = GetParam();
  WriteCatalogue(std::string(kSampleCatalogue));
  EXPECT_EQ(Serve(c.path, std::nullopt, c.body.dump())->Status(), "200 OK");
  const std::string changed = CatalogueBytes();

  WriteCatalogue(std::string(kSampleCatalogue));
  {
    ScopedSettings limit(changed.size() - 1);
    EXPECT_EQ(Serve(c.path, std::nullopt, c.body.dump())->Body(), ErrorAnswer(c.save_failure));
    EXPECT_EQ(CatalogueBytes(), kSampleCatalogue);
    EXPECT_EQ(ProjectEntries(), std::vector<std::string>{"Regions.json"});
  }
  ScopedSettings limit(changed.size());
  EXPECT_EQ(Serve(c.path, std::nullopt, c.body.dump())->Status(), "200 OK");
  EXPECT_EQ(CatalogueBytes(), changed);
}

const std::string kLongName(3000, 'n');

INSTANTIATE_TEST_SUITE_P(
    Changes, CatalogueGrowthTest,
    ::testing::Values(GrowingChange{"add", kAddPath, AddBody(3, {{"name", kLongName}, {"dir", 0}}),
                                    "添加区域时写入数据库失败！"},
                      GrowingChange{"mod", kModPath, ModBody("3-12", {{"name", kLongName}}),
                                    "修改区域属性时写入数据库失败！"},
                      GrowingChange{"setfiles", kSetFilesPath, SetFilesBody("4", Json::array({kLongName})),
                                    "挂接资料时写入数据库失败！"}),
    [](const auto& info) { return CaseName(info.param.what); });

// The temporary files a killed save left behind, some from this host's
// processes (with and without a host in the name), some from another host.
const char* const kLeftovers[] = {"Regions.json.tmp.4242.0", "Regions.json.tmp.otherhost.17.3",
                                  "Regions.json.tmp.here.99.12"};

class LeftoverTest : public CatalogueFixture {
 protected:
  void LeaveTemporaries() const {
    for (const char* name : kLeftovers) dir_.WriteFile(std::string(kProject) + "/" + name, "{\"regions\":[");
  }
  std::vector<std::string> WithLeftovers() const {
    std::vector<std::string> entries = {"Regions.json"};
    entries.insert(entries.end(), std::begin(kLeftovers), std::end(kLeftovers));
    std::sort(entries.begin(), entries.end());
    return entries;
  }
};

TEST_F(LeftoverTest, SuccessfulChangeRemovesThem) {
  const std::vector<std::optional<Json>> changes = {AddBody(0, {{"name", "N"}, {"dir", 0}}), std::nullopt,
                                                    ModBody("4", {{"name", "M"}}), SetFilesBody("4", Json::array())};
  const char* const paths[] = {kAddPath, kDelPath, kModPath, kSetFilesPath};
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    WriteCatalogue(std::string(kSampleCatalogue));
    LeaveTemporaries();
    const auto body = changes[i] ? std::optional<std::string>(changes[i]->dump()) : std::nullopt;
    const auto query = changes[i] ? std::nullopt : std::optional<std::string>(DelQuery("4"));
    EXPECT_EQ(Serve(paths[i], query, body)->Status(), "200 OK");
    EXPECT_EQ(ProjectEntries(), std::vector<std::string>{"Regions.json"});
  }
}

TEST_F(LeftoverTest, FirstAddRemovesThemAndReadsAndFailuresKeepThem) {
  LeaveTemporaries();
  EXPECT_EQ(RunAdd(AddBody(0, {{"name", "N"}, {"dir", 0}}))->Body(), NodeAnswer(1, "N"));
  EXPECT_EQ(ProjectEntries(), std::vector<std::string>{"Regions.json"});

  LeaveTemporaries();
  EXPECT_EQ(RunGet()->Status(), "200 OK");
  EXPECT_EQ(RunDel(DelQuery("99"))->Body(), ErrorAnswer("未能找到id！"));
  EXPECT_EQ(ProjectEntries(), WithLeftovers());
}

// The file list's project name arrives in lower case; the publish
// directory keeps the case it was made with.
TEST(ProjectListCase, PublishDirectoryIsFoundWhateverItsCase) {
  TempDir dir;
  const std::string plugin_dir = dir.MakeDir("plugin");
  PluginDirectoryOverride override_dir(plugin_dir);
  ResetTestHost();
  dir.WriteFile("plugin/datasource.json", R"({"depots":{"publish":"Pub"}})");
  const std::string list = R"({"files":[{"name":"a.qzp"}]})";
  dir.WriteFile("plugin/Pub/Centre/KWQZPData/OrvelQZPFiles.json", list);

  TestRequest request("/orvel.ovx/delivery/projfiles/list/Centre");
  EXPECT_TRUE(ovProcessRequest(request.block()));
  EXPECT_EQ(request.Status(), "200 OK");
  const Json answer = Json::parse(request.Body());
  EXPECT_EQ(answer["files"], Json::parse(list)["files"]);
  EXPECT_TRUE(answer["ProjPath"].is_string());
}

}  // namespace
}  // namespace rfe
