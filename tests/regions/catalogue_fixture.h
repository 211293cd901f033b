// A project catalogue on disk for the tests of the changing region commands.
//
// CatalogueFixture resets the test host and makes a temporary depot "D1"
// whose project "P1" (and any other named) is a directory of its own; it
// writes and reads back the bytes of a project's Regions.json.  Serve (and
// RunAdd, RunDel, ...) send one request through ovProcessRequest and check
// the rules every command keeps on every road: the request is answered and
// finished, the catalogue lock is free at every host callback (so it was
// released before the answer) and nothing of it is held afterwards.
// Exchange sends a request without those checks, for threads that share
// the lock.
#ifndef TESTS_REGIONS_CATALOGUE_FIXTURE_H_
#define TESTS_REGIONS_CATALOGUE_FIXTURE_H_

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {

using Json = nlohmann::ordered_json;

inline constexpr char kDepot[] = "D1";
inline constexpr char kProject[] = "P1";

inline constexpr char kGetPath[] = "/cmd.ovx/delivery/regions/get";
inline constexpr char kAddPath[] = "/cmd.ovx/delivery/regions/add";
inline constexpr char kDelPath[] = "/cmd.ovx/delivery/regions/del";
inline constexpr char kModPath[] = "/cmd.ovx/delivery/regions/mod";
inline constexpr char kSetFilesPath[] = "/cmd.ovx/delivery/regions/setfiles";

class CatalogueFixture : public ::testing::Test {
 protected:
  CatalogueFixture();

  std::string ProjectDir(const std::string& project = kProject) const;
  std::string CataloguePath(const std::string& project = kProject) const;
  // The same path as the plug-in writes it in its log (its own separator).
  std::string LoggedCataloguePath(const std::string& project = kProject) const;
  void WriteCatalogue(const std::string& bytes, const std::string& project = kProject) const;
  void WriteCatalogue(const Json& document, const std::string& project = kProject) const;
  std::string CatalogueBytes(const std::string& project = kProject) const;
  bool CatalogueExists(const std::string& project = kProject) const;
  // The names in the project directory, sorted, but for the catalogue's lock
  // file and its history folder, which stay once made: shows stray
  // temporary files.
  std::vector<std::string> ProjectEntries(const std::string& project = kProject) const;

  // The body of every failure table: with |before| as the catalogue, one
  // request answers the error envelope of |message| with "200 OK" and leaves
  // the file and the project directory as they were.  With kFail every save
  // of the request is refused (where ScopedSaveFailure is supported).
  enum class Saves { kWork, kFail };
  void ExpectRefusal(const char* path, std::optional<std::string> query, std::optional<std::string> body,
                     const std::string& before, const std::string& message, Saves saves = Saves::kWork);

  TempDir dir_;
};

// A catalogue with every kind of node, for the commands that name one:
// region 1, folder 3 (regions 12 "B1" and 5 "B2"), region 4, folder 7 with
// three unnamed regions, region 8 without a name, region 9 named by a
// number, folder 10 with one region; root counter 11.
extern const char kSampleCatalogue[];

// kSampleCatalogue as written by the plug-in, with the node at position
// |top| of "regions" (or, when |sub| is 0 or more, at |sub| of its "sub")
// replaced by |node|.
std::string SampleCatalogueWithNode(int top, int sub, const std::string& node);

// A row of the change tables of the commands that name a node of
// kSampleCatalogue and set what the client sends (mod, setfiles).
struct NodeChangeCase {
  const char* what;
  const char* reference;  // the node the request names
  const char* value;      // the client's JSON: mod's "region", setfiles' "files"
  int top;                // the position of the node, or of its folder
  int sub;                // its position in the folder's "sub", or -1
  const char* node;       // the node as the file then holds it
  long long id;           // in the answer
  const char* name;       // in the answer
};

// Failure messages name the case by its description.
void PrintTo(const NodeChangeCase& c, std::ostream* os);

class NodeChangeTest : public CatalogueFixture, public ::testing::WithParamInterface<NodeChangeCase> {
 protected:
  // With kSampleCatalogue as the file, |run| of |body| (made of the row's
  // reference and value) answers "200 OK" and the row's node, and the file
  // then holds the sample with that node alone changed.
  void ExpectNodeChanged(std::unique_ptr<TestRequest> (*run)(const Json& body), const Json& body);
};

// A row of the failure tables of the commands that take a body (add, mod,
// setfiles).
struct BodyRefusalCase {
  const char* what;
  std::optional<std::string> catalogue;  // the file's bytes; nullopt: the table's own catalogue
  std::optional<std::string> body;
  const char* message;
};

void PrintTo(const BodyRefusalCase& c, std::ostream* os);

class BodyRefusalTest : public CatalogueFixture, public ::testing::WithParamInterface<BodyRefusalCase> {
 protected:
  // The row's body sent to |path| is refused as ExpectRefusal says, with
  // the row's catalogue as the file, else |otherwise|.
  void ExpectRowRefused(const char* path, const std::string& otherwise);
};

// The text of |good| without its member |member|, or with |member| set to
// |value|: the bodies of failure rows.
std::string BodyWithout(const Json& good, const char* member);
std::string BodyWith(const Json& good, const char* member, const Json& value);

// Server variables of a host that asks for conditional requests (the
// request's headers, HTTP_IF_MATCH and the like); ORVEL_CONDITIONAL=1 is
// added to them.
using HostVariables = std::map<std::string, std::string>;

// One request through the plug-in, with the checks above; through a host
// that asks for conditional requests when |conditional| is given.
std::unique_ptr<TestRequest> Serve(std::optional<std::string> path, std::optional<std::string> query,
                                   std::optional<std::string> body, const HostVariables* conditional = nullptr);
std::unique_ptr<TestRequest> RunAdd(const Json& body);
std::unique_ptr<TestRequest> RunDel(const std::string& query);
std::unique_ptr<TestRequest> RunMod(const Json& body);
std::unique_ptr<TestRequest> RunSetFiles(const Json& body);
std::unique_ptr<TestRequest> RunGet(const std::string& project = kProject);

// One request through the plug-in, no checks.
std::unique_ptr<TestRequest> Exchange(std::optional<std::string> path, std::optional<std::string> query,
                                      std::optional<std::string> body, const HostVariables* conditional = nullptr);

// Bodies and queries naming project |project| of depot D1.
Json AddBody(double parent_id, const Json& region, const std::string& project = kProject);
std::string DelQuery(const std::string& reference, const std::string& project = kProject);
Json ModBody(const std::string& reference, const Json& region, const std::string& project = kProject);
Json SetFilesBody(const std::string& reference, const Json& files, const std::string& project = kProject);

// The answers on the wire (UTF-8).
std::string ErrorAnswer(const std::string& message);
std::string NodeAnswer(long long id, const std::string& name);

// A test name made of the words of |what|: "no body" gives NoBody.
std::string CaseName(const std::string& what);

// The log lines the host received, without the module-name prefix, as UTF-8.
std::vector<std::string> LoggedMessages();

// While alive, every write of a file by this process is refused by the
// operating system, so a command meets the failure of its save.  Only where
// Supported(); a test skips itself otherwise.
class ScopedSaveFailure {
 public:
  ScopedSaveFailure();
  ~ScopedSaveFailure();
  ScopedSaveFailure(const ScopedSaveFailure&) = delete;
  ScopedSaveFailure& operator=(const ScopedSaveFailure&) = delete;

  static bool Supported();

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace rfe

#endif  // TESTS_REGIONS_CATALOGUE_FIXTURE_H_
