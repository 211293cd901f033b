// Any request through ovProcessRequest, on a project with a catalogue, and
// after each one a get of that project must still answer a readable
// catalogue.  Built with libFuzzer (the fuzz preset, scripts/fuzz).
//
// An input is: one selector byte, then lines.  The selector picks the road
// (low three bits: get, add, del, mod, setfiles, the file list, or a path of
// the input's own), its top bit sends the request without a body, and bit 6
// sends it through a host that asks for conditional requests.  The next line
// is the path when the road is the input's own; for a conditional request
// the next is the value of both If-Match and If-None-Match; the next is the
// query string; everything after it is the body.  A 412 leaves the
// catalogue as it was, and a 304 has no body.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/exports.h"
#include "platform/win_api.h"
#include "tests/support/test_host.h"

namespace {

constexpr char kCatalogue[] =
    R"({"regions":[{"name":"R1","dir":0,"id":1,"files":[]},)"
    R"({"name":"F3","dir":1,"id":3,"nextId":13,"sub":[{"name":"B1","dir":0,"id":12,"files":[]},)"
    R"({"name":"B2","dir":0,"id":5,"files":["a.dat"]}]},{"name":"R4","dir":0,"id":4,"files":["x.dat"]}],"nextId":11})";

struct Places {
  std::string depot;      // depot D1: projects P1 and P2 below it
  std::string catalogue;  // P1's Regions.json
};

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

const Places& Setup() {
  static const Places places = [] {
    // A file system in memory where there is one: every change syncs.
    const std::string base =
        ::access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::filesystem::temp_directory_path().string();
    std::string root = base + "/request_fuzzer.XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) std::abort();
    // Removed when the fuzzer ends its run; a crash leaves it for a look.
    static std::string removed_at_exit;
    removed_at_exit = root;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removed_at_exit, ignored);
    });
    Places p;
    p.depot = root + "/depot";
    for (const std::string& dir : {p.depot, p.depot + "/P1", p.depot + "/P2", root + "/plugin", root + "/plugin/pub",
                                   root + "/plugin/pub/p1", root + "/plugin/pub/p1/KWQZPData"}) {
      if (::mkdir(dir.c_str(), 0700) != 0) std::abort();
    }
    WriteFile(root + "/plugin/datasource.json", R"({"depots":{"publish":"pub"}})");
    WriteFile(root + "/plugin/pub/p1/KWQZPData/OrvelQZPFiles.json", R"({"files":[{"name":"a.qzp"}]})");
    SetModuleFileNameForTesting((root + "/plugin/RegionFilesExtender.so").c_str());
    p.catalogue = p.depot + "/P1/Regions.json";
    return p;
  }();
  return places;
}

// The next line of |rest| (without its end), and |rest| after it.
std::string TakeLine(std::string_view& rest) {
  const size_t end = rest.find('\n');
  const std::string line(rest.substr(0, end));
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Places& places = Setup();
  if (size == 0) return 0;
  ResetTestHost();
  SetHostDepot("D1", places.depot);
  WriteFile(places.catalogue, kCatalogue);

  static const char* const kPaths[] = {
      "/cmd.ovx/delivery/regions/get",      "/cmd.ovx/delivery/regions/add",  "/orvel.ovx/delivery/regions/del",
      "/cmd.ovx/delivery/regions/mod",      "/cmd.ovx/delivery/regions/setfiles",
      "/orvel.ovx/delivery/projfiles/list/p1",
  };
  const std::uint8_t selector = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const unsigned road = selector & 7u;
  std::string path = road < 6 ? std::string(kPaths[road]) : TakeLine(rest);
  const bool conditional = (selector & 0x40u) != 0;
  const std::string condition = conditional ? TakeLine(rest) : std::string();
  const std::string query = TakeLine(rest);
  std::optional<std::string> body;
  if ((selector & 0x80u) == 0) body = std::string(rest);

  {
    TestRequest request(path, query, body);
    if (conditional) {
      request.OfferConditionalRequests({{"HTTP_IF_MATCH", condition}, {"HTTP_IF_NONE_MATCH", condition}});
    }
    // A request is either taken and answered, or declined with nothing sent.
    const bool taken = ovProcessRequest(request.block());
    if (taken == request.events().empty()) Fail(taken ? "no answer to" : "an answer to a declined", path);
    if (request.Status() == "412 Precondition Failed" && ReadBytes(places.catalogue) != kCatalogue)
      Fail("a refused change changed the catalogue", path);
    if (request.Status() == "304 Not Modified" && !request.Body().empty()) Fail("a 304 with a body", path);
  }

  TestRequest get("/cmd.ovx/delivery/regions/get", "depot=D1&prjCode=P1");
  ovProcessRequest(get.block());
  if (get.Status() != "200 OK") Fail("get answered", get.Status() + " " + get.Body());
  const nlohmann::json answer = nlohmann::json::parse(get.Body(), nullptr, /*allow_exceptions=*/false);
  if (!answer.is_object() || !answer.contains("regions") || !answer["regions"].is_array())
    Fail("get answered no catalogue", get.Body());
  return 0;
}
