/*
 * Turns the program's arguments into a ServerOptions and computes the thread defaults that depend
 * on the machine. ParseCommandLine splits each argument into a name and a value, asks TakesValue
 * whether the name is known, and hands the pair to ApplyOption, which picks the parser and writes
 * the field. Two tables drive both steps for numbers and times; the other options are named in
 * each function by hand. The first problem ends the parsing with one message. The thread defaults
 * are not applied here: a thread field that is still 0 afterwards asks for them.
 */
#include "host/ops/command_line.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <thread>

#include "host/ops/access_log.h"

namespace orvel {
namespace {

// Bounds --threads, --max-threads and both worker defaults. It also keeps the product in
// DefaultMaxThreads small: 4096 * 16 is 65536, far inside an int.
constexpr int kMaxThreads = 4096;

// Parses a whole decimal text into [low, high].
bool ParseInt(std::string_view text, int low, int high, int* out) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character that is no digit, so ptr != end refuses "80x". It
  // skips no blanks and takes no "+", and it reports a number too large for an int in ec. |out| is
  // written only after these tests, so a refused text leaves the option at its former value.
  if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) return false;
  *out = value;
  return true;
}

// HOST:PORT, with an IPv6 host in brackets: [::1]:8080.
// HOST:PORT (the host may be "[v6]") into |host| and |port|; |name| is the
// option's, for the message.
bool ParseHostPort(std::string_view name, std::string_view text, std::string* host_out, int* port_out,
                   std::string* error) {
  const std::string option(name);
  // The last colon ends the host, since an IPv6 host has colons of its own: "[::1]:8080" splits at
  // index 5 into "[::1]" and "8080".
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    *error = option + ": expected HOST:PORT, got \"" + std::string(text) + "\"";
    return false;
  }
  std::string_view host = text.substr(0, colon);
  // The brackets belong to the notation, so "[::1]" is stored as "::1". The size test comes first
  // because front() and back() need a view that is not empty. The test for an empty host follows
  // the stripping, so "[]:80" is refused like ":80".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) {
    *error = option + ": the host is missing in \"" + std::string(text) + "\"";
    return false;
  }
  int port = 0;
  // When the colon is the last character, substr gives an empty text, which ParseInt refuses. The
  // outputs are written only when host and port have both passed.
  if (!ParseInt(text.substr(colon + 1), 0, 65535, &port)) {
    *error = option + ": the port must be a number from 0 to 65535, got \"" + std::string(text.substr(colon + 1)) + "\"";
    return false;
  }
  *host_out = std::string(host);
  *port_out = port;
  return true;
}

// metrics_host and metrics_port count only with kOwnListener. An "off" or "main" given after an
// address leaves them filled, so a reader has to look at |metrics| first.
bool ParseMetricsListen(std::string_view text, ServerOptions* options, std::string* error) {
  if (text == "off" || text == "main") {
    options->metrics = text == "off" ? MetricsPlace::kOff : MetricsPlace::kMainListener;
    return true;
  }
  options->metrics = MetricsPlace::kOwnListener;
  return ParseHostPort("--metrics-listen", text, &options->metrics_host, &options->metrics_port, error);
}

bool ParseDepot(std::string_view text, ServerOptions* options, std::string* error) {
  // The first '=' ends the name, so a directory may contain '=' and a name cannot.
  // ParseCommandLine cuts at the first '=' too: "--depot=a=/x=y" arrives here as "a=/x=y" and
  // gives the name "a" and the directory "/x=y".
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == text.size()) {
    *error = "--depot: expected NAME=DIR, got \"" + std::string(text) + "\"";
    return false;
  }
  DepotOption depot{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
  // DepotRegistry::Add replaces the directory of a name it already holds, so a repeated name must
  // be refused here, or the later directory would silently win.
  for (const DepotOption& known : options->depots) {
    if (known.name == depot.name) {
      *error = "--depot: the depot \"" + depot.name + "\" is given twice";
      return false;
    }
  }
  options->depots.push_back(std::move(depot));
  return true;
}

// Seconds with up to three decimals ("10", "0.25"), from 1 ms to a day.
bool ParseSeconds(std::string_view text, int* milliseconds) {
  const size_t dot = text.find('.');
  int whole = 0;
  // Without a dot, |dot| is npos and substr returns the whole text. The digits before the dot are
  // required: ".5" fails here, as "5." fails below.
  if (!ParseInt(text.substr(0, dot), 0, 86400, &whole)) return false;
  int fraction = 0;
  if (dot != std::string_view::npos) {
    std::string digits(text.substr(dot + 1));
    if (digits.empty() || digits.size() > 3) return false;
    // Zeros added on the right turn the decimals into milliseconds: "0.25" has the digits "25",
    // which become "250", so the result is 0 * 1000 + 250 = 250. Without them it would be 25. A
    // fourth decimal is refused, not rounded.
    digits.resize(3, '0');
    if (!ParseInt(digits, 0, 999, &fraction)) return false;
  }
  *milliseconds = whole * 1000 + fraction;
  // Each part is in range by now, but the sum may still be 0 ("0.000") or exceed a day ("86400.5"
  // gives 86400500). The largest sum, 86400999, fits an int.
  return *milliseconds >= 1 && *milliseconds <= 86400 * 1000;
}

// A pointer to member lets one loop write whichever int field the row names. Both bounds are
// inclusive.
struct NumberOption {
  std::string_view name;
  int ServerOptions::*field;
  int low;
  int high;
};

// A row here is enough for TakesValue and ApplyOption, but UsageText and the synopsis in the
// header are written by hand. Where a field's default of 0 stands for a computed value, as with
// --threads or --max-client-connections, the range starts at 1, so a 0 found later means that the
// option was not given. The MiB ranges go up to 1 << 24, which is 2^44 bytes, so a conversion to
// bytes needs 64-bit arithmetic.
constexpr NumberOption kNumberOptions[] = {
    {"--threads", &ServerOptions::threads, 1, kMaxThreads},
    {"--max-connections", &ServerOptions::max_connections, 1, 1000000},
    {"--queue", &ServerOptions::queue, 1, 1000000},
    {"--io-threads", &ServerOptions::io_threads, 1, 64},
    {"--send-budget", &ServerOptions::send_budget_mib, 1, 1 << 20},
    {"--spill-limit", &ServerOptions::spill_limit_mib, 0, 1 << 24},
    {"--body-budget", &ServerOptions::body_budget_mib, 1, 1 << 20},
    {"--body-min-rate", &ServerOptions::body_min_rate, 0, 1 << 30},
    {"--send-min-rate", &ServerOptions::send_min_rate, 0, 1 << 30},
    {"--max-threads", &ServerOptions::max_threads, 1, kMaxThreads},
    {"--max-client-connections", &ServerOptions::max_client_connections, 1, 1000000},
    {"--max-loopback-connections", &ServerOptions::max_loopback_connections, 1, 1000000},
    {"--ipv6-client-prefix", &ServerOptions::ipv6_client_prefix_bits, 1, 128},
    {"--encoded-cache", &ServerOptions::encoded_cache_mib, 0, 1 << 20},
    {"--encode-limit", &ServerOptions::encode_limit_mib, 0, 1 << 20},
};

// There are no bounds because ParseSeconds applies the same range to each time. The option is
// given in seconds, the field holds milliseconds.
struct TimeOption {
  std::string_view name;
  int ServerOptions::*field;
};

constexpr TimeOption kTimeOptions[] = {
    {"--head-timeout", &ServerOptions::head_timeout_ms},
    {"--body-timeout", &ServerOptions::body_timeout_ms},
    {"--idle-timeout", &ServerOptions::idle_timeout_ms},
    {"--send-timeout", &ServerOptions::send_timeout_ms},
    {"--stop-grace", &ServerOptions::stop_grace_ms},
};

// Tells whether a name is known, and so whether the next argument may be used up as its value. The
// names must agree with ApplyOption: one missing here is reported as unknown, and one found only
// here would be accepted without effect. --help and --version are handled before this call, so
// "--help=x" counts as unknown.
bool TakesValue(std::string_view name) {
  for (const NumberOption& option : kNumberOptions) {
    if (name == option.name) return true;
  }
  for (const TimeOption& option : kTimeOptions) {
    if (name == option.name) return true;
  }
  return name == "--listen" || name == "--plugin" || name == "--depot" || name == "--log" || name == "--web" ||
         name == "--allow-origin" || name == "--access-log" || name == "--access-log-format" || name == "--metrics-listen" ||
         name == "--server-name" || name == "--trust-proxy" || name == "--user-header";
}

// Expects a name that TakesValue has accepted; another would fall through to the last return and
// pass. A repeated option overwrites its field, so the last one counts, while each --depot adds an
// entry.
bool ApplyOption(std::string_view name, std::string_view value, ServerOptions* options, std::string* error) {
  if (name == "--listen") return ParseHostPort(name, value, &options->listen_host, &options->listen_port, error);
  if (name == "--metrics-listen") return ParseMetricsListen(value, options, error);
  if (name == "--depot") return ParseDepot(value, options, error);
  for (const NumberOption& option : kNumberOptions) {
    if (name != option.name) continue;
    if (!ParseInt(value, option.low, option.high, &(options->*option.field))) {
      *error = std::string(name) + ": expected a number from " + std::to_string(option.low) + " to " +
               std::to_string(option.high) + ", got \"" + std::string(value) + "\"";
      return false;
    }
    return true;
  }
  for (const TimeOption& option : kTimeOptions) {
    if (name != option.name) continue;
    if (!ParseSeconds(value, &(options->*option.field))) {
      *error = std::string(name) + ": expected seconds from 0.001 to 86400, got \"" + std::string(value) + "\"";
      return false;
    }
    return true;
  }
  // Only the plain text options get this far; the parsers above refuse an empty text themselves.
  // In fields such as log_path an empty string means the default, so without this test "--log="
  // would pass for an option that was not given.
  if (value.empty()) {
    *error = std::string(name) + ": the value is empty";
    return false;
  }
  if (name == "--plugin") options->plugin_path = std::string(value);
  if (name == "--log") options->log_path = std::string(value);
  if (name == "--web") options->web_dir = std::string(value);
  if (name == "--allow-origin") options->allow_origin = std::string(value);
  if (name == "--server-name") options->server_names = std::string(value);
  if (name == "--trust-proxy") options->trust_proxy = std::string(value);
  if (name == "--user-header") options->user_header = std::string(value);
  if (name == "--access-log") options->access_log_path = std::string(value);
  if (name == "--access-log-format") {
    // The parsed enum serves only as the check; the field keeps the text.
    if (!ParseAccessLogFormat(value)) {
      *error = "--access-log-format: expected default, combined, combined_rt or json, got \"" + std::string(value) + "\"";
      return false;
    }
    options->access_log_format = std::string(value);
  }
  return true;
}

}  // namespace

// After false, |options| still holds what the earlier arguments set, so it is fit for use only
// after true. Names and values are views into argv until ApplyOption copies the texts, so the
// filled options do not depend on argv.
bool ParseCommandLine(int argc, const char* const* argv, ServerOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // The loop goes on after --help and --version, so a bad argument further along still makes the
    // call fail.
    if (arg == "--help" || arg == "-h") {
      options->show_help = true;
      continue;
    }
    if (arg == "--version") {
      options->show_version = true;
      continue;
    }
    std::string_view name = arg;
    std::string_view value;
    // An empty |value| cannot tell "--log=" from "--log". The first has a value, which ApplyOption
    // refuses as empty; the second takes the next argument.
    bool has_value = false;
    if (const size_t eq = arg.find('='); arg.substr(0, 2) == "--" && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (!TakesValue(name)) {
      *error = "unknown argument \"" + std::string(arg) + "\" (see --help)";
      return false;
    }
    if (!has_value) {
      if (i + 1 >= argc) {
        *error = std::string(name) + ": a value is missing";
        return false;
      }
      // The next argument is taken as it stands, even when it begins with "--". Advancing |i|
      // keeps the loop from reading it again as an option.
      value = argv[++i];
    }
    if (!ApplyOption(name, value, options, error)) return false;
  }
  return true;
}

namespace {

// The processors this process may run on (taskset, a container's CPU set),
// or all of them when that cannot be read.
int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 asks for the mask of the calling thread. The call fails when the kernel's mask is larger
  // than cpu_set_t, which has room for 1024 processors; the count for the machine is used then.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::min<unsigned>(std::thread::hardware_concurrency(), kMaxThreads));
}

}  // namespace

// The lower bound also covers hardware_concurrency(), which may return 0 when the count is
// unknown.
int DefaultThreadCount() { return std::clamp(UsableProcessors(), 4, kMaxThreads); }

// Gets run on the I/O threads, so they need processors of their own; the
// others are left to the workers.  Few connections fill a few threads
// (see PickIoThread), so threads beyond what the load needs cost nothing.
// One per two processors (rounded up), at least two where there are two,
// at most eight.
int DefaultIoThreadCount() {
  const int processors = UsableProcessors();
  // One processor gives 1 thread; two give (2 + 1) / 2 = 1, raised to 2; six give 3; 32 give 16,
  // cut to 8. The lower bound follows the processor count so that a single processor does not get
  // two threads.
  return std::clamp((processors + 1) / 2, std::min(processors, 2), 8);
}

// Calls that wait (for a catalogue's lock, say) take threads beyond the
// base ones, up to sixteen times as many and at least 256: a thread that
// waits costs its stack, not a processor.
int DefaultMaxThreads(int threads) { return std::clamp(threads * 16, 256, kMaxThreads); }

// The defaults and ranges in this text are typed in, not taken from ServerOptions, the tables or
// the Default functions, so a change there has to be repeated here.
std::string UsageText() {
  return "usage: orvel-server [--listen HOST:PORT] [--plugin FILE] [--depot NAME=DIR]...\n"
         "                    [--threads N] [--log FILE] [--web DIR] [--allow-origin LIST]\n"
         "                    [--max-connections N] [--queue N] [--io-threads N]\n"
         "                    [--head-timeout S] [--body-timeout S] [--idle-timeout S]\n"
         "                    [--send-timeout S] [--stop-grace S] [--send-budget MIB] [--spill-limit MIB]\n"
         "                    [--body-budget MIB]\n"
         "                    [--body-min-rate BYTES] [--send-min-rate BYTES] [--max-threads N]\n"
         "                    [--max-client-connections N] [--max-loopback-connections N]\n"
         "                    [--ipv6-client-prefix BITS]\n"
         "                    [--encoded-cache MIB] [--encode-limit MIB]\n"
         "                    [--access-log FILE] [--access-log-format F]\n"
         "                    [--metrics-listen HOST:PORT|main|off] [--server-name LIST]\n"
         "                    [--trust-proxy LIST] [--user-header NAME] [--help] [--version]\n"
         "\n"
         "Serves the request plug-in RegionFilesExtender over HTTP/1.1.\n"
         "\n"
         "  --listen HOST:PORT   address to listen on (default 127.0.0.1:8080; port 0 takes a free port)\n"
         "  --plugin FILE        the plug-in library (default RegionFilesExtender.so beside this program,\n"
         "                       else ../lib/orvel/ beside it); its directory holds the plug-in's\n"
         "                       datasource.json and log directory\n"
         "  --depot NAME=DIR     a depot: project P of depot NAME is the directory DIR/P (repeatable)\n"
         "  --threads N          worker threads that call the plug-in (default the usable\n"
         "                       processors, at least 4)\n"
         "  --log FILE           the server log (default standard error)\n"
         "  --web DIR            serve the files of DIR at / for what the plug-in declines (default\n"
         "                       ../share/orvel/web beside this program when it exists)\n"
         "  --allow-origin LIST  origins (comma-separated) whose pages may read and change; * for any\n"
         "                       (default: every origin reads, only this server's own page changes)\n"
         "  --server-name LIST   the Host names (comma-separated, each with an optional :PORT) under\n"
         "                       which catalogues change and the history and metrics are read; any\n"
         "                       other gets 421 (default: localhost, the loopback addresses, the\n"
         "                       listen address; for 0.0.0.0 or :: every interface's and the host name)\n"
         "  --trust-proxy LIST   proxies (addresses or CIDR ranges, comma-separated) whose\n"
         "                       X-Forwarded-For names the client and whose user header names the\n"
         "                       user; from any other client both are ignored (default none)\n"
         "  --user-header NAME   the header in which a trusted proxy names the user its login let in\n"
         "                       (default X-Remote-User)\n"
         "  --max-threads N      worker threads at most, grown for calls that wait (default 16 times\n"
         "                       --threads, at least 256)\n"
         "  --max-connections N  open connections at most; at the limit the connection idle the\n"
         "                       longest is closed, else accepting pauses (default 10000)\n"
         "  --max-client-connections N\n"
         "                       connections of one client address at most; beyond, 503 (default a\n"
         "                       quarter of --max-connections)\n"
         "  --max-loopback-connections N\n"
         "                       the same for a loopback address, a local proxy's (default as above)\n"
         "  --ipv6-client-prefix BITS\n"
         "                       an IPv6 client is its network of this many bits (default 64)\n"
         "  --queue N            plug-in calls that may wait for a worker; beyond, 503 (default 1024)\n"
         "  --io-threads N       threads that own the connections (default one per 2 processors, 2 to 8)\n"
         "  --head-timeout S     seconds for a request's head to arrive (default 10)\n"
         "  --body-timeout S     seconds a request body may pause (default 10)\n"
         "  --body-min-rate BYTES\n"
         "                       a body must arrive within --body-timeout plus its size at this\n"
         "                       many bytes a second (default 1024; 0: no bound)\n"
         "  --send-timeout S     the window over which a client must take an answer's bytes at\n"
         "                       --send-min-rate, and at least one byte, or be closed (default 10)\n"
         "  --send-min-rate BYTES\n"
         "                       bytes a second that a client must take of an answer over each\n"
         "                       --send-timeout (default 1024; 0: any byte)\n"
         "  --send-budget MIB    answers held in memory by all connections together; beyond, they\n"
         "                       wait in temporary files (default 256)\n"
         "  --body-budget MIB    request bodies held by all connections together; beyond, 503\n"
         "                       (default 256)\n"
         "  --spill-limit MIB    those temporary files together; an answer past it is answered 503\n"
         "                       with Retry-After before it starts (default 1024)\n"
         "  --stop-grace S       seconds that answers being sent get after SIGTERM (default 10)\n"
         "  --idle-timeout S     seconds a kept-alive connection may stay silent (default 60)\n"
         "  --encoded-cache MIB  memory for the gzip and br forms of tagged answers (fast, then\n"
         "                       strong), least recently used out; 0 keeps none (default 64)\n"
         "  --encode-limit MIB   text being gzipped or br-encoded at once, at most half of it for\n"
         "                       strong forms; an answer past it goes unencoded; 0 encodes none\n"
         "                       (default 64)\n"
         "  --access-log FILE    the access lines in a file of their own, unstamped (default: in the\n"
         "                       server log); SIGHUP opens it and the server log again\n"
         "  --access-log-format F  default, combined, combined_rt (with the request time) or json\n"
         "  --metrics-listen HOST:PORT  serve the Prometheus metrics (/metrics) there instead of on\n"
         "                       --listen; \"main\" (the default) serves them on --listen, \"off\" counts none\n"
         "  --help               print this text\n"
         "  --version            print the version\n";
}

}  // namespace orvel
