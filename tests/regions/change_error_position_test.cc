// The last ErrorPosition value that each changing command leaves on its main
// roads and its failures, seen through the router: router step 3, the
// dispatcher's step for the command word, then the command's own step.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "tests/regions/catalogue_fixture.h"
#include "tests/support/plugin_entry.h"

namespace rfe {

namespace {

// One request on one road: the catalogue it meets and what it sends.
struct Road {
  const char* what;
  const char* catalogue;  // the file's bytes, or nullptr for no file
  const char* path;
  // Del is the one command here that sends a query; add, mod and setfiles send a body. nullopt
  // stands for a request without that part, which is how the "without body" cases are made.
  std::optional<std::string> query;
  std::optional<std::string> body;
};

// The position is the whole value left at the end, not just the command's own step: add's step 17
// on base 303 * 100 is written as 30317.
struct PositionCase {
  Road road;
  int position;
};

// Failure messages name the case by its description.
void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.road.what; }

// Parent 0 is the top level and 3 is a folder in the sample catalogue, while 99 matches nothing
// there. The dir value is passed on unchecked, so a case can send a bad one such as 5.
std::string Add(double parent_id, int dir, const char* project = "P1") {
  return AddBody(parent_id, {{"name", "N"}, {"dir", dir}}, project).dump();
}
// A reference is either one id or "parent-child": "3-12" names node 12 inside folder 3. "1-2-3"
// has a part too many and serves as a bad reference.
std::string Mod(const char* reference, const char* project = "P1") {
  return ModBody(reference, {{"name", "N"}}, project).dump();
}
// The file list is empty, so the outcome of a case depends only on the reference, the project and
// the catalogue it meets.
std::string SetFiles(const char* reference, const char* project = "P1") {
  return SetFilesBody(reference, Json::array(), project).dump();
}

// Several roads may share a value, and a later step may store a smaller one: mod reads its
// catalogue at 30555 but ends at 30516 when the node is missing. Compare for equality only; the
// numbers do not rank how far a command got.
const PositionCase kPositions[] = {
    // add: base 303 * 100.
    {{"add success", kSampleCatalogue, kAddPath, std::nullopt, Add(0, 0)}, 30317},
    {{"add creating the catalogue", nullptr, kAddPath, std::nullopt, Add(0, 1)}, 30317},
    {{"add without body", kSampleCatalogue, kAddPath, std::nullopt, std::nullopt}, 30313},
    {{"add with a body that is no JSON", kSampleCatalogue, kAddPath, std::nullopt, "x"}, 30313},
    {{"add with a bad member", kSampleCatalogue, kAddPath, std::nullopt, R"({"prjCode":"P1"})"}, 30314},
    {{"add without project path", kSampleCatalogue, kAddPath, std::nullopt, Add(0, 0, "P9")}, 30314},
    {{"add with a bad catalogue", R"({"regions":[]})", kAddPath, std::nullopt, Add(0, 0)}, 30315},
    {{"add without parent", kSampleCatalogue, kAddPath, std::nullopt, Add(99, 0)}, 30316},
    {{"add with a bad dir", kSampleCatalogue, kAddPath, std::nullopt, Add(0, 5)}, 30316},
    // del: base 304 * 100.
    {{"del success", kSampleCatalogue, kDelPath, DelQuery("3-12"), std::nullopt}, 30424},
    {{"del with a bad query", kSampleCatalogue, kDelPath, "prjCode", std::nullopt}, 30402},
    {{"del with a bad reference", kSampleCatalogue, kDelPath, DelQuery("1-2-3"), std::nullopt}, 30419},
    {{"del without project path", kSampleCatalogue, kDelPath, DelQuery("1", "P9"), std::nullopt}, 30420},
    {{"del without catalogue", nullptr, kDelPath, DelQuery("1"), std::nullopt}, 30420},
    {{"del with a bad catalogue", "{}", kDelPath, DelQuery("1"), std::nullopt}, 30421},
    {{"del without node", kSampleCatalogue, kDelPath, DelQuery("99"), std::nullopt}, 30422},
    // mod: base 305 * 100.
    {{"mod success", kSampleCatalogue, kModPath, std::nullopt, Mod("3-12")}, 30558},
    {{"mod without body", kSampleCatalogue, kModPath, std::nullopt, std::nullopt}, 30553},
    {{"mod with a bad member", kSampleCatalogue, kModPath, std::nullopt, R"({"prjCode":1})"}, 30554},
    {{"mod with a bad reference", kSampleCatalogue, kModPath, std::nullopt, Mod("")}, 30554},
    {{"mod without catalogue", nullptr, kModPath, std::nullopt, Mod("1")}, 30554},
    {{"mod with a bad catalogue", R"({"regions":[]})", kModPath, std::nullopt, Mod("1")}, 30555},
    {{"mod without node", kSampleCatalogue, kModPath, std::nullopt, Mod("99")}, 30516},
    {{"mod without parent", kSampleCatalogue, kModPath, std::nullopt, Mod("99-1")}, 30516},
    // setfiles: the dispatcher keeps 301, so the base is 301 * 100.
    {{"setfiles success", kSampleCatalogue, kSetFilesPath, std::nullopt, SetFiles("3-12")}, 30188},
    {{"setfiles without body", kSampleCatalogue, kSetFilesPath, std::nullopt, std::nullopt}, 30180},
    {{"setfiles with a bad member", kSampleCatalogue, kSetFilesPath, std::nullopt, R"({"prjCode":"P1"})"}, 30180},
    {{"setfiles with a bad reference", kSampleCatalogue, kSetFilesPath, std::nullopt, SetFiles("1-2-3")}, 30102},
    {{"setfiles without project path", kSampleCatalogue, kSetFilesPath, std::nullopt, SetFiles("1", "P9")}, 30182},
    {{"setfiles without catalogue", nullptr, kSetFilesPath, std::nullopt, SetFiles("1")}, 30182},
    {{"setfiles with a bad catalogue", "{}", kSetFilesPath, std::nullopt, SetFiles("1")}, 30184},
    {{"setfiles without node", kSampleCatalogue, kSetFilesPath, std::nullopt, SetFiles("99")}, 30184},
};

// Writes the road's catalogue and makes its request.
class RoadFixture : public CatalogueFixture {
 protected:
  // The returned reference points into request_, so it holds until the next Arrange call or the
  // end of the fixture.
  TestRequest& Arrange(const Road& road) {
    // No file at all and a file with bad content are different roads: del ends at 30420 with
    // nullptr but at 30421 with "{}".
    if (road.catalogue != nullptr) WriteCatalogue(std::string(road.catalogue));
    request_ = std::make_unique<TestRequest>(road.path, road.query, road.body);
    return *request_;
  }

  std::unique_ptr<TestRequest> request_;
};

// CatalogueFixture already brings the gtest Test base, so the parameter comes through
// WithParamInterface; TestWithParam would add a second Test base.
class ErrorPositionTest : public RoadFixture, public ::testing::WithParamInterface<PositionCase> {};

// The failure roads must return true and finish the request as well: a refused command still
// counts as handled, and only the position tells the steps apart.
TEST_P(ErrorPositionTest, LastValueNamesTheStep) {
  const PositionCase& c = GetParam();
  TestRequest& request = Arrange(c.road);
  int position = 0;
  EXPECT_TRUE(RouteRequest(request.block(), &position));
  EXPECT_TRUE(request.Finished());
  EXPECT_EQ(position, c.position);
}

// gtest wants unique test names within a suite, so two cases in the table must not have
// descriptions that CaseName turns into the same name.
INSTANTIATE_TEST_SUITE_P(Roads, ErrorPositionTest, ::testing::ValuesIn(kPositions),
                         [](const auto& info) { return CaseName(info.param.road.what); });

// Every value a command stores on its road, seen at the moments the outside
// can watch: the fetch of the body, each file access (the read under the
// lock, then the save), the answer's header, and the value left at the end.
// One trace per road pins the order of the steps as well as their values.
using Trace = std::vector<std::pair<std::string, int>>;

// The file access hook receives nothing but a path, so it reaches the running test's locals
// through these two pointers. Both must be set before the hook is installed, because
// NoteFileAccess dereferences them without a check.
int* g_watched_position = nullptr;
Trace* g_trace = nullptr;

// The catalogue's own file accesses; its history's are not traced.
void NoteFileAccess(const char* path) {
  if (std::string_view(path).find("Regions.history") == std::string_view::npos)
    g_trace->emplace_back("file", *g_watched_position);
}

struct TraceCase {
  Road road;
  Trace trace;
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.road.what; }

// Taking "del success" as an example: the read comes at 30421, the save and the answer's header at
// 30423, and 30424 is stored only after the header went out. "add creating the catalogue" has one
// file access more than a plain add, at 30314, before the read at 30315. Roads that fail before
// the read have no "file" entry.
const TraceCase kTraces[] = {
    {{"add success", kSampleCatalogue, kAddPath, std::nullopt, Add(0, 0)},
     {{"body", 30313}, {"file", 30315}, {"file", 30317}, {"answer", 30317}, {"end", 30317}}},
    {{"add creating the catalogue", nullptr, kAddPath, std::nullopt, Add(0, 1)},
     {{"body", 30313}, {"file", 30314}, {"file", 30315}, {"file", 30317}, {"answer", 30317}, {"end", 30317}}},
    {{"add into a folder", kSampleCatalogue, kAddPath, std::nullopt, Add(3, 0)},
     {{"body", 30313}, {"file", 30315}, {"file", 30317}, {"answer", 30317}, {"end", 30317}}},
    {{"add with a bad dir", kSampleCatalogue, kAddPath, std::nullopt, Add(0, 5)},
     {{"body", 30313}, {"file", 30315}, {"answer", 30316}, {"end", 30316}}},
    {{"add with a body that is no JSON", kSampleCatalogue, kAddPath, std::nullopt, "x"},
     {{"body", 30313}, {"answer", 30313}, {"end", 30313}}},
    {{"del success", kSampleCatalogue, kDelPath, DelQuery("3-12"), std::nullopt},
     {{"file", 30421}, {"file", 30423}, {"answer", 30423}, {"end", 30424}}},
    {{"del without node", kSampleCatalogue, kDelPath, DelQuery("99"), std::nullopt},
     {{"file", 30421}, {"answer", 30422}, {"end", 30422}}},
    {{"del with a bad reference", kSampleCatalogue, kDelPath, DelQuery("1-2-3"), std::nullopt},
     {{"answer", 30419}, {"end", 30419}}},
    {{"mod success", kSampleCatalogue, kModPath, std::nullopt, Mod("3-12")},
     {{"body", 30553}, {"file", 30555}, {"file", 30557}, {"answer", 30557}, {"end", 30558}}},
    {{"mod without node", kSampleCatalogue, kModPath, std::nullopt, Mod("99")},
     {{"body", 30553}, {"file", 30555}, {"answer", 30516}, {"end", 30516}}},
    {{"mod with a bad catalogue", R"({"regions":[]})", kModPath, std::nullopt, Mod("1")},
     {{"body", 30553}, {"file", 30555}, {"answer", 30555}, {"end", 30555}}},
    {{"setfiles success", kSampleCatalogue, kSetFilesPath, std::nullopt, SetFiles("3-12")},
     {{"body", 30180}, {"file", 30182}, {"file", 30188}, {"answer", 30188}, {"end", 30188}}},
    {{"setfiles without node", kSampleCatalogue, kSetFilesPath, std::nullopt, SetFiles("99")},
     {{"body", 30180}, {"file", 30182}, {"answer", 30184}, {"end", 30184}}},
    {{"setfiles with a bad reference", kSampleCatalogue, kSetFilesPath, std::nullopt, SetFiles("1-2-3")},
     {{"body", 30180}, {"answer", 30102}, {"end", 30102}}},
};

class ErrorPositionTraceTest : public RoadFixture, public ::testing::WithParamInterface<TraceCase> {
 protected:
  // This repeats the cleanup for a test body left by an exception, which would skip its own reset.
  // The hook goes first, since a call after the pointers are cleared would dereference null.
  ~ErrorPositionTraceTest() override {
    platform::SetFileAccessHookForTesting(nullptr);
    g_watched_position = nullptr;
    g_trace = nullptr;
  }
};

TEST_P(ErrorPositionTraceTest, StepsComeInOrder) {
  const TraceCase& c = GetParam();
  TestRequest& request = Arrange(c.road);
  int position = 0;
  Trace trace;
  g_watched_position = &position;
  g_trace = &trace;
  // The callbacks capture locals of this test by reference, while the request lives on in the
  // fixture; nothing may drive the request after the body returns.
  request.on_post_data = [&] { trace.emplace_back("body", position); };
  request.on_callback = [&](HostEvent::Kind kind) {
    // Other kinds of host events are skipped, so that an answer adds one entry at its header.
    if (kind == HostEvent::kHeader) trace.emplace_back("answer", position);
  };
  // Installed after Arrange, so that writing the starting catalogue cannot add entries to the
  // trace.
  platform::SetFileAccessHookForTesting(NoteFileAccess);
  EXPECT_TRUE(RouteRequest(request.block(), &position));
  platform::SetFileAccessHookForTesting(nullptr);
  trace.emplace_back("end", position);
  EXPECT_TRUE(request.Finished());
  // The whole vector is compared, so a missing step, an additional file access or a changed order
  // fails just as a wrong value does.
  EXPECT_EQ(trace, c.trace);
}

INSTANTIATE_TEST_SUITE_P(Roads, ErrorPositionTraceTest, ::testing::ValuesIn(kTraces),
                         [](const auto& info) { return CaseName(info.param.road.what); });

// The failures of the save and of the lock, which need the file system or
// the lock to be arranged.
class ErrorPositionOfArrangedFailuresTest : public CatalogueFixture {};

// Add and setfiles end at the same value whether the save works or not (30317 and 30188), so the
// position alone proves little there; the unchanged bytes show that the save failed. Del and mod
// stop one short of their success values, at 30423 and 30557.
TEST_F(ErrorPositionOfArrangedFailuresTest, SaveFailures) {
  if (!ScopedSaveFailure::Supported()) GTEST_SKIP() << "saves cannot be made to fail here";
  const struct {
    const char* path;
    std::optional<std::string> query, body;
    int position;
  } cases[] = {
      {kAddPath, std::nullopt, Add(0, 0), 30317},
      {kDelPath, DelQuery("4"), std::nullopt, 30423},
      {kModPath, std::nullopt, Mod("4"), 30557},
      {kSetFilesPath, std::nullopt, SetFiles("4"), 30188},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Written anew for each command, so that a case does not depend on what the one before it
    // left.
    WriteCatalogue(std::string(kSampleCatalogue));
    TestRequest request(c.path, c.query, c.body);
    int position = 0;
    {
      // The inner scope ends the arranged failure before the checks and before the next round
      // writes its catalogue.
      ScopedSaveFailure failing;
      RouteRequest(request.block(), &position);
    }
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(CatalogueBytes(), kSampleCatalogue);
  }
  // A catalogue that cannot be created: add stops before its lock.
  TestRequest request(kAddPath, std::nullopt, Add(0, 0, "P2"));
  // The directory has to exist: a project without a path also ends at 30314, and the case would
  // then pass without reaching the creation of the file.
  dir_.MakeDir("P2");
  int position = 0;
  {
    ScopedSaveFailure failing;
    RouteRequest(request.block(), &position);
  }
  EXPECT_EQ(position, 30314);
  EXPECT_FALSE(CatalogueExists("P2"));
}

}  // namespace

}  // namespace rfe
