// orvel-server: serves the request plug-in over HTTP.  See command_line.h
// for the arguments.  Exit status: 0 after a stop by SIGINT or SIGTERM, 1
// when the server cannot start or fails, 2 for a bad command line.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/ops/access_log.h"
#include "host/http/answer_coding.h"
#include "host/http/client_identity.h"
#include "host/ops/command_line.h"
#include "host/ops/depot_registry.h"
#include "host/bridge/host_services.h"
#include "host/net/http_server.h"
#include "host/ops/metrics.h"
#include "host/ops/metrics_listener.h"
#include "host/http/origin_policy.h"
#include "host/bridge/plugin_library.h"
#include "host/bridge/request_router.h"
#include "host/ops/server_log.h"
#include "host/http/server_names.h"
#include "host/http/static_files.h"
#include "host/ops/stop_signals.h"

namespace orvel {
namespace {

// RunServer compares this with what the plug-in reports and accepts only an equal number, so a
// newer plug-in is turned away just like an older one.
constexpr int kHostApiVersion = 1;

// Returns the status it was given, so a caller can report and leave in one statement. It writes to
// standard error and not to the log, which may not be open yet.
int Fail(const std::string& message, int status) {
  std::fprintf(stderr, "orvel-server: %s\n", message.c_str());
  return status;
}

// Every connection takes a descriptor: the soft limit goes up to the hard
// one, so that the connection limit and not a low default decides.
void RaiseOpenFileLimit() {
  rlimit limit{};
  // If the limit cannot be read or already stands at its maximum, it stays as it is. The start
  // goes on either way.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Turns the options into the server's units. |threads| is the worker count already resolved by
// RunServer, not the raw option, because the default for max_threads derives from it. Fields not
// set here keep their defaults, and RunServer fills in the identity rules afterwards.
ServerLimits LimitsOf(const ServerOptions& options, int threads) {
  ServerLimits limits;
  limits.head_timeout = std::chrono::milliseconds(options.head_timeout_ms);
  limits.body_timeout = std::chrono::milliseconds(options.body_timeout_ms);
  limits.idle_timeout = std::chrono::milliseconds(options.idle_timeout_ms);
  limits.max_connections = options.max_connections;
  limits.queue_capacity = static_cast<size_t>(options.queue);
  limits.max_threads = options.max_threads > 0 ? options.max_threads : DefaultMaxThreads(threads);
  limits.send_timeout = std::chrono::milliseconds(options.send_timeout_ms);
  limits.stop_grace = std::chrono::milliseconds(options.stop_grace_ms);
  // MiB to bytes. The cast comes before the shift so that the shift is done in size_t: 3000 MiB is
  // 3145728000 bytes, which a 32-bit int cannot hold.
  limits.max_send_bytes = static_cast<size_t>(options.send_budget_mib) << 20;
  limits.max_spill_bytes = static_cast<size_t>(options.spill_limit_mib) << 20;
  limits.max_buffered_body_bytes = static_cast<size_t>(options.body_budget_mib) << 20;
  limits.body_min_rate = static_cast<size_t>(options.body_min_rate);
  limits.send_min_rate = static_cast<size_t>(options.send_min_rate);
  // Without a setting of its own, one client gets a quarter of all connections, but at least one:
  // 10000 gives 2500, while 3 would round down to 0 and is raised to 1.
  limits.max_client_connections =
      options.max_client_connections > 0 ? options.max_client_connections : std::max(1, options.max_connections / 4);
  // Falls back to the share set just above, so it has to come after it.
  limits.max_loopback_connections =
      options.max_loopback_connections > 0 ? options.max_loopback_connections : limits.max_client_connections;
  limits.ipv6_client_prefix_bits = options.ipv6_client_prefix_bits;
  // An empty TMPDIR counts as unset, and spill_dir then keeps its default.
  if (const char* temporary = std::getenv("TMPDIR"); temporary != nullptr && *temporary != '\0') {
    limits.spill_dir = temporary;
  }
  return limits;
}

std::string HostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

int RunServer(const ServerOptions& options) {
  std::string error;
  std::unique_ptr<ServerLog> log =
      options.log_path.empty() ? ServerLog::StandardError() : ServerLog::OpenFile(options.log_path, &error);
  if (!log) return Fail(error, 1);
  std::unique_ptr<ServerLog> access_file;
  if (!options.access_log_path.empty()) {
    access_file = ServerLog::OpenFile(options.access_log_path, &error);
    if (!access_file) return Fail(error, 1);
  }
  AccessLog access(*ParseAccessLogFormat(options.access_log_format), *log, std::move(access_file));

  OriginPolicy origins;
  // A value that does not parse ends with status 2, like any bad command line; files and
  // directories that cannot be opened end with 1.
  if (options.allow_origin && !OriginPolicy::Parse(*options.allow_origin, &origins, &error)) return Fail(error, 2);
  ServerNames names = ServerNames::Default(options.listen_host);
  ServerNames metrics_names = ServerNames::Default(options.metrics_host);
  if (options.server_names && !ServerNames::Parse(*options.server_names, &names, &error)) return Fail(error, 2);
  // Names given explicitly hold for the metrics listener too. The copy must be made before |names|
  // is moved into the router.
  if (options.server_names) metrics_names = names;
  ClientIdentityRules identity;
  if (options.user_header && !identity.SetUserHeader(*options.user_header, &error)) return Fail(error, 2);
  if (options.trust_proxy && !ClientIdentityRules::Parse(*options.trust_proxy, &identity, &error)) {
    return Fail(error, 2);
  }

  const std::string web_dir = options.web_dir.empty() ? DefaultWebDir() : options.web_dir;
  std::unique_ptr<StaticFiles> web;
  // With neither an option nor a default directory, |web| stays null and the server runs without a
  // page.
  if (!web_dir.empty()) {
    web = StaticFiles::Open(web_dir, &error);
    if (!web) return Fail(error, 1);
  }

  DepotRegistry depots;
  for (const DepotOption& depot : options.depots) {
    if (!depots.Add(depot.name, depot.dir, &error)) return Fail(error, 1);
  }

  const std::string plugin_path = options.plugin_path.empty() ? DefaultPluginPath() : options.plugin_path;
  HostServices services{log.get(), &depots};
  // Done before the plug-in is loaded, so the services are in place when its code first runs. They
  // hold plain pointers to the log and the depots, which therefore have to outlive the plug-in.
  InstallHostServices(&services);
  std::unique_ptr<PluginLibrary> plugin = PluginLibrary::Load(plugin_path, &error);
  if (!plugin) {
    // The note about the default path is added only when the user named no plug-in.
    const std::string problem = options.plugin_path.empty() ? DefaultPathProblem() : std::string();
    return Fail(problem.empty() ? error : error + "; " + problem, 1);
  }
  if (const int version = plugin->ApiVersion(); version != kHostApiVersion) {
    return Fail("the plug-in \"" + plugin_path + "\" implements host interface version " + std::to_string(version) +
                    ", this server version " + std::to_string(kHostApiVersion),
                1);
  }

  const int threads = options.threads > 0 ? options.threads : DefaultThreadCount();
  const int io_threads = options.io_threads > 0 ? options.io_threads : DefaultIoThreadCount();
  RaiseOpenFileLimit();
  int exit_status = 0;
  {
    // This inner block ends before the plug-in is unloaded, so the router and the server, which
    // use it, are gone by then. Within it, objects are destroyed in reverse order: the server goes
    // before the router, coder and metrics it refers to.
    EncodedCache encoded(static_cast<size_t>(options.encoded_cache_mib) << 20);
    AnswerCoder coder(encoded, static_cast<size_t>(options.encode_limit_mib) << 20);
    std::unique_ptr<Metrics> metrics;
    // Stays null when metrics are off, which the router and the server are then handed as it is.
    if (options.metrics != MetricsPlace::kOff) metrics = std::make_unique<Metrics>();
    RequestRouter router(*plugin, web.get(), origins, std::move(names), &coder, metrics.get(),
                         options.metrics == MetricsPlace::kMainListener, &depots);
    ServerLimits limits = LimitsOf(options, threads);
    limits.identity = std::move(identity);
    HttpServer server(router, *log, access, threads, io_threads, limits, metrics.get());
    // After a rotation moved the log files, SIGHUP opens both at their paths again.
    SignalWatcher signals(
        [&server, &log](int signal_number) {
          log->Write(std::string("received ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM") + ", stopping");
          // Stop() may come before Run(), so a signal that arrives during the rest of the start is
          // not lost.
          server.Stop();
        },
        [&log, &access] {
          std::string reopen_error;
          if (!log->Reopen(&reopen_error) || !access.Reopen(&reopen_error)) log->Write(reopen_error);
          log->Write("received SIGHUP, log files reopened");
        });
    int port = 0;
    // |port| receives the port really bound, which the URL below needs when port 0 was asked for.
    if (!server.Bind(options.listen_host, options.listen_port, &port, &error)) return Fail(error, 1);
    std::unique_ptr<MetricsListener> metrics_listener;
    if (options.metrics == MetricsPlace::kOwnListener) {
      int metrics_port = 0;
      metrics_listener =
          MetricsListener::Start(options.metrics_host, options.metrics_port, *metrics, std::move(metrics_names),
                                 &metrics_port, &error);
      if (!metrics_listener) return Fail(error, 1);
      const std::string metrics_url =
          "http://" + HostForUrl(options.metrics_host) + ":" + std::to_string(metrics_port) + "/metrics";
      log->Write("metrics on " + metrics_url);
    }
    // A server without depots runs, but answers every project as unknown:
    // said once it has started, where whoever started it looks.
    if (options.depots.empty()) std::fputs("orvel-server: no depot: every project is 'not found'\n", stderr);

    log->Write("orvel-server " ORVEL_SERVER_VERSION " with the plug-in " + plugin_path + ", " +
               std::to_string(threads) + " worker threads, " + std::to_string(io_threads) + " I/O threads" +
               (web ? ", page " + web->root() : std::string()));
    // Called once the listening socket is bound but before Run() serves a request. Its counterpart
    // with 2 follows when Run() has returned, whether by a stop or a failure; the early returns
    // above make neither call.
    plugin->EntryPoint(1);
    const std::string url = "http://" + HostForUrl(options.listen_host) + ":" + std::to_string(port);
    log->Write("listening on " + url);
    std::printf("listening on %s\n", url.c_str());
    // Standard output is buffered in blocks when it is a pipe, so without the flush a parent
    // process waiting for this line would not see it.
    std::fflush(stdout);

    if (!server.Run()) {
      log->Write("the server stopped accepting connections unexpectedly");
      exit_status = 1;
    }
    plugin->EntryPoint(2);
  }
  log->Write("stopped");
  // The plug-in goes first and the services after it, so that code it runs while unloading still
  // finds them.
  plugin.reset();
  InstallHostServices(nullptr);
  return exit_status;
}

}  // namespace
}  // namespace orvel

int main(int argc, char** argv) {
  // Must come before any thread starts: new threads inherit the signal mask, and one left
  // unblocked could take SIGTERM with its default action, ending the process at once.
  orvel::SignalWatcher::BlockSignals();
  signal(SIGPIPE, SIG_IGN);  // a client that hangs up is an error of one write, not of the process

  orvel::ServerOptions options;
  std::string error;
  if (!orvel::ParseCommandLine(argc, argv, &options, &error)) return orvel::Fail(error, 2);
  // Checked after parsing, so a bad command line fails with 2 even when it also asks for help.
  // Help wins over the version when both are given.
  if (options.show_help) {
    std::fputs(orvel::UsageText().c_str(), stdout);
    return 0;
  }
  if (options.show_version) {
    std::puts("orvel-server " ORVEL_SERVER_VERSION);
    return 0;
  }
  return orvel::RunServer(options);
}
