// Bodies at the edge of what the changing commands take: values nested as
// deep as a body may hold them stay readable by every command once stored,
// one level more is refused, and a body that is not UTF-8 is refused as one
// that does not parse.  Refused bodies change nothing.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "tests/regions/catalogue_fixture.h"
#include "tests/support/code_page.h"

namespace rfe {
namespace {

constexpr int kBodyLevels = 512;  // the most a body may hold, its root counted

// |count| arrays nested inside each other.
std::string Arrays(int count) {
  return std::string(static_cast<size_t>(count), '[') + std::string(static_cast<size_t>(count), ']');
}

struct DeepCase {
  const char* what;
  const char* path;
  // The body with a value of |levels| levels in all, the root counted.
  std::string (*body)(int levels);
  const char* refusal;        // the answer to one level more
  std::string stored_answer;  // the answer to the change at the limit
  std::string del_query;      // a del of the changed node afterwards
  long long next_top_id;      // the id of a top-level add afterwards
};

void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.what; }

// root, "region", "v", then arrays.
std::string DeepAddTopBody(int levels) {
  return R"({"prjCode":"P1","depot":"D1","parentId":0,"region":{"name":"deep","dir":0,"v":)" + Arrays(levels - 2) + "}}";
}
std::string DeepAddIntoFolderBody(int levels) {
  return R"({"prjCode":"P1","depot":"D1","parentId":3,"region":{"name":"deep","dir":0,"v":)" + Arrays(levels - 2) +
         "}}";
}
// root, "region", "name", then arrays: the name becomes the deep value.
std::string DeepModBody(int levels) {
  return R"({"prjCode":"P1","id":"3-12","depot":"D1","region":{"name":)" + Arrays(levels - 2) + "}}";
}
// root, "files", then arrays.
std::string DeepSetFilesBody(int levels) {
  return R"({"prjCode":"P1","id":"3-12","files":)" + Arrays(levels - 1) + R"(,"depot":"D1"})";
}

const DeepCase kDeepCases[] = {
    {"add at the top level", kAddPath, DeepAddTopBody, "调用接口参数错误。", NodeAnswer(11, "deep"), DelQuery("11"),
     12},
    {"add into a folder", kAddPath, DeepAddIntoFolderBody, "调用接口参数错误。", NodeAnswer(13, "deep"),
     DelQuery("3-13"), 11},
    {"mod of a region in a folder", kModPath, DeepModBody, "读取prjCode失败！", NodeAnswer(12, ""), DelQuery("3-12"),
     11},
    {"setfiles of a region in a folder", kSetFilesPath, DeepSetFilesBody, "读取Region失败！", NodeAnswer(12, "B1"),
     DelQuery("3-12"), 11},
};

class DeepBodyTest : public CatalogueFixture, public ::testing::WithParamInterface<DeepCase> {};

// Stored a level or more below where the body held it, the value is still
// within what a catalogue read takes: get answers it, and add, mod and del
// still find the catalogue.
TEST_P(DeepBodyTest, ValueAtTheLimitIsStoredAndEveryCommandReadsItBack) {
  const DeepCase& c = GetParam();
  WriteCatalogue(std::string(kSampleCatalogue));
  EXPECT_EQ(Serve(c.path, std::nullopt, c.body(kBodyLevels))->Body(), c.stored_answer);

  auto get = RunGet();
  EXPECT_EQ(get->Status(), "200 OK");
  EXPECT_EQ(get->Body(), CatalogueBytes());
  EXPECT_NE(CatalogueBytes().find(Arrays(kBodyLevels - 2)), std::string::npos);

  EXPECT_EQ(RunAdd(AddBody(0, {{"name", "next"}, {"dir", 0}}))->Body(), NodeAnswer(c.next_top_id, "next"));
  EXPECT_EQ(RunMod(ModBody("1", {{"name", "R1b"}}))->Body(), NodeAnswer(1, "R1b"));
  auto del = RunDel(c.del_query);
  EXPECT_EQ(del->Status(), "200 OK");
  EXPECT_EQ(CatalogueBytes().find(Arrays(kBodyLevels - 2)), std::string::npos);
}

TEST_P(DeepBodyTest, OneLevelMoreIsRefusedAndChangesNothing) {
  const DeepCase& c = GetParam();
  WriteCatalogue(std::string(kSampleCatalogue));
  const std::string before = CatalogueBytes();
  EXPECT_EQ(Serve(c.path, std::nullopt, c.body(kBodyLevels + 1))->Body(), ErrorAnswer(c.refusal));
  EXPECT_EQ(CatalogueBytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeepBodyTest, ::testing::ValuesIn(kDeepCases),
                         [](const auto& info) { return CaseName(info.param.what); });

struct NotUtf8Case {
  const char* what;
  const char* path;
  std::string body;
  const char* answer;
};

void PrintTo(const NotUtf8Case& c, std::ostream* os) { *os << c.what; }

const NotUtf8Case kNotUtf8Cases[] = {
    {"add with a stray byte in the name", kAddPath,
     "{\"prjCode\":\"P1\",\"depot\":\"D1\",\"parentId\":0,\"region\":{\"name\":\"a\xFF\",\"dir\":0}}",
     "调用接口参数错误。"},
    {"add with a cut sequence", kAddPath,
     "{\"prjCode\":\"P1\",\"depot\":\"D1\",\"parentId\":0,\"region\":{\"name\":\"\xE4\xB8\",\"dir\":0}}",
     "调用接口参数错误。"},
    {"add with an overlong form", kAddPath,
     "{\"prjCode\":\"P1\",\"depot\":\"D1\",\"parentId\":0,\"region\":{\"name\":\"\xC0\xAF\",\"dir\":0}}",
     "调用接口参数错误。"},
    {"add with a surrogate", kAddPath,
     "{\"prjCode\":\"P1\",\"depot\":\"D1\",\"parentId\":0,\"region\":{\"name\":\"\xED\xA0\x80\",\"dir\":0}}",
     "调用接口参数错误。"},
    {"add with a stray byte outside a string", kAddPath,
     "{\"prjCode\":\"P1\",\"depot\":\"D1\",\"parentId\":0,\"region\":{\"name\":\"n\",\"dir\":0}}\x80",
     "调用接口参数错误。"},
    {"mod with a stray byte in the name", kModPath,
     "{\"prjCode\":\"P1\",\"id\":\"3-12\",\"depot\":\"D1\",\"region\":{\"name\":\"\xFE\"}}", "读取prjCode失败！"},
    {"mod beyond the last code point", kModPath,
     "{\"prjCode\":\"P1\",\"id\":\"3-12\",\"depot\":\"D1\",\"region\":{\"name\":\"\xF4\x90\x80\x80\"}}",
     "读取prjCode失败！"},
    {"setfiles with a stray byte in a file", kSetFilesPath,
     "{\"prjCode\":\"P1\",\"id\":\"3-12\",\"files\":[\"\xB5\xD8\"],\"depot\":\"D1\"}", "读取Region失败！"},
};

class NotUtf8BodyTest : public CatalogueFixture, public ::testing::WithParamInterface<NotUtf8Case> {};

TEST_P(NotUtf8BodyTest, IsRefusedAsABodyThatDoesNotParse) {
  const NotUtf8Case& c = GetParam();
  WriteCatalogue(std::string(kSampleCatalogue));
  const std::string before = CatalogueBytes();
  EXPECT_EQ(Serve(c.path, std::nullopt, c.body)->Body(), ErrorAnswer(c.answer));
  EXPECT_EQ(CatalogueBytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, NotUtf8BodyTest, ::testing::ValuesIn(kNotUtf8Cases),
                         [](const auto& info) { return CaseName(info.param.what); });

// Well-formed texts are taken: Chinese, and four-byte characters where the
// code page holds them, are stored as sent.
TEST_F(CatalogueFixture, WellFormedUtf8IsStoredAsSent) {
  WriteCatalogue(std::string(kSampleCatalogue));
  const std::string chinese = "\xE5\x9C\xB0\xE5\x9B\xBE";  // 地图
  EXPECT_EQ(RunAdd(AddBody(0, {{"name", chinese}, {"dir", 0}}))->Body(), NodeAnswer(11, chinese));
  EXPECT_NE(CatalogueBytes().find(chinese), std::string::npos);

  RFE_SKIP_UNLESS_CODE_PAGE_HOLDS_ALL_UNICODE();
  const std::string map_sign = "\xF0\x9F\x97\xBA";
  EXPECT_EQ(RunAdd(AddBody(0, {{"name", map_sign}, {"dir", 0}}))->Body(), NodeAnswer(12, map_sign));
  EXPECT_NE(CatalogueBytes().find(map_sign), std::string::npos);
}

}  // namespace
}  // namespace rfe
