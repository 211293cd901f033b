// What telling who sent a request and whether its Host is one of the
// server's names costs on the request path: the client of a request from
// an untrusted peer and through a trusted proxy, the name check of a get
// under a name of the server's own, and that of a change under another
// name (which splits the path as well).
#include <benchmark/benchmark.h>

#include <string>

#include "host/http/change_origin_check.h"
#include "host/http/client_identity.h"
#include "host/http/server_names.h"

namespace {

const orvel::HeaderFields kHeaders = {{"Host", "127.0.0.1:8080"},
                                      {"User-Agent", "Mozilla/5.0"},
                                      {"Accept-Encoding", "gzip, br"},
                                      {"X-Forwarded-For", "203.0.113.9, 10.1.2.3"},
                                      {"X-Remote-User", "survey-editor"}};

void BM_IdentifyWithNoProxyTrusted(benchmark::State& state) {
  const orvel::ClientIdentityRules rules;
  for (auto _ : state) benchmark::DoNotOptimize(rules.Identify("127.0.0.1", kHeaders));
}
BENCHMARK(BM_IdentifyWithNoProxyTrusted);

void BM_IdentifyThroughTrustedProxies(benchmark::State& state) {
  orvel::ClientIdentityRules rules;
  std::string error;
  orvel::ClientIdentityRules::Parse("127.0.0.1, 10.0.0.0/8", &rules, &error);
  for (auto _ : state) benchmark::DoNotOptimize(rules.Identify("127.0.0.1", kHeaders));
}
BENCHMARK(BM_IdentifyThroughTrustedProxies);

// The check of Answer(): the name first, the path only under another.
void NameCheck(benchmark::State& state, const char* method, const char* host, const char* target) {
  const orvel::ServerNames names = orvel::ServerNames::Default("127.0.0.1");
  orvel::ParsedRequest request;
  request.method = method;
  request.host = host;
  request.SetTarget(target);
  for (auto _ : state) {
    benchmark::DoNotOptimize(!names.Names(request.host) && orvel::NeedsServerName(request));
  }
}
BENCHMARK_CAPTURE(NameCheck, AGet, "GET", "127.0.0.1:8080",
                  "/cmd.ovx/delivery/regions/get?prjCode=project-42&depot=bench");
BENCHMARK_CAPTURE(NameCheck, AChangeUnderAnotherName, "POST", "evil.test:8080", "/cmd.ovx/delivery/regions/add");

}  // namespace

BENCHMARK_MAIN();
