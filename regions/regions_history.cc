// history and version: the records of a catalogue's history, and one
// version of it read back.  Both only read; neither takes the catalogue's
// change locks unless the catalogue was changed outside the engine since
// its history last met it (see regions/history_level.h).
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/cp_text.h"
#include "common/error_position.h"
#include "common/plugin_settings.h"
#include "common/query_string.h"
#include "common/request_conditions.h"
#include "common/response.h"
#include "platform/orvelfc/json.h"
#include "regions/catalogue_change.h"
#include "regions/catalogue_location.h"
#include "regions/history_journal.h"
#include "regions/history_level.h"
#include "regions/regions_commands.h"
#include "regions/regions_lock.h"

namespace rfe {

namespace {

constexpr std::size_t kDefaultHistoryLimit = 100;
constexpr std::size_t kMaxHistoryLimit = 1000;
// Room for depot, prjCode, limit and before; history's query_pairs in the dispatch table must be
// the same number.
constexpr int kHistoryPairs = 4;

// A decimal number of the whole text, or nothing.
bool ReadCount(const COVString& text, std::uint64_t& out) {
  const std::string_view digits(text.GetString());
  if (digits.empty()) return false;
  // from_chars takes no leading space or sign for an unsigned number and reports overflow, so "
  // 5", "-1" and a value beyond 64 bits are refused. "12ab" stops at the "a" and fails the end
  // test below, yet leaves 12 in out, so callers must not use out after false.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return error == std::errc() && end == digits.data() + digits.size();
}

// The project's catalogue path, answering the failure itself when false.
bool LocateForHistory(EXTENSION_CONTROL_BLOCK* request, const QueryPair* pairs, int capacity, COVString& path) {
  COVString error;
  platform::FileVersion seen;
  if (!LocateCatalogueVersion(GetQueryValue(pairs, capacity, "depot"), GetQueryValue(pairs, capacity, "prjCode"),
                              &path, &error, &seen)) {
    SendErrorResponse(request, error);
    return false;
  }
  // Tested after the location, so a bad project gets its own error even when history is switched
  // off.
  if (!HistorySettings().history) {
    SendErrorResponse(request, CpText(u8"未启用区域目录的历史记录！"));
    return false;
  }
  return true;
}

}  // namespace

bool HandleRegionsHistory(EXTENSION_CONTROL_BLOCK* request, char* query, int* position) {
  const Breadcrumb crumb(position);
  QueryPair pairs[kHistoryPairs];
  if (ParseQueryString(query, '&', pairs, kHistoryPairs) == -1)
    return AnswerFailure(request, CpText(u8"url参数解析失败！"));
  // An absent or empty parameter keeps these defaults. A limit of 0 is refused, while "before=0"
  // is accepted and means the same as leaving it out.
  std::uint64_t limit = kDefaultHistoryLimit, before = 0;
  const COVString limit_text = GetQueryValue(pairs, kHistoryPairs, "limit");
  const COVString before_text = GetQueryValue(pairs, kHistoryPairs, "before");
  if ((!limit_text.IsEmpty() && (!ReadCount(limit_text, limit) || limit == 0)) ||
      (!before_text.IsEmpty() && !ReadCount(before_text, before)))
    return AnswerFailure(request, CpText(u8"历史记录的limit或before参数有误！"));
  // A larger limit is lowered without an error: 5000 becomes 1000. This also keeps the later cast
  // to size_t from losing bits.
  if (limit > kMaxHistoryLimit) limit = kMaxHistoryLimit;
  COVString path;
  // The failure has already been answered, so nothing more may be sent.
  if (!LocateForHistory(request, pairs, kHistoryPairs, path)) return true;
  std::string tag;
  // This comes before the reading because it supplies the tag that ReadHistoryRecords is given.
  if (!LevelHistory(path, tag)) return AnswerFailure(request, RegionsLockTimeoutMessage());
  OVJson answer = OVJson::object();
  bool more = false;
  // Indexing creates the "records" member, which the call fills in place.
  ReadHistoryRecords(path, tag, before, static_cast<std::size_t>(limit), answer["records"], more);
  answer["more"] = more;
  // Ill-formed UTF-8 in a record is replaced in the output; the default handler would throw
  // instead.
  SendJsonText(request, answer.dump(-1, ' ', false, OVJson::error_handler_t::replace));
  return true;
}

bool HandleRegionsVersion(EXTENSION_CONTROL_BLOCK* request, char* query, int* position) {
  const Breadcrumb crumb(position);
  QueryPair pairs[3];
  if (ParseQueryString(query, '&', pairs, 3) == -1) return AnswerFailure(request, CpText(u8"url参数解析失败！"));
  // The tag is handled without its quotes from here on; they are put back for the ETag below.
  const std::string tag = BareTag(GetQueryValue(pairs, 3, "tag").GetString());
  if (tag.empty()) return AnswerFailure(request, CpText(u8"版本标签格式有误！"));
  COVString path;
  if (!LocateForHistory(request, pairs, 3, path)) return true;
  std::string current;
  // Levelling first lets a version written outside the engine enter the history before the tag is
  // looked up.
  if (!LevelHistory(path, current)) return AnswerFailure(request, RegionsLockTimeoutMessage());
  std::string text;
  if (ReadVersionText(path, tag, text) != VersionRead::kRead)
    return AnswerFailure(request, CpText(u8"历史中没有该版本，或其记录已被压缩！"));
  // Just the offered flag is used, to decide whether the answer carries a tag; the conditions are
  // not evaluated as get does.
  const RequestConditions conditions = ReadRequestConditions(request);
  // A named string, because the string_view passed below needs its characters to live through the
  // call.
  const std::string quoted = "\"" + tag + "\"";
  SendJsonText(request, text, conditions.offered ? std::string_view(quoted) : std::string_view());
  return true;
}

}  // namespace rfe
