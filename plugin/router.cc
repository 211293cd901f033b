#include "plugin/router.h"

#include <string>
#include <string_view>

#include "common/error_position.h"
#include "common/response.h"
#include "platform/host_api.h"
#include "projfiles/projfiles_dispatch.h"
#include "regions/regions_dispatch.h"

namespace rfe {

namespace {

constexpr char kCmdPrefix[] = "/cmd.ovx/delivery/";
constexpr char kOrvelPrefix[] = "/orvel.ovx/delivery/";
constexpr char kRegionsFamily[] = "/regions";
constexpr char kProjfilesFamily[] = "/projfiles";

constexpr int Length(const char* text) {
  int n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// The path is UTF-8, in which no byte of a multi-byte character is ASCII, so
// the path is normalised byte by byte (not with the code page's character
// rules, which would take UTF-8 bytes for lead and trail bytes).
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start, std::string::npos);
  text.swap(out);
}

void LowerAscii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

}  // namespace

bool RouteRequest(EXTENSION_CONTROL_BLOCK* request, int* position) {
  *position = 1;
  if (request->lpszPathInfo == nullptr) return false;

  std::string path(request->lpszPathInfo);
  ReplaceAll(path, "\\", "/");
  ReplaceAll(path, "%20", " ");

  *position = 101;
  std::string match(path);
  *position = 102;
  LowerAscii(match);

  *position = 103;
  const char* prefix = kCmdPrefix;
  size_t at = match.find(kCmdPrefix);
  if (at == std::string::npos) {
    prefix = kOrvelPrefix;
    at = match.find(kOrvelPrefix);
  }
  *position = 104;
  if (at == std::string::npos) return false;

  *position = 2;
  const std::string family = match.substr(at + static_cast<size_t>(Length(prefix)) - 1);
  const std::string query(request->lpszQueryString ? request->lpszQueryString : "");

  *position = 3;
  if (family.rfind(kRegionsFamily, 0) == 0) {
    DispatchRegionsCommand(request, COVString(family.substr(Length(kRegionsFamily))), query.c_str(), position);
  } else if (family.rfind(kProjfilesFamily, 0) == 0) {
    DispatchProjfilesCommand(request, COVString(family.substr(Length(kProjfilesFamily))), position);
  } else {
    *position = 99;
    SendBadRequest(request);
  }
  return true;
}

}  // namespace rfe
