/*
 * Puts a project catalogue on disk for the region command tests, sends requests through
 * ovProcessRequest and builds the texts that answers and files are compared with. A test writes
 * Regions.json, sends a body or query with Serve or a Run helper, then checks the answer, the file
 * and the directory listing. The JSON is ordered_json compared as dumped text, so member order and
 * spacing count. The catalogue lock and the file size limit belong to the whole process, so
 * requests sent through Serve must not overlap with others.
 */
#include "tests/regions/catalogue_fixture.h"

#include <algorithm>
#include <filesystem>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#endif

#include "common/plugin_settings.h"
#include "platform/orvelfc/string_utils.h"
#include "platform/path_sep.h"
#include "regions/regions_lock.h"
#include "tests/support/plugin_entry.h"

namespace rfe {

namespace fs = std::filesystem;

// Kept without spaces, in the form dump() writes, because SampleCatalogueWithNode parses and dumps
// it and its result is compared byte for byte. Each nextId is one above the highest id at its
// level: folder 3 holds 12 and 5 and has 13, the root goes up to 10 and has 11.
const char kSampleCatalogue[] =
    R"({"regions":[{"name":"R1","dir":0,"id":1,"files":[]},)"
    R"({"name":"F3","dir":1,"id":3,"nextId":13,"sub":[{"name":"B1","dir":0,"id":12,"files":[]},)"
    R"({"name":"B2","dir":0,"id":5,"files":["a.dat"]}]},)"
    R"({"name":"R4","dir":0,"id":4,"files":["x.dat"]},)"
    R"({"name":"F7","dir":1,"id":7,"nextId":4,"sub":[{"dir":0,"id":1,"files":[]},{"dir":0,"id":2,"files":[]},)"
    R"({"dir":0,"id":3,"files":[]}]},)"
    R"({"dir":0,"id":8,"files":[]},{"name":9,"dir":0,"id":9,"files":[]},)"
    R"({"name":"F10","dir":1,"id":10,"nextId":2,"sub":[{"name":"only","dir":0,"id":1,"files":[]}]}],"nextId":11})";

std::string SampleCatalogueWithNode(int top, int sub, const std::string& node) {
  Json catalogue = Json::parse(kSampleCatalogue);
  // Positions count from 0 and are not ids: top 1 with sub 1 is region 5 "B2" in folder 3, while
  // top 1 with sub -1 is folder 3 itself.
  Json& replaced = sub < 0 ? catalogue["regions"][top] : catalogue["regions"][top]["sub"][sub];
  replaced = Json::parse(node);
  return catalogue.dump();
}

CatalogueFixture::CatalogueFixture() {
  // The plug-in reads its settings once, when the application starts; done
  // here, that read is no part of the first request a test watches.
  LoadPluginSettings();
  ResetTestHost();
  SetHostDepot(kDepot, dir_.path());
  // ProjectEntries needs the directory even when no catalogue was written, since
  // directory_iterator throws on a missing one.
  dir_.MakeDir(kProject);
}

std::string CatalogueFixture::ProjectDir(const std::string& project) const { return dir_.path() + "/" + project; }

std::string CatalogueFixture::CataloguePath(const std::string& project) const {
  return ProjectDir(project) + "/Regions.json";
}

std::string CatalogueFixture::LoggedCataloguePath(const std::string& project) const {
  // The macro has to expand to a string literal, which the compiler joins to the file name; the
  // separators before it stay "/".
  return ProjectDir(project) + OV_PATH_SEP_STR "Regions.json";
}

void CatalogueFixture::WriteCatalogue(const std::string& bytes, const std::string& project) const {
  dir_.WriteFile(project + "/Regions.json", bytes);
}

void CatalogueFixture::WriteCatalogue(const Json& document, const std::string& project) const {
  WriteCatalogue(document.dump(), project);
}

std::string CatalogueFixture::CatalogueBytes(const std::string& project) const {
  return ReadFileBytes(CataloguePath(project));
}

bool CatalogueFixture::CatalogueExists(const std::string& project) const { return PathExists(CataloguePath(project)); }

std::vector<std::string> CatalogueFixture::ProjectEntries(const std::string& project) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(ProjectDir(project))) {
    const std::string name = entry.path().filename().string();
    if (name != "Regions.json.lock" && name != "Regions.history") names.push_back(name);
  }
  // The order of directory iteration is unspecified, and callers compare the whole vector.
  std::sort(names.begin(), names.end());
  return names;
}

// The result of ovProcessRequest is dropped and the lock is not looked at: with other threads at
// work, their holds on g_RegionsLock would show up in checks like those of Serve.
std::unique_ptr<TestRequest> Exchange(std::optional<std::string> path, std::optional<std::string> query,
                                      std::optional<std::string> body, const HostVariables* conditional) {
  auto request = std::make_unique<TestRequest>(std::move(path), std::move(query), std::move(body));
  if (conditional != nullptr) request->OfferConditionalRequests(*conditional);
  ovProcessRequest(request->block());
  return request;
}

void CatalogueFixture::ExpectRefusal(const char* path, std::optional<std::string> query,
                                     std::optional<std::string> body, const std::string& before,
                                     const std::string& message, Saves saves) {
  WriteCatalogue(before);
  std::unique_ptr<TestRequest> request;
  {
    // The refusal must begin after WriteCatalogue, which writes a file itself, and ends with this
    // block, before the checks. Where it is not supported the object does nothing and the save
    // goes through, so a kFail caller has to skip beforehand.
    std::optional<ScopedSaveFailure> failing;
    if (saves == Saves::kFail) failing.emplace();
    request = Serve(path, std::move(query), std::move(body));
  }
  EXPECT_EQ(request->Status(), "200 OK");
  EXPECT_EQ(request->Body(), ErrorAnswer(message));
  EXPECT_EQ(CatalogueBytes(), before);
  EXPECT_EQ(ProjectEntries(), std::vector<std::string>{"Regions.json"});
}

void PrintTo(const NodeChangeCase& c, std::ostream* os) { *os << c.what; }

void NodeChangeTest::ExpectNodeChanged(std::unique_ptr<TestRequest> (*run)(const Json& body), const Json& body) {
  const NodeChangeCase& c = GetParam();
  WriteCatalogue(std::string(kSampleCatalogue));
  const std::unique_ptr<TestRequest> request = run(body);
  EXPECT_EQ(request->Status(), "200 OK");
  EXPECT_EQ(request->Body(), NodeAnswer(c.id, c.name));
  EXPECT_EQ(CatalogueBytes(), SampleCatalogueWithNode(c.top, c.sub, c.node));
}

void PrintTo(const BodyRefusalCase& c, std::ostream* os) { *os << c.what; }

void BodyRefusalTest::ExpectRowRefused(const char* path, const std::string& otherwise) {
  const BodyRefusalCase& c = GetParam();
  // Only nullopt selects |otherwise|; an empty string in the row is written as an empty file.
  ExpectRefusal(path, std::nullopt, c.body, c.catalogue.value_or(otherwise), c.message);
}

std::string BodyWithout(const Json& good, const char* member) {
  Json body = good;
  body.erase(member);
  return body.dump();
}

std::string BodyWith(const Json& good, const char* member, const Json& value) {
  Json body = good;
  // An existing member keeps its place and a new one goes to the end, as ordered_json does.
  body[member] = value;
  return body.dump();
}

std::unique_ptr<TestRequest> Serve(std::optional<std::string> path, std::optional<std::string> query,
                                   std::optional<std::string> body, const HostVariables* conditional) {
  auto request = std::make_unique<TestRequest>(std::move(path), std::move(query), std::move(body));
  if (conditional != nullptr) request->OfferConditionalRequests(*conditional);
  int callbacks_under_lock = 0;
  // Counts instead of failing at each callback, so a lock held too long gives one message per
  // request.
  request->on_callback = [&callbacks_under_lock](HostEvent::Kind) {
    if (g_RegionsLock.Writers() != 0 || g_RegionsLock.Readers() != 0) ++callbacks_under_lock;
  };
  EXPECT_TRUE(ovProcessRequest(request->block()));
  // The callback refers to a local of this function, and the request outlives it.
  request->on_callback = nullptr;
  EXPECT_EQ(callbacks_under_lock, 0) << "the catalogue lock was held while the answer was sent";
  EXPECT_TRUE(request->Finished()) << "the request was not finished with success status";
  EXPECT_EQ(g_RegionsLock.Writers(), 0u);
  EXPECT_EQ(g_RegionsLock.Readers(), 0u);
  EXPECT_FALSE(g_RegionsLock.GuardHeld());
  return request;
}

std::unique_ptr<TestRequest> RunAdd(const Json& body) { return Serve(kAddPath, std::nullopt, body.dump()); }
std::unique_ptr<TestRequest> RunDel(const std::string& query) { return Serve(kDelPath, query, std::nullopt); }
std::unique_ptr<TestRequest> RunMod(const Json& body) { return Serve(kModPath, std::nullopt, body.dump()); }
std::unique_ptr<TestRequest> RunSetFiles(const Json& body) { return Serve(kSetFilesPath, std::nullopt, body.dump()); }

std::unique_ptr<TestRequest> RunGet(const std::string& project) {
  return Serve(kGetPath, "prjCode=" + project + "&depot=" + kDepot, std::nullopt);
}

Json AddBody(double parent_id, const Json& region, const std::string& project) {
  Json body = Json::object();
  body["prjCode"] = project;
  body["depot"] = kDepot;
  // A double is dumped with its fraction, so parent 3 travels as 3.0.
  body["parentId"] = parent_id;
  body["region"] = region;
  return body;
}

std::string DelQuery(const std::string& reference, const std::string& project) {
  // Nothing is percent-encoded here; a reference with reserved characters must come already
  // encoded. "4" gives prjCode=P1&depot=D1&id=4.
  return "prjCode=" + project + "&depot=" + kDepot + "&id=" + reference;
}

Json ModBody(const std::string& reference, const Json& region, const std::string& project) {
  Json body = Json::object();
  body["prjCode"] = project;
  // Sent as a JSON string, unlike the numeric parentId of add, so that references such as "3-12"
  // fit.
  body["id"] = reference;
  body["depot"] = kDepot;
  body["region"] = region;
  return body;
}

Json SetFilesBody(const std::string& reference, const Json& files, const std::string& project) {
  Json body = Json::object();
  body["prjCode"] = project;
  body["id"] = reference;
  body["files"] = files;
  body["depot"] = kDepot;
  return body;
}

// ErrorCode must be set before DisplayText, as insertion order is the order in the text. dump()
// throws if |message| is not valid UTF-8.
std::string ErrorAnswer(const std::string& message) {
  Json inner = Json::object();
  inner["ErrorCode"] = 1;
  inner["DisplayText"] = message;
  Json envelope = Json::object();
  envelope["Error"] = inner;
  return envelope.dump();
}

std::string NodeAnswer(long long id, const std::string& name) {
  Json answer = Json::object();
  answer["id"] = id;
  answer["name"] = name;
  return answer.dump();
}

// googletest accepts only letters, digits and underscores in these names and wants them unique in
// a suite, so descriptions that differ in punctuation alone would clash.
std::string CaseName(const std::string& what) {
  std::string name;
  bool word_start = true;
  for (const char c : what) {
    // Plain ranges keep this independent of the locale and of the sign of char; bytes of non-ASCII
    // text merely separate words.
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) {
      word_start = true;
      continue;
    }
    // Only the first character of a word is raised, and a digit counts as one: "no 2nd body" gives
    // No2ndBody.
    name += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    word_start = false;
  }
  return name;
}

std::vector<std::string> LoggedMessages() {
  const std::string prefix = "RegionFilesExtender\xA3\xBA";
  std::vector<std::string> messages;
  for (const std::string& line : HostLogLines()) {
    std::string text = line;
    // Compared before the conversion, because the prefix ends in non-ASCII bytes in the encoding
    // of the raw line. A line without it is kept whole.
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    if (!text.empty() && text.back() == '\n') text.pop_back();
    messages.push_back(OVStringUtils::AnsiToUtf8(text));
  }
  return messages;
}

#if !defined(_WIN32)

// The file size limit of the process set to 0 refuses every write to a
// file, also to a process with every privilege; the signal that the refusal
// raises is ignored meanwhile, so the write only returns its error.
struct ScopedSaveFailure::Saved {
  rlimit limit{};
  struct sigaction action {};
};

bool ScopedSaveFailure::Supported() { return true; }

ScopedSaveFailure::ScopedSaveFailure() : saved_(std::make_unique<Saved>()) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Ignored before the limit drops, since the default action of SIGXFSZ ends the process at the
  // first refused write.
  sigaction(SIGXFSZ, &ignore, &saved_->action);
  getrlimit(RLIMIT_FSIZE, &saved_->limit);
  rlimit none = saved_->limit;
  // Only the soft limit is lowered. An unprivileged process cannot raise its hard limit again, so
  // the destructor could not undo that.
  none.rlim_cur = 0;
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
}

ScopedSaveFailure::~ScopedSaveFailure() {
  // Undone in reverse order, so no write meets the zero limit with the signal's old action back in
  // force.
  setrlimit(RLIMIT_FSIZE, &saved_->limit);
  sigaction(SIGXFSZ, &saved_->action, nullptr);
}

#else

// Defined although empty, because the destructor of unique_ptr needs a complete type; saved_ stays
// null here.
struct ScopedSaveFailure::Saved {};
bool ScopedSaveFailure::Supported() { return false; }
ScopedSaveFailure::ScopedSaveFailure() = default;
ScopedSaveFailure::~ScopedSaveFailure() = default;

#endif

}  // namespace rfe
