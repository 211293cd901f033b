// Catalogues that are not plain files of a sane size, and the leftovers of
// killed saves, through the real entry point: each command answers its
// read-failure at once and nothing is replaced; a change that would make the
// file too large fails as its save and changes nothing; a successful save
// sweeps the leftovers away.  And the project file list finds a publish
// directory whose name differs from the request's in case.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/plugin_settings.h"
#include "plugin/exports.h"
#include "tests/regions/catalogue_fixture.h"
#include "tests/support/answer_checks.h"

namespace rfe {
namespace {

struct CommandCase {
  const char* what;
  const char* path;
  std::optional<std::string> query;
  std::optional<std::string> body;
  const char* read_failure;  // the answer when the catalogue cannot be read
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.what; }

std::vector<CommandCase> Commands() {
  return {
      {"get", kGetPath, "depot=D1&prjCode=P1", std::nullopt, "数据挂接数据库读取失败！"},
      {"add", kAddPath, std::nullopt, AddBody(0, {{"name", "N"}, {"dir", 0}}).dump(), "读取NextId失败！"},
      {"del", kDelPath, DelQuery("4"), std::nullopt, "读取区域失败！"},
      {"mod", kModPath, std::nullopt, ModBody("4", {{"name", "M"}}).dump(), "读取NextId失败！"},
      {"setfiles", kSetFilesPath, std::nullopt, SetFilesBody("4", Json::array()).dump(), "读取区域失败！"},
  };
}

// Serves |c| on another thread.  Should the command wait on a FIFO at
// |fifo|, the FIFO is opened for writing once, which ends the wait, and the
// test fails.
std::unique_ptr<TestRequest> ServeWithoutWaiting(const CommandCase& c, const std::string& fifo) {
  auto served = std::async(std::launch::async, [&c] { return Serve(c.path, c.query, c.body); });
  if (served.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << c.what << " waited on the FIFO";
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return served.get();
}

class SpecialCatalogueTest : public CatalogueFixture, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(SpecialCatalogueTest, FifoIsAnsweredAtOnceAndKept) {
  const CommandCase& c = GetParam();
  ASSERT_EQ(::mkfifo(CataloguePath().c_str(), 0600), 0);
  EXPECT_EQ(ServeWithoutWaiting(c, CataloguePath())->Body(), ErrorAnswer(c.read_failure));
  struct stat st;
  ASSERT_EQ(::lstat(CataloguePath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_P(SpecialCatalogueTest, SocketAndDeviceAreAnsweredAndKept) {
  const CommandCase& c = GetParam();
  {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(CataloguePath().size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, CataloguePath().c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(Serve(c.path, c.query, c.body)->Body(), ErrorAnswer(c.read_failure));
    ::close(listener);
    std::filesystem::remove(CataloguePath());
  }
  std::filesystem::create_symlink("/dev/zero", CataloguePath());
  EXPECT_EQ(Serve(c.path, c.query, c.body)->Body(), ErrorAnswer(c.read_failure));
  EXPECT_TRUE(std::filesystem::is_symlink(CataloguePath()));
}

// A sparse terabyte: were it read, the command would never answer.
TEST_P(SpecialCatalogueTest, CatalogueBeyondTheDefaultLimitIsNotRead) {
  const CommandCase& c = GetParam();
  WriteCatalogue(std::string(kSampleCatalogue));
  ASSERT_EQ(::truncate(CataloguePath().c_str(), off_t{1} << 40), 0);
  EXPECT_EQ(Serve(c.path, c.query, c.body)->Body(), ErrorAnswer(c.read_failure));
  EXPECT_EQ(std::filesystem::file_size(CataloguePath()), std::uintmax_t{1} << 40);
}

INSTANTIATE_TEST_SUITE_P(Commands, SpecialCatalogueTest, ::testing::ValuesIn(Commands()),
                         [](const auto& info) { return CaseName(info.param.what); });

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
