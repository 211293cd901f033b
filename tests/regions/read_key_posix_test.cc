// The catalogue entry a get reads through: the key found for a file is
// taken again while that file is at the path, and it is the key a writer
// finds; a directory replaced behind the server gives its own key to the
// new file; and a file moved into a new directory of its name, then
// replaced, is answered as it is each time.
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/file_stat.h"
#include "regions/regions_lock.h"
#include "tests/support/answer_checks.h"
#include "tests/support/plugin_entry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {
namespace {

constexpr char kGetPath[] = "/cmd.ovx/delivery/regions/get";

platform::FileVersion VersionAt(const std::string& path) {
  platform::FileVersion version;
  EXPECT_TRUE(platform::StatFileVersion(path.c_str(), version)) << path;
  return version;
}

std::string ReadKey(const std::string& path) { return g_RegionsLock.For(path.c_str(), VersionAt(path)).Key(); }
std::string WriterKey(const std::string& path) { return g_RegionsLock.For(path.c_str()).Key(); }

class ReadKeyTest : public ::testing::Test {
 protected:
  ReadKeyTest() {
    ResetTestHost();
    dir_.MakeDir("depot");
    SetHostDepot("D1", dir_.path() + "/depot");
  }

  std::string Catalogue(const std::string& marker) const {
    return R"({"regions":[],"nextId":1,"marker":")" + marker + "\"}";
  }

  // A catalogue written beside the path and renamed over it, as a save
  // does: a new file at the path.
  void Replace(const std::string& project, const std::string& marker) {
    const std::string temporary = dir_.WriteFile("depot/" + project + "/Regions.json.new", Catalogue(marker));
    std::filesystem::rename(temporary, CataloguePath(project));
  }

  std::string CataloguePath(const std::string& project) const {
    return dir_.path() + "/depot/" + project + "/Regions.json";
  }

  void ExpectAnswered(const std::string& marker) {
    TestRequest request(kGetPath, "depot=D1&prjCode=P1");
    EXPECT_TRUE(ovProcessRequest(request.block()));
    EXPECT_TRUE(IsJsonAnswer(request, Catalogue(marker))) << marker;
  }

  TempDir dir_;
};

TEST_F(ReadKeyTest, AReadFindsTheWritersKeyFirstAndAgain) {
  dir_.MakeDir("depot/P1");
  Replace("P1", "one");
  const std::string path = CataloguePath("P1");
  EXPECT_EQ(ReadKey(path), WriterKey(path));
  EXPECT_EQ(ReadKey(path), WriterKey(path)) << "the key found before";
  Replace("P1", "two");
  EXPECT_EQ(ReadKey(path), WriterKey(path)) << "a new file";
}

TEST_F(ReadKeyTest, ANewDirectoryOfTheNameGivesItsFileItsOwnKey) {
  dir_.MakeDir("depot/P1");
  Replace("P1", "old");
  const std::string path = CataloguePath("P1");
  const std::string old_key = ReadKey(path);
  std::filesystem::rename(dir_.path() + "/depot/P1", dir_.path() + "/depot/Moved");
  dir_.MakeDir("depot/P1");
  Replace("P1", "new");
  EXPECT_EQ(ReadKey(path), WriterKey(path));
  EXPECT_NE(ReadKey(path), old_key);
  ExpectAnswered("new");
}

TEST_F(ReadKeyTest, AFileMovedIntoANewDirectoryOfItsNameIsAnsweredAsItIs) {
  dir_.MakeDir("depot/P1");
  Replace("P1", "first");
  ExpectAnswered("first");
  std::filesystem::rename(dir_.path() + "/depot/P1", dir_.path() + "/depot/Moved");
  dir_.MakeDir("depot/P1");
  std::filesystem::rename(dir_.path() + "/depot/Moved/Regions.json", CataloguePath("P1"));
  ExpectAnswered("first");
  Replace("P1", "second");
  ExpectAnswered("second");
  EXPECT_EQ(ReadKey(CataloguePath("P1")), WriterKey(CataloguePath("P1")));
}

}  // namespace
}  // namespace rfe
