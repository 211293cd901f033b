/*
 * Turns the program's arguments into ServerOptions and supplies the usage text and the default
 * thread count. The parser walks the arguments once, splits each into a name and a value, and
 * passes the pair on to be checked and stored. The first bad argument stops the walk with a
 * message in the error string, and options stored before it stay set.
 */
#include "host/command_line.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <thread>

namespace orvel {
namespace {

constexpr int kMaxThreads = 4096;

// Parses a whole decimal text into [low, high].
bool ParseInt(std::string_view text, int low, int high, int* out) {
  int value = 0;
  const char* end = text.data() + text.size();
  // from_chars stops at the first character that is no digit, so "80x" converts to 80 but leaves
  // ptr short of end and is refused. A number too big for int is reported through ec.
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) return false;
  *out = value;
  return true;
}

// HOST:PORT, with an IPv6 host in brackets: [::1]:8080.
bool ParseListen(std::string_view text, ServerOptions* options, std::string* error) {
  // The last colon separates the port, because an IPv6 host holds colons itself: [::1]:8080 gives
  // the host [::1], then ::1 without its brackets, and port 8080.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    *error = "--listen: expected HOST:PORT, got \"" + std::string(text) + "\"";
    return false;
  }
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) {
    *error = "--listen: the host is missing in \"" + std::string(text) + "\"";
    return false;
  }
  int port = 0;
  if (!ParseInt(text.substr(colon + 1), 0, 65535, &port)) {
    *error = "--listen: the port must be a number from 0 to 65535, got \"" + std::string(text.substr(colon + 1)) + "\"";
    return false;
  }
  // Stored only after both parts have passed, so a refused address leaves the earlier host and
  // port in place.
  options->listen_host = std::string(host);
  options->listen_port = port;
  return true;
}

bool ParseDepot(std::string_view text, ServerOptions* options, std::string* error) {
  // The first equals sign ends the name, so a directory may contain more of them: a=b=c is depot a
  // in directory b=c.
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == text.size()) {
    *error = "--depot: expected NAME=DIR, got \"" + std::string(text) + "\"";
    return false;
  }
  DepotOption depot{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
  // Names are compared exactly, so depots that differ only in case count as two.
  for (const DepotOption& known : options->depots) {
    if (known.name == depot.name) {
      *error = "--depot: the depot \"" + depot.name + "\" is given twice";
      return false;
    }
  }
  options->depots.push_back(std::move(depot));
  return true;
}

// Keep this list in step with ApplyOption: a name added only here would be accepted and its value
// dropped without an error.
bool TakesValue(std::string_view name) {
  return name == "--listen" || name == "--plugin" || name == "--depot" || name == "--threads" || name == "--log";
}

bool ApplyOption(std::string_view name, std::string_view value, ServerOptions* options, std::string* error) {
  if (name == "--listen") return ParseListen(value, options, error);
  if (name == "--depot") return ParseDepot(value, options, error);
  if (name == "--threads") {
    if (!ParseInt(value, 1, kMaxThreads, &options->threads)) {
      *error = "--threads: expected a number from 1 to " + std::to_string(kMaxThreads) + ", got \"" +
               std::string(value) + "\"";
      return false;
    }
    return true;
  }
  // Only --plugin and --log get this far; the options above have returned after their own checks.
  if (value.empty()) {
    *error = std::string(name) + ": the value is empty";
    return false;
  }
  if (name == "--plugin") options->plugin_path = std::string(value);
  if (name == "--log") options->log_path = std::string(value);
  return true;
}

}  // namespace

// A repeated --listen, --threads, --plugin or --log replaces the earlier value, while each --depot
// adds one.
bool ParseCommandLine(int argc, const char* const* argv, ServerOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after this flag, so a bad argument later still makes the call fail.
      options->show_help = true;
      continue;
    }
    if (arg == "--version") {
      options->show_version = true;
      continue;
    }
    std::string_view name = arg;
    std::string_view value;
    // Tells "--log=", whose value is empty, from "--log", whose value is the next argument.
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
      // The next argument is taken whatever it looks like: "--log --help" logs to a file named
      // --help.
      value = argv[++i];
    }
    if (!ApplyOption(name, value, options, error)) return false;
  }
  return true;
}

int DefaultThreadCount() {
  const unsigned processors = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, which the lower bound turns into
  // 4. The upper bound is applied while the number is still unsigned, so the cast to int cannot
  // overflow.
  return std::max(4, static_cast<int>(std::min<unsigned>(processors, kMaxThreads)));
}

std::string UsageText() {
  return "usage: orvel-server [--listen HOST:PORT] [--plugin FILE] [--depot NAME=DIR]...\n"
         "                    [--threads N] [--log FILE] [--help] [--version]\n"
         "\n"
         "Serves the request plug-in RegionFilesExtender over HTTP/1.1.\n"
         "\n"
         "  --listen HOST:PORT  address to listen on (default 127.0.0.1:8080; port 0 takes a free port)\n"
         "  --plugin FILE       the plug-in library (default RegionFilesExtender.so beside this program);\n"
         "                      its directory holds the plug-in's datasource.json and log directory\n"
         "  --depot NAME=DIR    a depot: project P of depot NAME is the directory DIR/P (repeatable)\n"
         "  --threads N         worker threads (default the number of processors, at least 4)\n"
         "  --log FILE          the server log (default standard error)\n"
         "  --help              print this text\n"
         "  --version           print the version\n";
}

}  // namespace orvel
