// ModuleDirectory: the directory of the plug-in's file, however long its
// name, without a long-path prefix.
#include <gtest/gtest.h>

#include <string>

#include "platform/path_sep.h"
#include "platform/plugin_module.h"
#include "platform/win_api.h"

namespace rfe {
namespace {

class ModuleDirectoryTest : public ::testing::Test {
 protected:
  ~ModuleDirectoryTest() override { SetModuleFileNameForTesting(nullptr); }

  static std::string DirectoryOf(const std::string& file_name) {
    SetModuleFileNameForTesting(file_name.c_str());
    return platform::ModuleDirectory();
  }
};

const std::string kSep = OV_PATH_SEP_STR;

TEST_F(ModuleDirectoryTest, CutsAtTheLastSeparator) {
  EXPECT_EQ(DirectoryOf(kSep + "srv" + kSep + "plug" + kSep + "RegionFilesExtender.dll"), kSep + "srv" + kSep + "plug");
  EXPECT_EQ(DirectoryOf(kSep + "RegionFilesExtender.dll"), "");
  EXPECT_EQ(DirectoryOf("RegionFilesExtender.dll"), ".");
}

TEST_F(ModuleDirectoryTest, DropsALeadingLongPathPrefixOnly) {
  EXPECT_EQ(DirectoryOf("\\\\?\\" + kSep + "srv" + kSep + "RegionFilesExtender.dll"), kSep + "srv");
  // A prefix that does not lead the name is part of a directory's name.
  const std::string inner = kSep + "a\\\\?\\b" + kSep + "RegionFilesExtender.dll";
  EXPECT_EQ(DirectoryOf(inner), kSep + "a\\\\?\\b");
}

// Names of every length around the sizes the name is read in: none is cut.
TEST_F(ModuleDirectoryTest, LongNamesAreReadWhole) {
  for (const size_t length : {259u, 260u, 261u, 510u, 511u, 512u, 513u, 1023u, 1024u, 5000u}) {
    SCOPED_TRACE(length);
    const std::string file = "RegionFilesExtender.dll";
    const std::string directory = kSep + std::string(length - file.size() - 2 * kSep.size(), 'd');
    const std::string name = directory + kSep + file;
    ASSERT_EQ(name.size(), length);
    EXPECT_EQ(DirectoryOf(name), directory);
  }
}

}  // namespace
}  // namespace rfe
