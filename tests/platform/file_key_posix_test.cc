// The key of a catalogue file: every spelling that reaches one directory
// (links, ".", "..", another case) gives one key, another directory another
// key, and a directory renamed while the server runs keeps its key under its
// new name while a new directory of the old name gets a key of its own.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_key.h"
#include "tests/support/temp_dir.h"

namespace rfe {
namespace {

std::string Key(const std::string& path) { return platform::FileKey(path.c_str()); }

TEST(FileKeyTest, EverySpellingOfOneDirectoryGivesOneKey) {
  TempDir dir;
  dir.MakeDir("Proj");
  dir.MakeDir("Other");
  dir.MakeDir("x");
  ASSERT_EQ(::symlink((dir.path() + "/Proj").c_str(), (dir.path() + "/link").c_str()), 0);
  const std::string key = Key(dir.path() + "/Proj/Regions.json");
  for (const char* spelling : {"/proj/Regions.json", "/PROJ/Regions.json", "/./Proj/Regions.json",
                               "/x/../Proj/Regions.json", "/link/Regions.json", "//Proj/Regions.json"}) {
    EXPECT_EQ(Key(dir.path() + spelling), key) << spelling;
  }
  EXPECT_NE(Key(dir.path() + "/Other/Regions.json"), key);
  EXPECT_NE(Key(dir.path() + "/Proj/Other.json"), key);
}

TEST(FileKeyTest, ARenamedDirectoryKeepsItsKeyAndANewOneOfTheOldNameGetsAnother) {
  TempDir dir;
  dir.MakeDir("Proj");
  const std::string before = Key(dir.path() + "/Proj/Regions.json");
  std::filesystem::rename(dir.path() + "/Proj", dir.path() + "/Moved");
  EXPECT_EQ(Key(dir.path() + "/Moved/Regions.json"), before);
  dir.MakeDir("Proj");
  EXPECT_NE(Key(dir.path() + "/Proj/Regions.json"), before);

  // Shown in another case only: still the same directory.
  std::filesystem::rename(dir.path() + "/Moved", dir.path() + "/MOVED");
  EXPECT_EQ(Key(dir.path() + "/moved/Regions.json"), before);
}

TEST(FileKeyTest, APathWithoutItsDirectoryKeysByThePathAndMeetsNoDirectorysKey) {
  TempDir dir;
  dir.MakeDir("Proj");
  const std::string missing = Key(dir.path() + "/Gone/Regions.json");
  EXPECT_EQ(Key(dir.path() + "/Gone/Regions.json"), missing);
  EXPECT_NE(missing, Key(dir.path() + "/Proj/Regions.json"));
  EXPECT_NE(missing, Key(dir.path() + "/Gone2/Regions.json"));
}

}  // namespace
}  // namespace rfe
