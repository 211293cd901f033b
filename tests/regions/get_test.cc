// The get command through ovProcessRequest: every row of its failure table,
// the catalogue passed through as read, and the read lock given back.
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "regions/regions_lock.h"
#include "tests/support/answer_checks.h"
#include "tests/support/code_page.h"
#include "tests/support/plugin_entry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {

namespace {

// Tests lay out project directories in a temporary depot, send the plug-in a get query and compare
// the complete answer with an expected body or error message. A query has to parse, its names have
// to lead to a project directory, and the catalogue there has to be read under a shared lock; the
// tests stop a request at each of these stages. The host settings and g_RegionsLock are global, so
// the fixture resets the former before a test and checks the latter after it.
constexpr char kGetPath[] = "/cmd.ovx/delivery/regions/get";
// One message covers both names refused by their form and names the lookup cannot turn into a
// project directory, so tests that must tell them apart count the lookups.
constexpr char kPathFailure[] = "获取项目路径失败，请检查项目名和仓库名！";
constexpr char kUrlFailure[] = "url参数解析失败！";
constexpr char kReadFailure[] = "数据挂接数据库读取失败！";

class GetTest : public ::testing::Test {
 protected:
  GetTest() {
    // The host's state outlives a test, so it is cleared first and the depot registered
    // afterwards.
    ResetTestHost();
    depot_ = dir_.MakeDir("depot");
    SetHostDepot("D1", depot_);
  }
  // Runs even when an ASSERT ends the test early, so a leaked hold is reported by the test that
  // caused it. A test that takes the lock itself must release it before it ends.
  ~GetTest() override {
    EXPECT_EQ(g_RegionsLock.Readers(), 0u);
    EXPECT_EQ(g_RegionsLock.Writers(), 0u);
    EXPECT_FALSE(g_RegionsLock.GuardHeld());
  }

  // Creates or overwrites the project's file. The returned path also serves as the key for
  // g_RegionsLock.For.
  std::string WriteCatalogue(const std::string& project, const std::string& bytes) {
    return dir_.WriteFile("depot/" + project + "/Regions.json", bytes);
  }

  // Each project's catalogue is answered for a get that names it in UTF-8.
  void ExpectProjectsServed(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      SCOPED_TRACE(name);
      // The project's own name is part of its catalogue, so an answer taken from another project's
      // file would not match. For "a b" the text ends in "project":"a b"}.
      const std::string catalogue = std::string(R"({"regions":[],"nextId":1,"project":")") + name + "\"}";
      WriteCatalogue(name, catalogue);
      TestRequest request(kGetPath, std::string("depot=D1&prjCode=") + name);
      EXPECT_TRUE(ovProcessRequest(request.block()));
      EXPECT_TRUE(IsJsonAnswer(request, catalogue));
    }
  }

  TempDir dir_;
  // Path of the directory registered as D1; a project is a directory directly below it.
  std::string depot_;
};

TEST_F(GetTest, CatalogueIsAnsweredAsRead) {
  // The file and body differ where reading changes the bytes: a byte-order mark is dropped and
  // legacy code page text becomes UTF-8.
  struct Case {
    const char* what;
    std::string file;
    std::string body;
  };
  const Case cases[] = {
      {"a catalogue", R"({"regions":[{"name":"A","dir":1,"id":1,"nextId":2,"sub":[{"name":"C","dir":0,"id":1,"files":[]}]},{"name":"B","dir":0,"id":2,"files":[{"f":"x.qzp"}]}],"nextId":3})",
       R"({"regions":[{"name":"A","dir":1,"id":1,"nextId":2,"sub":[{"name":"C","dir":0,"id":1,"files":[]}]},{"name":"B","dir":0,"id":2,"files":[{"f":"x.qzp"}]}],"nextId":3})"},
      {"names no legacy code page holds", R"({"regions":[{"name":"한국 😀 𠀀 区域","id":1}],"nextId":2})",
       R"({"regions":[{"name":"한국 😀 𠀀 区域","id":1}],"nextId":2})"},
      {"members keep their order", R"({"nextId":5,"zeta":1,"alpha":{"b":1,"a":2},"regions":[]})",
       R"({"nextId":5,"zeta":1,"alpha":{"b":1,"a":2},"regions":[]})"},
      {"any JSON object", R"({"foo":"bar"})", R"({"foo":"bar"})"},
      {"an empty object", "{}", "{}"},
      // The object goes out as the file holds it: the plug-in writes compact
      // JSON itself, and a hand-edited file keeps its own spacing.
      {"spacing is the file's", "{ \"regions\" : [ ] ,\n \"nextId\" : 1 }\n", "{ \"regions\" : [ ] ,\n \"nextId\" : 1 }\n"},
      {"a byte-order mark", "\xEF\xBB\xBF" R"({"regions":[],"nextId":7})", R"({"regions":[],"nextId":7})"},
      {"a legacy code page file", Cp(R"({"regions":[{"name":"旧区域"}],"nextId":2})"),
       R"({"regions":[{"name":"旧区域"}],"nextId":2})"},
      {"escapes", R"({"s":"a\"b\\c\/d\u00e9\n"})", R"({"s":"a\"b\\c\/d\u00e9\n"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row overwrites the same file, so an answer kept from the row before would fail the body
    // check.
    const std::string path = WriteCatalogue("P1", c.file);
    TestRequest request(kGetPath, "prjCode=P1&depot=D1");
    EXPECT_TRUE(ovProcessRequest(request.block()));
    EXPECT_TRUE(IsJsonAnswer(request, c.body));
    // Compared with the file's bytes and not the body: a mark or a legacy encoding must still be
    // on disk after the get.
    EXPECT_EQ(ReadFileBytes(path), c.file) << "get never writes the catalogue";
  }
}

// The JSON library reads a text up to a NUL; what follows it is not part
// of the object and must not reach the wire (no NUL in the body).
TEST_F(GetTest, NothingBehindANulReachesTheWire) {
  // The NUL is appended as a char because a string built from a plain literal would end at it. The
  // rows cover text behind the NUL, a NUL as the last byte, and a cut combined with code page
  // conversion.
  const std::string files[] = {
      std::string(kEmptyCatalogue) + '\0' + "trailing bytes",
      std::string(kEmptyCatalogue) + '\0',
      Cp(R"({"regions":[{"name":"旧"}],"nextId":2})") + '\0' + "x",
  };
  const std::string bodies[] = {kEmptyCatalogue, kEmptyCatalogue, R"({"regions":[{"name":"旧"}],"nextId":2})"};
  for (size_t i = 0; i < std::size(files); ++i) {
    SCOPED_TRACE(i);
    WriteCatalogue("P1", files[i]);
    TestRequest request(kGetPath, "prjCode=P1&depot=D1");
    ovProcessRequest(request.block());
    EXPECT_TRUE(IsJsonAnswer(request, bodies[i]));
  }
}

TEST_F(GetTest, MissingCatalogueIsAnsweredEmptyAndNotCreated) {
  // The project directory has to exist, or the request would end in the path failure instead.
  dir_.MakeDir("depot/P1");
  TestRequest request(kGetPath, "prjCode=P1&depot=D1");
  EXPECT_TRUE(ovProcessRequest(request.block()));
  EXPECT_TRUE(IsJsonAnswer(request, kEmptyCatalogue));
  EXPECT_FALSE(PathExists(depot_ + "/P1/Regions.json"));
  // An empty listing also rules out leftovers under other names, such as a temporary file.
  EXPECT_EQ(DirectoryEntries(depot_ + "/P1"), std::vector<std::string>{});
}

TEST_F(GetTest, UnreadableCatalogueIsAReadFailure) {
  // Besides broken JSON, the rows hold valid JSON whose top level is no object, a second object
  // after the first, and a mark with nothing behind it. An existing but empty file is a failure,
  // unlike a missing one.
  const std::string files[] = {"", "{not json", R"([{"regions":[]}])", R"("text")", "42", "{} {}",
                               R"({"regions":[],)", "\xEF\xBB\xBF"};
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    WriteCatalogue("P1", file);
    TestRequest request(kGetPath, "prjCode=P1&depot=D1");
    EXPECT_TRUE(ovProcessRequest(request.block()));
    EXPECT_TRUE(IsErrorAnswer(request, kReadFailure));
  }
}

TEST_F(GetTest, CatalogueThatIsADirectoryIsTakenForMissing) {
  // Something exists at the catalogue's path, yet it is no regular file; the answer is the empty
  // catalogue and not a read failure.
  dir_.MakeDir("depot/P1/Regions.json");
  TestRequest request(kGetPath, "prjCode=P1&depot=D1");
  ovProcessRequest(request.block());
  EXPECT_TRUE(IsJsonAnswer(request, kEmptyCatalogue));
}

TEST_F(GetTest, QueriesThatDoNotParse) {
  // No query at all and an empty one are separate inputs. "prjCode=P1&" fails because the
  // ampersand leaves an empty second pair.
  const std::optional<std::string> queries[] = {std::nullopt, "", "prjCode", "prjCode=P1&", "&prjCode=P1&depot=D1",
                                                "prjCode=P1&depot"};
  for (const auto& query : queries) {
    SCOPED_TRACE(query.value_or("(no query)"));
    TestRequest request(kGetPath, query);
    EXPECT_TRUE(ovProcessRequest(request.block()));
    EXPECT_TRUE(IsErrorAnswer(request, kUrlFailure));
  }
}

TEST_F(GetTest, NamesThatGiveNoPath) {
  // P1 is a working project, so the rows that name it fail because of the rest of their query.
  WriteCatalogue("P1", kEmptyCatalogue);
  dir_.WriteFile("depot/afile", "");
  struct Case {
    const char* what;
    std::string query;
    // False demands that the request is refused before the host is asked for the depot; true
    // leaves the number of lookups unchecked.
    bool asks_tileset;
  };
  // Two rows would succeed under looser parsing: "depot=D1&x=1" gives the depot "D1&x=1", which is
  // unknown, and "P%31" would name the existing P1 if it were decoded.
  const Case cases[] = {
      {"no depot", "prjCode=P1", false},
      {"no project code", "depot=D1", false},
      {"empty depot", "prjCode=P1&depot=", false},
      {"empty project code", "prjCode=&depot=D1", false},
      {"names with the wrong case", "PRJCODE=P1&DEPOT=D1", false},
      {"an unknown depot", "prjCode=P1&depot=D9", true},
      {"a project without a directory", "prjCode=P9&depot=D1", true},
      {"a project that is a file", "prjCode=afile&depot=D1", true},
      {"a third pair stays in the depot's value", "prjCode=P1&depot=D1&x=1", true},
      {"escapes are not undone", "prjCode=P%31&depot=D1", true},
      {"project ..", "prjCode=..&depot=D1", false},
      {"project .", "prjCode=.&depot=D1", false},
      {"depot ..", "prjCode=P1&depot=..", false},
      {"project with a slash", "prjCode=P1/x&depot=D1", false},
      {"project with a backslash", "prjCode=P1\\x&depot=D1", false},
      {"absolute project", "prjCode=/tmp&depot=D1", false},
      {"a way out of the depot", "prjCode=../depot/P1&depot=D1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts the lookup count afresh for the row, which is why the depot has to be registered
    // again.
    ResetTestHost();
    SetHostDepot("D1", depot_);
    TestRequest request(kGetPath, c.query);
    EXPECT_TRUE(ovProcessRequest(request.block()));
    EXPECT_TRUE(IsErrorAnswer(request, kPathFailure));
    if (!c.asks_tileset) {
      EXPECT_EQ(DepotLookups(), 0);
    }
  }
}

TEST_F(GetTest, TraversalNamesAreRefusedWhateverTheTilesetSays) {
  WriteCatalogue("P1", R"({"secret":1})");
  const char* names[] = {"..", ".", "a/b", "a\\b", "/abs"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // The host maps each bad name to a real project with a readable catalogue. Nothing but the
    // check of the name itself can then refuse the request; without it the answer would be P1's
    // catalogue.
    SetHostProjectPath("D1", name, depot_ + "/P1");
    SetHostProjectPath(name, "P1", depot_ + "/P1");
    TestRequest by_project(kGetPath, std::string("prjCode=") + name + "&depot=D1");
    ovProcessRequest(by_project.block());
    EXPECT_TRUE(IsErrorAnswer(by_project, kPathFailure));
    TestRequest by_depot(kGetPath, std::string("prjCode=P1&depot=") + name);
    ovProcessRequest(by_depot.block());
    EXPECT_TRUE(IsErrorAnswer(by_depot, kPathFailure));
  }
}

TEST_F(GetTest, ProjectNamesInUtf8) {
  // The query's bytes are UTF-8; the names reach the tileset library in the
  // code page, and the directories on disk carry their Unicode names.
  ExpectProjectsServed({"项目", "乗", "P%31", "a b"});
}

TEST_F(GetTest, ProjectNamesOutsideCodePage936InUtf8) {
  // Names pass through the code page on their way to the tileset library, so one it cannot hold
  // would not arrive intact.
  RFE_SKIP_UNLESS_CODE_PAGE_HOLDS_ALL_UNICODE();
  ExpectProjectsServed({"한국프로젝트", "😀"});
}

TEST_F(GetTest, InvalidUtf8InTheQueryIsNoFault) {
  // The bytes FF and FE never occur in valid UTF-8. The pairs still split normally, so the path
  // failure is expected and not the parse failure.
  TestRequest request(kGetPath, "prjCode=P\xFF\xFE&depot=D1");
  EXPECT_TRUE(ovProcessRequest(request.block()));
  EXPECT_TRUE(IsErrorAnswer(request, kPathFailure));
}

TEST_F(GetTest, ReportedLongPathPrefixIsRemoved) {
  const std::string catalogue = R"({"regions":[],"nextId":9})";
  WriteCatalogue("P1", catalogue);
  SetHostProjectPath("D1", "P1", "\\\\?\\" + depot_ + "/P1");
  TestRequest request(kGetPath, "prjCode=P1&depot=D1");
  ovProcessRequest(request.block());
  EXPECT_TRUE(IsJsonAnswer(request, catalogue));
}

TEST_F(GetTest, ReadersShareTheLock) {
  const std::string catalogue = R"({"regions":[],"nextId":2})";
  const std::string path = WriteCatalogue("P1", catalogue);
  // Locks are kept per catalogue path, so the test takes the one get will use for D1 and P1.
  auto held = g_RegionsLock.For(path.c_str());
  ASSERT_EQ(held->lock.LockRead(kRegionsLockTries), 0);
  TestRequest request(kGetPath, "prjCode=P1&depot=D1");
  ovProcessRequest(request.block());
  EXPECT_TRUE(IsJsonAnswer(request, catalogue));
  // The count is the test's own hold: 0 would mean get released a hold that was not its own, 2
  // that it kept one.
  EXPECT_EQ(g_RegionsLock.Readers(), 1u) << "get gave back its own hold only";
  held->lock.UnlockRead();
}

// A writer that never lets go: get waits out its tries (about five seconds)
// and answers the time-out, with the lock's counters as they were.
TEST_F(GetTest, WriterHoldingTheLockTimesTheReadOut) {
  const std::string path = WriteCatalogue("P1", kEmptyCatalogue);
  auto held = g_RegionsLock.For(path.c_str());
  // One try is enough, as nobody else holds the lock yet.
  ASSERT_EQ(held->lock.LockWrite(1), 0);
  TestRequest request(kGetPath, "prjCode=P1&depot=D1");
  int position = 0;
  // Called directly because it reports the position reached, which ovProcessRequest does not hand
  // back.
  EXPECT_TRUE(RouteRequest(request.block(), &position));
  EXPECT_TRUE(IsErrorAnswer(request, "打开数据挂接数据库超时！"));
  // The step of get that reads under the lock: base 30200 plus 7.
  EXPECT_EQ(position, 30207);
  EXPECT_EQ(g_RegionsLock.Writers(), 1u);
  // The reader that gave up must not stay counted, while the writer counted above is the test's
  // own.
  EXPECT_EQ(g_RegionsLock.Readers(), 0u);
  held->lock.UnlockWrite();
}

}  // namespace

}  // namespace rfe
