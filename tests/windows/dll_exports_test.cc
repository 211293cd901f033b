// The plug-in DLL as the host sees it: its three exports by name and by
// ordinal, and what they do through the host's stand-in DLLs.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/delivery_path.h"
#include "platform/orvelfc/string_utils.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/windows/plugin_copy.h"

namespace rfe {

namespace {

struct ExportCase {
  WORD ordinal;
  const char* name;
};

constexpr ExportCase kExports[] = {{1, "ovEntryPoint"}, {2, "ovGetApiVersion"}, {3, "ovProcessRequest"}};

class PluginDllTest : public ::testing::Test {
 protected:
  PluginDllTest() : plugin_(dir_.path() + "/plugin") { ResetTestHost(); }

  TempDir dir_;
  PluginCopy plugin_;
};

TEST_F(PluginDllTest, EachExportHasItsNameAndOrdinal) {
  ASSERT_TRUE(plugin_.Loaded());
  for (const ExportCase& e : kExports) {
    SCOPED_TRACE(e.name);
    const FARPROC by_name = plugin_.Export(e.name);
    EXPECT_NE(by_name, nullptr);
    EXPECT_EQ(plugin_.Export(e.ordinal), by_name);
  }
  EXPECT_NE(plugin_.Export("ovEntryPoint"), plugin_.Export("ovGetApiVersion"));
  EXPECT_NE(plugin_.Export("ovGetApiVersion"), plugin_.Export("ovProcessRequest"));
}

TEST_F(PluginDllTest, NothingElseIsExported) {
  ASSERT_TRUE(plugin_.Loaded());
  EXPECT_EQ(plugin_.Export(WORD{4}), nullptr);
  const char* const others[] = {"_ovEntryPoint", "ovEntryPoint@4", "_Z12ovEntryPointi", "DllMain",
                                "RouteRequest",  "ovOutputLog",    "ovGetDepotPrjPath"};
  for (const char* name : others) {
    SCOPED_TRACE(name);
    EXPECT_EQ(plugin_.Export(name), nullptr);
  }
}

// The same calls, with the functions found by name and by ordinal.
TEST_F(PluginDllTest, ExportsWorkWhicheverWayTheyAreFound) {
  ASSERT_TRUE(plugin_.Loaded());
  for (const bool by_ordinal : {false, true}) {
    SCOPED_TRACE(by_ordinal ? "by ordinal" : "by name");
    ResetTestHost();
    const auto find = [&](const ExportCase& e) { return by_ordinal ? plugin_.Export(e.ordinal) : plugin_.Export(e.name); };
    const auto entry_point = As<PluginCopy::EntryPoint>(find(kExports[0]));
    const auto api_version = As<PluginCopy::GetApiVersion>(find(kExports[1]));
    const auto process = As<PluginCopy::ProcessRequest>(find(kExports[2]));
    ASSERT_NE(entry_point, nullptr);
    ASSERT_NE(api_version, nullptr);
    ASSERT_NE(process, nullptr);

    EXPECT_EQ(api_version(), 1);
    EXPECT_TRUE(entry_point(1));
    // The log lines reach the test host through Orvel.dll.
    const std::string prefix = "RegionFilesExtender\xA3\xBA";
    EXPECT_EQ(HostLogLines(), (std::vector<std::string>{prefix + "ovEntryPoint\n", prefix + "InitApplication\n"}));

    TestRequest declined("/index.html");
    EXPECT_FALSE(process(declined.block()));
    EXPECT_TRUE(declined.events().empty());
  }
}

// A get reaches the test host's project lookup through OrvelTileset.dll and
// answers the catalogue, whose path the plug-in builds with "\".
TEST_F(PluginDllTest, GetAnswersTheCatalogueThroughTheHostDlls) {
  ASSERT_TRUE(plugin_.Loaded());
  const std::string catalogue = R"({"regions":[{"name":"R","dir":0,"id":1,"files":[]}],"nextId":2})";
  dir_.WriteFile("depot/P1/Regions.json", catalogue);
  SetHostProjectPath("D1", "P1", OVStringUtils::Utf8ToAnsi(dir_.path() + "\\depot\\P1"));
  TestRequest request("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
  EXPECT_TRUE(plugin_.CallProcessRequest(request.block()));
  EXPECT_EQ(DepotLookups(), 1);
  EXPECT_EQ(request.Status(), "200 OK");
  EXPECT_EQ(request.Body(), catalogue);
  EXPECT_TRUE(request.Finished());
}

// Through a host that asks for conditional requests the DLL tags its
// answers: a get answers the catalogue's ETag and a 304 to a request that
// names it; a change naming another version is refused with 412 and the
// current tag; one naming the current version is applied and answers the
// saved catalogue's tag.
TEST_F(PluginDllTest, ConditionalRequestsThroughTheHostDlls) {
  ASSERT_TRUE(plugin_.Loaded());
  const std::string catalogue = R"({"regions":[{"name":"R","dir":0,"id":1,"files":[]}],"nextId":2})";
  const std::string file = dir_.WriteFile("depot/P1/Regions.json", catalogue);
  SetHostProjectPath("D1", "P1", OVStringUtils::Utf8ToAnsi(dir_.path() + "\\depot\\P1"));
  const auto tag_of = [](const TestRequest& request) {
    const std::string headers = request.Headers();
    const std::size_t at = headers.find("\r\nETag: ");
    return at == std::string::npos ? std::string() : headers.substr(at + 8, 34);
  };

  TestRequest get("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
  get.OfferConditionalRequests();
  EXPECT_TRUE(plugin_.CallProcessRequest(get.block()));
  EXPECT_EQ(get.Body(), catalogue);
  const std::string tag = tag_of(get);
  ASSERT_EQ(tag.size(), 34u) << get.Headers();

  TestRequest revalidation("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
  revalidation.OfferConditionalRequests({{"HTTP_IF_NONE_MATCH", "W/" + tag}});
  EXPECT_TRUE(plugin_.CallProcessRequest(revalidation.block()));
  EXPECT_EQ(revalidation.Status(), "304 Not Modified");
  EXPECT_EQ(revalidation.Body(), "");
  EXPECT_EQ(tag_of(revalidation), tag);

  const std::string mod = R"({"prjCode":"P1","id":"1","depot":"D1","region":{"name":"S"}})";
  TestRequest stale("/cmd.ovx/delivery/regions/mod", std::nullopt, mod);
  stale.OfferConditionalRequests({{"HTTP_IF_MATCH", "\"00000000000000000000000000000000\""}});
  EXPECT_TRUE(plugin_.CallProcessRequest(stale.block()));
  EXPECT_EQ(stale.Status(), "412 Precondition Failed");
  EXPECT_EQ(tag_of(stale), tag);
  EXPECT_EQ(ReadFileBytes(file), catalogue);

  TestRequest current("/cmd.ovx/delivery/regions/mod", std::nullopt, mod);
  current.OfferConditionalRequests({{"HTTP_IF_MATCH", tag}});
  EXPECT_TRUE(plugin_.CallProcessRequest(current.block()));
  EXPECT_EQ(current.Status(), "200 OK");
  EXPECT_EQ(current.Body(), R"({"id":1,"name":"S"})");
  const std::string saved = tag_of(current);
  EXPECT_EQ(saved.size(), 34u);
  EXPECT_NE(saved, tag);
  EXPECT_NE(ReadFileBytes(file).find("\"S\""), std::string::npos);
}

// Through the host DLLs a host that answers ORVEL_OUTCOME with "1" is told
// the call's command after the answer, and for an error envelope the step
// that failed; the DLL never calls any other host with that request code,
// and answers it the same.
TEST_F(PluginDllTest, TheOutcomeIsToldToAHostThatAsksAlone) {
  ASSERT_TRUE(plugin_.Loaded());
  dir_.WriteFile("depot/P1/Regions.json", R"({"regions":[],"nextId":1})");
  SetHostProjectPath("D1", "P1", OVStringUtils::Utf8ToAnsi(dir_.path() + "\\depot\\P1"));
  struct Case {
    const char* query;
    bool error;
  };
  const Case cases[] = {{"prjCode=P1&depot=D1", false}, {"prjCode=NOPE&depot=D1", true}};
  const auto outcomes = [](const TestRequest& request) {
    std::vector<HostEvent> told;
    for (const HostEvent& e : request.events()) {
      if (e.kind == HostEvent::kOutcome) told.push_back(e);
    }
    return told;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    TestRequest asking("/cmd.ovx/delivery/regions/get", c.query);
    asking.OfferServerVariables({{"ORVEL_OUTCOME", "1"}});
    EXPECT_TRUE(plugin_.CallProcessRequest(asking.block()));
    const std::vector<HostEvent> told = outcomes(asking);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(asking.events().back().kind, HostEvent::kOutcome);
    EXPECT_EQ(told[0].byte_count, static_cast<DWORD>(DeliveryCommand::kRegionsGet));
    EXPECT_EQ(told[0].text, c.error ? "error" : "");
    EXPECT_EQ(told[0].flags != 0, c.error);

    // No GetServerVariable; one that knows no variable; another value.
    const std::optional<std::map<std::string, std::string>> others[] = {
        std::nullopt, std::map<std::string, std::string>{}, std::map<std::string, std::string>{{"ORVEL_OUTCOME", "0"}}};
    for (const auto& variables : others) {
      TestRequest other("/cmd.ovx/delivery/regions/get", c.query);
      if (variables) {
        other.OfferServerVariables(*variables);
      } else {
        other.WithdrawServerVariables();
      }
      EXPECT_TRUE(plugin_.CallProcessRequest(other.block()));
      EXPECT_TRUE(outcomes(other).empty());
      EXPECT_EQ(other.events().size(), asking.events().size() - 1);
      EXPECT_EQ(other.Status(), asking.Status());
      EXPECT_EQ(other.Body(), asking.Body());
    }
  }
}

// The project data directory is built beside the loaded DLL, which DllMain
// recorded, with "\" between the parts.
TEST_F(PluginDllTest, FileListIsFoundBesideTheLoadedDll) {
  ASSERT_TRUE(plugin_.Loaded());
  dir_.WriteFile("plugin/datasource.json", R"({"depots":{"publish":"pub"}})");
  dir_.WriteFile("plugin/pub/p1/KWQZPData/OrvelQZPFiles.json", R"({"files":[]})");
  TestRequest request("/cmd.ovx/delivery/projfiles/list/p1");
  EXPECT_TRUE(plugin_.CallProcessRequest(request.block()));
  EXPECT_EQ(request.Status(), "200 OK");
  const std::string project_dir = dir_.path() + "\\plugin\\pub\\p1\\KWQZPData\\";
  std::string escaped;
  for (const char c : project_dir) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(request.Body(), R"({"files":[],"ProjPath":")" + escaped + "\"}");
}

}  // namespace

}  // namespace rfe
