// The host functions that the plug-in imports, defined by this executable.
// Texts from and to the plug-in are in its code page; the log and the file
// system use UTF-8, so the texts are converted here.
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/ops/depot_registry.h"
#include "host/bridge/host_services.h"
#include "host/http/html_pages.h"
#include "host/bridge/request_exchange.h"
#include "host/ops/server_log.h"
#include "platform/code_page.h"
#include "platform/host_api.h"

namespace orvel {
namespace {

std::atomic<const HostServices*> g_services{nullptr};

char* NewText(const std::string& text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

void InstallHostServices(const HostServices* services) { g_services.store(services, std::memory_order_release); }

const HostServices* InstalledHostServices() { return g_services.load(std::memory_order_acquire); }

}  // namespace orvel

using orvel::RequestExchange;

// The body as a NUL-terminated copy; both out-values receive its length.
char* ovGetPostData(EXTENSION_CONTROL_BLOCK* request, int* outValue, long long* outValue64) {
  RequestExchange* exchange = RequestExchange::FromBlock(request);
  const size_t size = exchange ? exchange->body().size() : 0;
  if (outValue != nullptr) *outValue = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
  if (outValue64 != nullptr) *outValue64 = static_cast<long long>(size);
  if (size == 0) return nullptr;
  return orvel::NewText(exchange->body());
}

void ovSend400Error(EXTENSION_CONTROL_BLOCK* request, const char* html) {
  RequestExchange* exchange = RequestExchange::FromBlock(request);
  if (exchange == nullptr) return;
  exchange->SendPage(400, orvel::BadRequestPage(html ? html : ""));
}

void ovOutputLog(const char* text) {
  if (text == nullptr) return;
  // A line can carry a whole request body; the log keeps its start.
  std::string line = platform::CodePageToUtf8(text);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::string utf8 = orvel::CutLongEntry(std::move(line), orvel::kMaxPluginLogLineBytes) + "\n";
  const orvel::HostServices* services = orvel::InstalledHostServices();
  if (services != nullptr && services->log != nullptr) {
    services->log->Write(utf8);
  } else {
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  }
}

void ovGetCurrentTime(int* year, int* month, int* day, int* hour, int* minute, int* second) {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  if (year != nullptr) *year = local.tm_year + 1900;
  if (month != nullptr) *month = local.tm_mon + 1;
  if (day != nullptr) *day = local.tm_mday;
  if (hour != nullptr) *hour = local.tm_hour;
  if (minute != nullptr) *minute = local.tm_min;
  if (second != nullptr) *second = local.tm_sec;
}

char* ovGetDepotPrjPath(const char* depot, const char* prjCode) {
  const orvel::HostServices* services = orvel::InstalledHostServices();
  if (depot == nullptr || prjCode == nullptr || services == nullptr || services->depots == nullptr) return nullptr;
  const std::optional<std::string> dir =
      services->depots->ProjectDirectory(platform::CodePageToUtf8(depot), platform::CodePageToUtf8(prjCode));
  if (!dir) return nullptr;
  return orvel::NewText(platform::Utf8ToCodePage(*dir));
}
