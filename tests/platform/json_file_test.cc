// Whole JSON files: UTF-8 with or without a byte-order mark, legacy GB18030
// files, and saves that replace the old file whole or not at all.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/orvelfc/json.h"
#include "tests/support/answer_checks.h"
#include "tests/platform/save_json_fixture.h"
#include "tests/support/code_page.h"
#include "tests/support/temp_dir.h"

namespace rfe {

namespace {

// Each test puts raw bytes on disk or saves a document, then compares the other side: text read
// back through CMyJsonObj, or bytes read straight from the file. The read tests cover encodings,
// refusals and the reported size; the save tests cover what the directory holds afterwards, and
// end with a reader thread racing a run of saves. Paths go to OVJsonUtils in the code page through
// Cp, while the test helpers take them in UTF-8.
std::string Utf8Of(const CMyJsonObj& object) { return object.CreateUTF8Json(true).get(); }

TEST(ReadJsonFile, EncodingsAndFailures) {
  TempDir dir;
  dir.MakeDir("a directory.json");
  struct Case {
    const char* what;
    std::optional<std::string> bytes;  // nullopt: no file
    bool read;
    std::string utf8;  // the document read
  };
  const Case cases[] = {
      {"UTF-8", R"({"名":"区域 😀"})", true, R"({"名":"区域 😀"})"},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" R"({"名":"区域"})", true, R"({"名":"区域"})"},
      {"legacy GB18030", Cp(R"({"名":"区域"})"), true, R"({"名":"区域"})"},
      {"legacy GB18030 with a byte-order mark", "\xEF\xBB\xBF" + Cp(R"({"名":"区域"})"), true, R"({"名":"区域"})"},
      {"ASCII with spacing", "{\n  \"a\" : 1\n}\n", true, R"({"a":1})"},
      {"a missing file", std::nullopt, false, "{}"},
      {"an empty file", "", false, "{}"},
      {"a byte-order mark alone", "\xEF\xBB\xBF", false, "{}"},
      {"an array", "[1]", false, "{}"},
      {"broken JSON", R"({"a":)", false, "{}"},
      {"broken legacy JSON", Cp(R"({"名":)"), false, "{}"},
  };
  auto check = [&dir](const Case& c) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.path() + "/file.json";
    // Every case uses the same path, so the file of the case before must go, or the case without a
    // file would find it.
    std::remove(path.c_str());
    // Tests whether bytes are given, not whether there are any: "" still makes an empty file,
    // nullopt makes none.
    if (c.bytes) dir.WriteFile("file.json", *c.bytes);
    CMyJsonObj object;
    EXPECT_EQ(OVJsonUtils::ReadJsonFile(path.c_str(), object, nullptr), c.read);
    EXPECT_EQ(Utf8Of(object), c.utf8);
  };
  for (const Case& c : cases) check(c);
  CMyJsonObj object;
  EXPECT_FALSE(OVJsonUtils::ReadJsonFile((dir.path() + "/a directory.json").c_str(), object, nullptr));
  EXPECT_FALSE(OVJsonUtils::ReadJsonFile(nullptr, object, nullptr));
  // Stays behind the other cases, so that a code page without Hangul skips only the last one.
  RFE_SKIP_UNLESS_CODE_PAGE_HOLDS_ALL_UNICODE();
  check({"legacy GB18030 outside code page 936", Cp(R"({"名":"区域 한국"})"), true, R"({"名":"区域 한국"})"});
}

TEST(ReadJsonFile, SizeAndCodePagePath) {
  TempDir dir;
  const std::string bytes = R"({"regions":[],"nextId":1})";
  dir.WriteFile("目录/区域.json", bytes);
  CMyJsonObj object;
  // No file has this size, so a read that leaves it unset fails the comparison, which expects 25.
  std::int64_t size = -1;
  ASSERT_TRUE(OVJsonUtils::ReadJsonFile(Cp(dir.path() + "/目录/区域.json").c_str(), object, &size));
  EXPECT_EQ(size, static_cast<std::int64_t>(bytes.size()));
  // Equality also needs the members in file order; sorted by name, "nextId" would come first.
  EXPECT_EQ(Utf8Of(object), bytes);
}

TEST_F(SaveJsonFileTest, WritesUtf8AndLeavesNoTemporaryFile) {
  const std::string text = R"({"regions":[{"name":"区域 한국 😀","id":1}],"nextId":2})";
  std::int64_t size = -1;
  ASSERT_TRUE(OVJsonUtils::SaveJsonFile(Path().c_str(), Document(text), &size));
  EXPECT_EQ(ReadFileBytes(Path()), text);
  // The size counts bytes, not characters, so the Chinese, Korean and emoji in the name tell the
  // two apart.
  EXPECT_EQ(size, static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(DirectoryEntries(dir_.path()), std::vector<std::string>{"Regions.json"});

  // Replacing it, again with nothing left behind.
  ASSERT_TRUE(OVJsonUtils::SaveJsonFile(Path().c_str(), Document(R"({"nextId":3})"), nullptr));
  EXPECT_EQ(ReadFileBytes(Path()), R"({"nextId":3})");
  EXPECT_EQ(DirectoryEntries(dir_.path()), std::vector<std::string>{"Regions.json"});

  CMyJsonObj back;
  ASSERT_TRUE(OVJsonUtils::ReadJsonFile(Path().c_str(), back, nullptr));
  EXPECT_EQ(Utf8Of(back), R"({"nextId":3})");
}

TEST_F(SaveJsonFileTest, CodePagePath) {
  const std::string path = dir_.MakeDir("项目") + "/Regions.json";
  ASSERT_TRUE(OVJsonUtils::SaveJsonFile(Cp(path).c_str(), Document("{}"), nullptr));
  EXPECT_EQ(ReadFileBytes(path), "{}");
}

TEST_F(SaveJsonFileTest, FailuresLeaveNothingBehind) {
  // A directory in the way, or a directory that does not exist.
  dir_.MakeDir("Regions.json/inside");
  // Regions.json is now a directory with an entry in it, which a file cannot replace.
  EXPECT_FALSE(OVJsonUtils::SaveJsonFile(Path().c_str(), Document("{}"), nullptr));
  EXPECT_EQ(DirectoryEntries(dir_.path()), std::vector<std::string>{"Regions.json"});
  EXPECT_FALSE(OVJsonUtils::SaveJsonFile((dir_.path() + "/missing/Regions.json").c_str(), Document("{}"), nullptr));
  // The failed save must not have created "missing" either.
  EXPECT_EQ(DirectoryEntries(dir_.path()), std::vector<std::string>{"Regions.json"});
  EXPECT_FALSE(OVJsonUtils::SaveJsonFile(nullptr, Document("{}"), nullptr));
}

// A reader that takes no lock at all still never sees a torn file.
TEST_F(SaveJsonFileTest, ReadersSeeTheOldOrTheNewFileNeverAPart) {
  // The two texts differ in letter and length, 200008 and 300008 bytes, so a mixture or a cut-off
  // part equals neither.
  const std::string texts[] = {R"({"v":")" + std::string(200000, 'a') + "\"}",
                               R"({"v":")" + std::string(300000, 'b') + "\"}"};
  // The file must exist before the reader starts, since a failed read counts as torn.
  ASSERT_TRUE(OVJsonUtils::SaveJsonFile(Path().c_str(), Document(texts[0]), nullptr));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      CMyJsonObj object;
      if (!OVJsonUtils::ReadJsonFile(Path().c_str(), object, nullptr)) {
        ++torn;
        continue;
      }
      const std::string text = Utf8Of(object);
      if (text != texts[0] && text != texts[1]) ++torn;
    }
  });
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(OVJsonUtils::SaveJsonFile(Path().c_str(), Document(texts[i % 2]), nullptr));
  }
  // Ends the reader's loop; without it the join would never return.
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(DirectoryEntries(dir_.path()), std::vector<std::string>{"Regions.json"});
}

}  // namespace

}  // namespace rfe
