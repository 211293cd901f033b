// get of a large catalogue whose cached text is the file's bytes: with a
// host that transmits files, the answer goes from the file the cache keeps
// open, byte for byte the answer written from memory.  Anything else (a
// small catalogue, a byte-order mark, a legacy code page file, bytes after
// a NUL, a host without the call) is written from memory as before.  Kept
// files follow the catalogue's versions and never outlive their entries.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/orvelfc/string_utils.h"
#include "regions/catalogue_store.h"
#include "tests/regions/catalogue_fixture.h"
#include "tests/support/plugin_entry.h"

namespace rfe {
namespace {

// A catalogue as the plug-in writes it, of at least |bytes| bytes.
std::string LargeCatalogue(size_t bytes, const std::string& mark = "a") {
  Json document = Json::object();
  document["regions"] = Json::array();
  int id = 1;
  for (size_t size = 0; size < bytes; ++id) {
    const Json node = {{"name", mark + " region " + std::to_string(id)}, {"dir", 0}, {"id", id},
                       {"files", Json::array({"Data/tile_" + std::to_string(id) + ".osgb"})}};
    size += node.dump().size() + 1;
    document["regions"].push_back(node);
  }
  document["nextId"] = id;
  return document.dump();
}

int OpenDescriptors() {
  int count = 0;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return -1;
  while (const dirent* entry = ::readdir(listing)) count += entry->d_name[0] != '.';
  ::closedir(listing);
  return count;
}

bool Transmitted(const TestRequest& request) {
  for (const HostEvent& event : request.events()) {
    if (event.kind == HostEvent::kTransmit) return true;
  }
  return false;
}

class FileAnswerTest : public CatalogueFixture {
 protected:
  ~FileAnswerTest() override { SharedCatalogueCache().SetBudget(CatalogueCacheBudget()); }

  // Makes the catalogue's times an hour old, so that its version is kept.
  void Age(const std::string& project = kProject) const {
    std::filesystem::last_write_time(PathFromUtf8(CataloguePath(project)),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }

  // A get through ovProcessRequest, the host transmitting files or not.
  static std::unique_ptr<TestRequest> Get(bool transmit, const std::string& project = kProject) {
    auto request =
        std::make_unique<TestRequest>(kGetPath, "prjCode=" + project + "&depot=" + std::string(kDepot));
    request->transmit_files = transmit;
    EXPECT_TRUE(ovProcessRequest(request->block()));
    EXPECT_TRUE(request->Finished());
    return request;
  }

  // Drops every cached catalogue, and with them their files.
  static void EmptyTheCache() {
    SharedCatalogueCache().SetBudget(0);
    SharedCatalogueCache().SetBudget(CatalogueCacheBudget());
  }
};

TEST_F(FileAnswerTest, AnswerFromTheFileIsTheAnswerFromMemoryByteForByte) {
  EmptyTheCache();
  const std::string catalogue = LargeCatalogue(100 << 10);
  WriteCatalogue(catalogue);
  Age();
  const std::unique_ptr<TestRequest> from_memory = Get(false);
  ASSERT_FALSE(Transmitted(*from_memory));
  ASSERT_TRUE(from_memory->Body() == catalogue) << from_memory->Body().size();
  // The first get that can send the file opens it, the next ones reuse it.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::unique_ptr<TestRequest> from_file = Get(true);
    EXPECT_TRUE(Transmitted(*from_file));
    EXPECT_EQ(from_file->Status(), from_memory->Status());
    EXPECT_EQ(from_file->Headers(), from_memory->Headers());
    EXPECT_TRUE(from_file->Body() == from_memory->Body()) << from_file->Body().size();
  }
  EXPECT_EQ(SharedCatalogueCache().KeptFiles(), 1u);
  // A host that refuses the call gets the answer from memory.
  const std::unique_ptr<TestRequest> refused = Get(false);
  EXPECT_TRUE(refused->Body() == catalogue);
}

TEST_F(FileAnswerTest, TextThatIsNotTheFilesBytesIsWrittenFromMemory) {
  const std::string catalogue = LargeCatalogue(64 << 10, "\xE5\x8C\x97");  // "北"
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"small", LargeCatalogue(16 << 10)},
      {"byte-order mark", "\xEF\xBB\xBF" + catalogue},
      {"legacy code page", OVStringUtils::Utf8ToAnsi(catalogue)},
      {"bytes after a NUL", catalogue + std::string(1, '\0') + std::string(40 << 10, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyTheCache();
    WriteCatalogue(c.bytes);
    Age();
    const std::unique_ptr<TestRequest> from_memory = Get(false);
    ASSERT_EQ(from_memory->Status(), "200 OK");
    for (int i = 0; i < 2; ++i) {
      const std::unique_ptr<TestRequest> offered = Get(true);
      EXPECT_FALSE(Transmitted(*offered));
      EXPECT_TRUE(offered->Body() == from_memory->Body()) << offered->Body().size();
    }
    EXPECT_EQ(SharedCatalogueCache().KeptFiles(), 0u);
  }
}

TEST_F(FileAnswerTest, FileReplacedOrEditedBehindTheServersBackIsSeen) {
  EmptyTheCache();
  const std::string first = LargeCatalogue(40 << 10, "a");
  WriteCatalogue(first);
  Age();
  ASSERT_TRUE(Get(true)->Body() == first);
  ASSERT_TRUE(Transmitted(*Get(true)));

  // Replaced by a rename: a new file, while the old one is still kept.
  const std::string replaced = LargeCatalogue(40 << 10, "b");
  dir_.WriteFile("next.json", replaced);
  std::filesystem::rename(PathFromUtf8(dir_.path() + "/next.json"), PathFromUtf8(CataloguePath()));
  Age();
  EXPECT_TRUE(Get(true)->Body() == replaced);
  const std::unique_ptr<TestRequest> again = Get(true);
  EXPECT_TRUE(Transmitted(*again));
  EXPECT_TRUE(again->Body() == replaced);

  // Edited in place, same size, its modification time put back: the kept
  // file is the same file, but no longer the same version.
  const std::string edited = LargeCatalogue(40 << 10, "c");
  ASSERT_EQ(edited.size(), replaced.size());
  const auto written = std::filesystem::last_write_time(PathFromUtf8(CataloguePath()));
  {
    std::FILE* file = std::fopen(CataloguePath().c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fwrite(edited.data(), 1, edited.size(), file);
    std::fclose(file);
  }
  std::filesystem::last_write_time(PathFromUtf8(CataloguePath()), written);
  EXPECT_TRUE(Get(true)->Body() == edited);
  EXPECT_TRUE(Get(true)->Body() == edited);

  // A change through the plug-in answers the new text from its new file.
  ASSERT_EQ(RunAdd(AddBody(0, {{"name", "added"}, {"dir", 0}}))->Status(), "200 OK");
  const std::unique_ptr<TestRequest> after_add = Get(true);
  EXPECT_TRUE(Transmitted(*after_add));
  EXPECT_TRUE(after_add->Body() == CatalogueBytes());
  EXPECT_NE(after_add->Body().find("\"added\""), std::string::npos);
}

TEST_F(FileAnswerTest, KeptFilesAreBoundedAndCloseWithTheirEntries) {
  const int projects = static_cast<int>(CatalogueCache::kMaxKeptFiles) + 20;
  const auto answer_all = [&] {
    for (int i = 0; i < projects; ++i) {
      const std::string project = "K" + std::to_string(i);
      dir_.MakeDir(project);
      WriteCatalogue(LargeCatalogue(33 << 10, project), project);
      Age(project);
      EXPECT_TRUE(Transmitted(*Get(true, project))) << project;
    }
  };
  // The catalogues of earlier tests keep their histories' logs open until
  // their entries give way: these projects' entries push them out first, so
  // that only the files the cache keeps are counted.
  answer_all();
  EmptyTheCache();
  const int before = OpenDescriptors();
  ASSERT_GT(before, 0);
  answer_all();
  EXPECT_EQ(SharedCatalogueCache().KeptFiles(), CatalogueCache::kMaxKeptFiles);
  EXPECT_EQ(OpenDescriptors(), before + static_cast<int>(CatalogueCache::kMaxKeptFiles));

  // A replaced catalogue's old file closes when its entry gives way.
  const std::string project = "K" + std::to_string(projects - 1);
  WriteCatalogue(LargeCatalogue(40 << 10, "new"), project);
  Age(project);
  EXPECT_TRUE(Transmitted(*Get(true, project)));
  EXPECT_EQ(OpenDescriptors(), before + static_cast<int>(CatalogueCache::kMaxKeptFiles));

  EmptyTheCache();
  EXPECT_EQ(SharedCatalogueCache().KeptFiles(), 0u);
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace rfe
