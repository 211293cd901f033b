// The settings file beside the plug-in: its two members, their defaults, and
// what is done with a file or a value that cannot be used.
#include "common/plugin_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/win_api.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {
namespace {

class PluginSettingsTest : public ::testing::Test {
 protected:
  PluginSettingsTest() { ResetTestHost(); }

  PluginSettings Read(const std::optional<std::string>& content) const {
    if (content) dir_.WriteFile(kPluginSettingsFile, *content);
    return ReadPluginSettings(COVString(dir_.path() + "/" + kPluginSettingsFile));
  }

  TempDir dir_;
};

TEST_F(PluginSettingsTest, NoFileMeansTheDefaultsQuietly) {
  const PluginSettings settings = Read(std::nullopt);
  EXPECT_EQ(settings.max_catalogue_bytes, std::uint64_t{64} << 20);
  EXPECT_EQ(settings.cache_bytes, std::uint64_t{256} << 20);
  EXPECT_TRUE(HostLogLines().empty());
}

TEST_F(PluginSettingsTest, MembersSetTheLimitsAndOthersAreIgnored) {
  struct Case {
    const char* content;
    std::uint64_t max_catalogue_bytes;
    std::uint64_t cache_bytes;
  };
  const Case cases[] = {
      {R"({"maxCatalogueBytes":1000,"cacheBytes":2000})", 1000, 2000},
      {R"({"cacheBytes":1})", kDefaultMaxCatalogueBytes, 1},
      {R"({"maxCatalogueBytes":18446744073709551615})", 18446744073709551615u, kDefaultCacheBytes},
      {"\xEF\xBB\xBF{\"maxCatalogueBytes\":5,\"other\":{\"x\":[1]}}", 5, kDefaultCacheBytes},
      {"{}", kDefaultMaxCatalogueBytes, kDefaultCacheBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const PluginSettings settings = Read(c.content);
    EXPECT_EQ(settings.max_catalogue_bytes, c.max_catalogue_bytes);
    EXPECT_EQ(settings.cache_bytes, c.cache_bytes);
  }
  EXPECT_TRUE(HostLogLines().empty());
}

// A value that is not a whole number of at least 1 keeps the default, and
// the log names the member.
TEST_F(PluginSettingsTest, UnusableValueKeepsItsDefaultAndIsLogged) {
  for (const char* value : {"0", "-1", "1.5", "1e9", "\"100\"", "null", "true", "[1]"}) {
    SCOPED_TRACE(value);
    ResetTestHost();
    const PluginSettings settings =
        Read(std::string(R"({"maxCatalogueBytes":)") + value + R"(,"cacheBytes":)" + value + "}");
    EXPECT_EQ(settings.max_catalogue_bytes, kDefaultMaxCatalogueBytes);
    EXPECT_EQ(settings.cache_bytes, kDefaultCacheBytes);
    const std::vector<std::string> lines = HostLogLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].find("maxCatalogueBytes"), std::string::npos);
    EXPECT_NE(lines[3].find("cacheBytes"), std::string::npos);
  }
}

TEST_F(PluginSettingsTest, FileThatIsNotAnObjectMeansTheDefaultsAndIsLogged) {
  for (const char* content : {"", "{", "[1]", "{\"maxCatalogueBytes\":1} x"}) {
    SCOPED_TRACE(content);
    ResetTestHost();
    const PluginSettings settings = Read(content);
    EXPECT_EQ(settings.max_catalogue_bytes, kDefaultMaxCatalogueBytes);
    EXPECT_EQ(settings.cache_bytes, kDefaultCacheBytes);
    ASSERT_EQ(HostLogLines().size(), 2u);
    EXPECT_NE(HostLogLines()[1].find(kPluginSettingsFile), std::string::npos);
  }
}

#if !defined(_WIN32)
// The process reads the file beside the plug-in once: a change to it
// afterwards is not seen.  Run in a child process, whose first read it is.
TEST_F(PluginSettingsTest, ProcessReadsTheFileBesideThePluginOnce) {
  const std::string plugin = dir_.WriteFile("RegionFilesExtender.so", "");
  dir_.WriteFile(kPluginSettingsFile, R"({"maxCatalogueBytes":1234,"cacheBytes":5678})");
  EXPECT_EXIT(
      {
        SetModuleFileNameForTesting(plugin.c_str());
        LoadPluginSettings();
        dir_.WriteFile(kPluginSettingsFile, R"({"maxCatalogueBytes":1,"cacheBytes":1})");
        std::exit(MaxCatalogueBytes() == 1234 && CacheBytes() == 5678 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  // Overridden for a test, and back.
  EXPECT_EXIT(
      {
        SetModuleFileNameForTesting(plugin.c_str());
        PluginSettings small;
        small.max_catalogue_bytes = 7;
        SetPluginSettingsForTesting(&small);
        const bool overridden = MaxCatalogueBytes() == 7 && CacheBytes() == kDefaultCacheBytes;
        SetPluginSettingsForTesting(nullptr);
        std::exit(overridden && MaxCatalogueBytes() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace rfe
