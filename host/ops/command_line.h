// The command line of orvel-server.
//
//   orvel-server [--listen HOST:PORT] [--plugin FILE] [--depot NAME=DIR]...
//                [--threads N] [--log FILE] [--web DIR] [--allow-origin LIST]
//                [--max-connections N] [--queue N] [--io-threads N]
//                [--head-timeout S] [--body-timeout S] [--idle-timeout S]
//                [--send-timeout S] [--stop-grace S] [--send-budget MIB] [--spill-limit MIB]
//                [--body-budget MIB]
//                [--body-min-rate BYTES] [--send-min-rate BYTES] [--max-threads N]
//                [--max-client-connections N] [--max-loopback-connections N]
//                [--ipv6-client-prefix BITS]
//                [--encoded-cache MIB] [--encode-limit MIB]
//                [--access-log FILE] [--access-log-format F]
//                [--metrics-listen HOST:PORT|main|off] [--server-name LIST]
//                [--trust-proxy LIST] [--user-header NAME] [--help] [--version]
//
// Every option also takes the form --name=value.  ParseCommandLine only
// reads the arguments: it prints nothing, exits never and touches no file.
#ifndef HOST_OPS_COMMAND_LINE_H_
#define HOST_OPS_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <vector>

namespace orvel {

struct DepotOption {
  std::string name;
  std::string dir;
};

// Where GET /metrics is answered.
enum class MetricsPlace { kMainListener, kOwnListener, kOff };

struct ServerOptions {
  std::string listen_host = "127.0.0.1";
  int listen_port = 8080;           // 0: any free port
  std::string plugin_path;          // empty: the plug-in beside the executable
  std::vector<DepotOption> depots;  // in the order given; names are unique
  int threads = 0;                  // 0: DefaultThreadCount()
  std::string log_path;             // empty: standard error
  std::string access_log_path;      // empty: the access lines go to the server log
  std::string access_log_format = "default";  // checked by ParseAccessLogFormat
  MetricsPlace metrics = MetricsPlace::kMainListener;
  std::string metrics_host;  // with kOwnListener
  int metrics_port = 0;
  std::string web_dir;              // empty: the installed page, if any
  std::optional<std::string> allow_origin;  // checked by OriginPolicy::Parse; none: the default policy
  std::optional<std::string> server_names;  // checked by ServerNames::Parse; none: ServerNames::Default
  std::optional<std::string> trust_proxy;   // checked by ClientIdentityRules::Parse; none: no proxy trusted
  std::optional<std::string> user_header;   // checked by ClientIdentityRules::SetUserHeader; none: X-Remote-User
  int max_connections = 10000;
  int queue = 1024;                 // plug-in calls waiting for a worker
  int io_threads = 0;               // 0: DefaultIoThreadCount()
  int head_timeout_ms = 10000;
  int body_timeout_ms = 10000;
  int idle_timeout_ms = 60000;
  int send_timeout_ms = 10000;
  int stop_grace_ms = 10000;
  int send_budget_mib = 256;          // answers held in memory by all connections
  int spill_limit_mib = 1024;         // spill files of answers of all connections
  int body_budget_mib = 256;          // request bodies held by all connections
  int body_min_rate = 1024;           // bytes a second; 0: none
  int send_min_rate = 1024;           // bytes a second a client takes of an answer; 0: any
  int max_threads = 0;                // 0: DefaultMaxThreads(threads)
  int max_client_connections = 0;     // 0: a quarter of max_connections
  int max_loopback_connections = 0;   // 0: as max_client_connections
  int ipv6_client_prefix_bits = 64;   // an IPv6 client's network
  int encoded_cache_mib = 64;       // EncodedCache's budget, in MiB
  int encode_limit_mib = 64;        // AnswerCoder's encoding budget, in MiB
  bool show_help = false;
  bool show_version = false;
};

// Fills |options| from argv[1..argc-1].  On a bad argument returns false
// and sets |error| to one line that names the argument and the problem.
bool ParseCommandLine(int argc, const char* const* argv, ServerOptions* options, std::string* error);

// The number of processors that the process may use, but at least 4.
int DefaultThreadCount();
// How far the worker pool grows for calls that wait (WorkerPool).
int DefaultMaxThreads(int threads);

// Half the number of processors that the process may use, from 1 to 4.
int DefaultIoThreadCount();

// The text that --help prints.
std::string UsageText();

}  // namespace orvel

#endif  // HOST_OPS_COMMAND_LINE_H_
