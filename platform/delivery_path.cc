/*
 * Classifies a request path by text matching alone and names the command it asks for.
 * SplitDeliveryPath searches a normalised copy for a prefix and cuts what follows into family and
 * rest; DeliveryCommandOf maps the first word of that rest to a command. MayChangeCatalogue and
 * ReadsHistory answer from the same split, so a change to the normalising or to the word rule
 * moves them all together.
 */
#include "platform/delivery_path.h"

namespace rfe {
namespace {

constexpr std::string_view kCmdPrefix = "/cmd.ovx/delivery/";
constexpr std::string_view kOrvelPrefix = "/orvel.ovx/delivery/";
constexpr std::string_view kRegionsFamily = "/regions";
constexpr std::string_view kProjfilesFamily = "/projfiles";

// "\\" as "/", "%20" as a blank, ASCII upper case as lower.
std::string Normalised(std::string_view path) {
  // One pass whose output is not scanned again: "%2520" has "%25" at its '%', so it stays as it
  // is. Each "%20" shrinks the text, so offsets in the result do not fit the original path.
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%' && path.substr(i, 3) == "%20") {
      out.push_back(' ');
      i += 2;
      continue;
    }
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.push_back(c);
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The loop drops spaces and slashes but stops at a tab. "//get /x" gives "get", while a tab
// between two slashes is cut off there and trimmed to an empty word, which names no command.
std::string_view CommandWord(std::string_view rest) {
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '/')) rest.remove_prefix(1);
  return Trimmed(rest.substr(0, rest.find('/')));
}

}  // namespace

DeliveryPath SplitDeliveryPath(std::string_view path) {
  const std::string match = Normalised(path);
  std::string_view prefix = kCmdPrefix;
  size_t at = match.find(kCmdPrefix);
  if (at == std::string::npos) {
    prefix = kOrvelPrefix;
    at = match.find(kOrvelPrefix);
  }
  DeliveryPath split;
  if (at == std::string::npos) return split;
  // The - 1 keeps the prefix's last "/", with which the family names begin:
  // "/cmd.ovx/delivery/regions/get" has an 18-byte prefix, so the family text starts at 17 as
  // "/regions/get" and the rest is "/get".
  const std::string_view family = std::string_view(match).substr(at + prefix.size() - 1);
  // Only the start is compared, so "/regionsget" is also this family, with "get" as its rest.
  if (family.substr(0, kRegionsFamily.size()) == kRegionsFamily) {
    split.family = DeliveryFamily::kRegions;
    split.rest = family.substr(kRegionsFamily.size());
  } else if (family.substr(0, kProjfilesFamily.size()) == kProjfilesFamily) {
    split.family = DeliveryFamily::kProjfiles;
    split.rest = family.substr(kProjfilesFamily.size());
  } else {
    split.family = DeliveryFamily::kOther;
  }
  return split;
}

DeliveryCommand DeliveryCommandOf(std::string_view path) {
  const DeliveryPath split = SplitDeliveryPath(path);
  switch (split.family) {
    case DeliveryFamily::kNone:
      return DeliveryCommand::kNone;
    case DeliveryFamily::kRegions: {
      const std::string_view word = CommandWord(split.rest);
      if (word == "get") return DeliveryCommand::kRegionsGet;
      if (word == "add") return DeliveryCommand::kRegionsAdd;
      if (word == "del") return DeliveryCommand::kRegionsDel;
      if (word == "mod") return DeliveryCommand::kRegionsMod;
      if (word == "setfiles") return DeliveryCommand::kRegionsSetfiles;
      if (word == "history") return DeliveryCommand::kRegionsHistory;
      if (word == "version") return DeliveryCommand::kRegionsVersion;
      if (word == "restore") return DeliveryCommand::kRegionsRestore;
      return DeliveryCommand::kOther;
    }
    case DeliveryFamily::kProjfiles:
      return CommandWord(split.rest) == "list" ? DeliveryCommand::kProjfilesList : DeliveryCommand::kOther;
    case DeliveryFamily::kOther:
      return DeliveryCommand::kOther;
  }
  return DeliveryCommand::kOther;
}

// Works by exclusion: a command added to the enum counts as changing until it is listed here.
bool MayChangeCatalogue(std::string_view path) {
  const DeliveryCommand command = DeliveryCommandOf(path);
  return command != DeliveryCommand::kNone && command != DeliveryCommand::kRegionsGet &&
         command != DeliveryCommand::kRegionsHistory && command != DeliveryCommand::kRegionsVersion &&
         command != DeliveryCommand::kProjfilesList;
}

bool ReadsHistory(std::string_view path) {
  const DeliveryPath split = SplitDeliveryPath(path);
  return split.family == DeliveryFamily::kRegions && CommandWord(split.rest) == "history";
}

}  // namespace rfe
