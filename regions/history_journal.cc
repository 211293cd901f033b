#include "regions/history_journal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/cp_text.h"
#include "common/entity_tag.h"
#include "common/plugin_log.h"
#include "common/plugin_settings.h"
#include "platform/file_stat.h"
#include "platform/journal_file.h"
#include "platform/path_sep.h"
#include "regions/regions_file.h"

namespace rfe {

namespace {

constexpr char kJournalName[] = "journal.log";
// A whole copy is kept at least every this many records, so that reading a
// version applies at most as many; and when the records since the last copy
// hold as many bytes as the catalogue, a copy costs no more than they did.
constexpr std::uint64_t kRecordsPerCopy = 512;
constexpr std::uint64_t kMinBytesPerCopy = std::uint64_t{64} << 10;
// Compaction waits until this many records (or an eighth of those kept)
// passed the bound, so that it does not run at every change.
constexpr std::uint64_t kCompactionSlack = 64;
constexpr std::int64_t kDaySeconds = 86400;
constexpr std::uint64_t kMaxDays = std::uint64_t{1} << 30;  // far beyond any clock
// A log that grows keeps zeros past its last line for the appends after
// it: half its size, within these bounds (and within the size bound).
constexpr std::uint64_t kMinLogRoom = std::uint64_t{4} << 10;
constexpr std::uint64_t kMaxLogRoom = std::uint64_t{64} << 10;

std::string JournalPath(const char* catalogue_path) {
  return HistoryDirectory(catalogue_path) + OV_PATH_SEP_STR + kJournalName;
}

std::string CopyPath(const char* catalogue_path, std::uint64_t seq, const std::string& tag) {
  return HistoryDirectory(catalogue_path) + OV_PATH_SEP_STR + "copy-" + std::to_string(seq) + "-" + tag + ".json";
}

// A record names the version before its batch only when the line before it
// does not tell: a record of the batch after the previous line's was made
// on that line's version, one of the same batch on what that line was.
std::string ImpliedBefore(const std::string& previous_tag, const std::string& previous_before, const std::string& tag) {
  return previous_tag == tag ? previous_before : previous_tag;
}

// One whole line of the log.
struct JournalLine {
  std::size_t begin = 0;
  std::size_t tab = 0;  // where the meta part ends
  std::size_t end = 0;  // one past its newline
  std::uint64_t seq = 0;
  std::string tag, before;
  bool copy = false;
  OVJson meta;
};

// The log's whole lines, oldest first; a line that does not read ends it
// (an append cut short by a crash leaves at most the last one so), as does
// a zero (the log's end, or bytes of an append that were never written).
std::vector<JournalLine> ScanJournal(const std::string& bytes) {
  std::vector<JournalLine> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t newline = bytes.find('\n', at);
    if (newline == std::string::npos) break;
    const std::size_t tab = bytes.find('\t', at);
    if (tab == std::string::npos || tab > newline) break;
    if (std::string_view(bytes).substr(at, newline - at).find('\0') != std::string_view::npos) break;
    JournalLine line;
    line.begin = at;
    line.tab = tab;
    line.end = newline + 1;
    line.meta = OVJson::parse(std::string_view(bytes).substr(at, tab - at), nullptr, false);
    if (!line.meta.is_object() || !line.meta.contains("seq") || !line.meta["seq"].is_number_unsigned() ||
        !line.meta.contains("tag") || !line.meta["tag"].is_string())
      break;
    line.seq = line.meta["seq"].get<std::uint64_t>();
    line.tag = line.meta["tag"].get<std::string>();
    if (line.meta.contains("before") && line.meta["before"].is_string()) {
      line.before = line.meta["before"];
    } else if (!lines.empty()) {
      line.before = ImpliedBefore(lines.back().tag, lines.back().before, line.tag);
    }
    line.copy = line.meta.value("copy", false);
    lines.push_back(std::move(line));
    at = newline + 1;
  }
  return lines;
}

bool ReadJournal(const char* catalogue_path, std::string& bytes) {
  return platform::ReadWholeFile(JournalPath(catalogue_path).c_str(), bytes);
}

bool LogHistoryFailure(const char8_t* what, const std::string& path) {
  PluginLog(CpText(what) + path.c_str());
  return false;
}

// The state of the log as it is on disk now.
void Rescan(HistoryState& state, const char* catalogue_path) {
  platform::OpenLog log = std::move(state.log);  // still of use if the log is the same file
  state = HistoryState{};
  state.log = std::move(log);
  const std::string journal = JournalPath(catalogue_path);
  std::string bytes;
  platform::FileVersion version;
  if (!platform::StatFileVersion(journal.c_str(), version) || !ReadJournal(catalogue_path, bytes)) {
    state.known = true;  // no log yet
    state.clean = true;
    return;
  }
  const std::vector<JournalLine> lines = ScanJournal(bytes);
  state.journal = version;
  state.size = lines.empty() ? 0 : lines.back().end;
  state.clean = true;
  // What follows the whole lines, up to the zeros kept past them.
  const std::size_t written = bytes.find_last_not_of('\0') + 1;  // 0 when all are zeros
  if (written > state.size) {
    const std::string_view rest = std::string_view(bytes).substr(state.size, written - state.size);
    if (rest.find('\n') == std::string_view::npos || rest.find('\0') != std::string_view::npos) {
      // An unfinished line of an append cut short, or one whose bytes were
      // not all written: it goes before the next.
      if (!platform::TruncateDurably(journal.c_str(), state.size) ||
          !platform::StatFileVersion(journal.c_str(), state.journal)) {
        state.journal = platform::FileVersion{};
        state.clean = false;
      }
    } else {
      // A whole line that does not read (an edit by hand): what follows it
      // is kept, and readers stop before it.
      LogHistoryFailure(u8"历史记录有无法读取的一行，其后的记录不再显示：", journal);
      state.journal = platform::FileVersion{};
      state.clean = false;
    }
  }
  state.known = true;
  if (lines.empty()) return;
  state.first_seq = lines.front().seq;
  state.last_seq = lines.back().seq;
  state.last_tag = lines.back().tag;
  state.last_before = lines.back().before;
  std::size_t group = lines.size() - 1;
  while (group > 0 && lines[group - 1].tag == state.last_tag && !lines[group - 1].copy &&
         lines[group - 1].before == state.last_before)
    --group;
  state.group_start = lines[group].begin;
  for (std::size_t i = lines.size(); i-- > 0 && !lines[i].copy;) {
    ++state.records_since_copy;
    state.bytes_since_copy += lines[i].end - lines[i].begin;
  }
  state.first_unix = lines.front().meta.value("unix", std::int64_t{0});
  for (const JournalLine& line : lines) {
    platform::FileVersion copy;
    if (line.copy && platform::StatFileVersion(CopyPath(catalogue_path, line.seq, line.tag).c_str(), copy))
      state.copy_bytes += copy.size;
  }
}

void Refresh(HistoryState& state, const char* catalogue_path) {
  platform::FileVersion now;
  const bool exists = platform::StatFileVersion(JournalPath(catalogue_path).c_str(), now);
  // Another holder's append changes the log's times, or (within one tick
  // of the clock) at least the zero at the end of what this one knows.
  if (state.known && ((!exists && !state.journal.known && state.last_seq == 0) ||
                      (exists && state.journal.known && now == state.journal &&
                       (now.size == state.size || (state.log.Holds(now) && state.log.ZeroAt(state.size)))))) {
    return;
  }
  Rescan(state, catalogue_path);
}

std::string UtcTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
#if defined(_WIN32)
  gmtime_s(&parts, &t);
#else
  gmtime_r(&t, &parts);
#endif
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Patch operations are kept as [op, path] or [op, path, value]: a record
// costs about what its request did.
OVJson ShortOps(const OVJson& patch) {
  OVJson ops = OVJson::array();
  for (const OVJson& op : patch) {
    OVJson item = OVJson::array({op["op"], op["path"]});
    if (op.contains("value")) item.push_back(op["value"]);
    ops.push_back(std::move(item));
  }
  return ops;
}

OVJson FullOps(const OVJson& ops) {
  OVJson patch = OVJson::array();
  for (const OVJson& item : ops) {
    if (!item.is_array() || item.size() < 2) return OVJson();
    OVJson op = OVJson::object();
    op["op"] = item[0];
    op["path"] = item[1];
    if (item.size() > 2) op["value"] = item[2];
    patch.push_back(std::move(op));
  }
  return patch;
}

// The writer's view of the line before the next one, for what the next
// need not say (see ImpliedBefore).
struct PreviousLine {
  bool exists;
  std::string tag, before;
};

// One record's line; |previous| moves on to it.  Empty user and address
// are left out, and the time is kept as seconds: the reader adds them.
std::string RecordLine(std::uint64_t seq, std::int64_t unix_time, const HistoryNote& note, const std::string& tag,
                       const std::string& before, bool copy, PreviousLine& previous) {
  OVJson meta = OVJson::object();
  meta["seq"] = seq;
  if (!note.user.empty()) meta["user"] = note.user;
  if (!note.address.empty()) meta["address"] = note.address;
  meta["command"] = note.command;
  for (auto it = note.node.begin(); it != note.node.end(); ++it) meta[it.key()] = it.value();
  meta["tag"] = tag;
  if (!previous.exists || ImpliedBefore(previous.tag, previous.before, tag) != before) meta["before"] = before;
  meta["unix"] = unix_time;
  if (copy) meta["copy"] = true;
  previous = PreviousLine{true, tag, before};
  const auto replace = OVJson::error_handler_t::replace;
  return meta.dump(-1, ' ', false, replace) + "\t" +
         (copy || !note.patch.is_array() ? std::string("null") : ShortOps(note.patch).dump(-1, ' ', false, replace)) +
         "\n";
}

// A record as the history answers it.
OVJson AnswerRecord(const JournalLine& line) {
  OVJson record = OVJson::object();
  record["seq"] = line.seq;
  record["time"] = UtcTime(line.meta.value("unix", std::int64_t{0}));
  record["user"] = line.meta.value("user", std::string());
  record["address"] = line.meta.value("address", std::string());
  for (auto it = line.meta.begin(); it != line.meta.end(); ++it) {
    const std::string& key = it.key();
    if (key != "seq" && key != "user" && key != "address" && key != "tag" && key != "before" && key != "unix" &&
        key != "copy")
      record[key] = it.value();
  }
  record["tag"] = line.tag;
  if (!line.before.empty()) record["before"] = line.before;
  return record;
}


// A durable copy of |text| for record |seq| of |tag|.
bool KeepCopy(const char* catalogue_path, std::uint64_t seq, const std::string& tag, const std::string& text) {
  if (!platform::MakeDirectory(HistoryDirectory(catalogue_path).c_str()))
    return LogHistoryFailure(u8"历史目录无法创建：", HistoryDirectory(catalogue_path));
  const std::string copy = CopyPath(catalogue_path, seq, tag);
  if (platform::SaveFileAtomically(copy.c_str(), text) != platform::SaveResult::kDurable)
    return LogHistoryFailure(u8"历史副本无法写入：", copy);
  return true;
}

// |flush|, when given, takes the flush over (see platform::AppendUnflushed).
bool AppendLines(HistoryState& state, const char* catalogue_path, const std::string& lines, std::uint64_t& undo,
                 platform::PendingFlush* flush = nullptr) {
  const std::string journal = JournalPath(catalogue_path);
  // A log that is there has its folder.
  const bool folder = state.journal.known || platform::MakeDirectory(HistoryDirectory(catalogue_path).c_str());
  // The file kept open is the log's while the log is the file last found.
  if (!state.log.Holds(state.journal)) state.log.Close();
  // Over the zeros past the whole lines; a log that grows keeps room.
  platform::LogEnd end{state.size, 0};
  if (state.size + lines.size() > state.journal.size) {
    const std::uint64_t after_it = state.size + lines.size();
    const std::uint64_t used = after_it + state.copy_bytes;
    const std::uint64_t bound = CurrentHistoryBounds().max_bytes;
    end.room = std::min(std::clamp(after_it / 2, kMinLogRoom, kMaxLogRoom), used < bound ? bound - used : 0);
  }
  const platform::LogEnd* at = state.clean ? &end : nullptr;
  platform::FileVersion after;
  if (!folder ||
      !(flush ? platform::AppendUnflushed(journal.c_str(), lines, undo, *flush, &state.log, &after, at)
              : platform::AppendDurably(journal.c_str(), lines, undo, at))) {
    state.known = false;
    return LogHistoryFailure(u8"历史记录无法写入：", journal);
  }
  state.group_start = undo;
  state.size = undo + lines.size();
  state.clean = true;  // zeros, or the file's end, follow the new lines
  state.journal = after;
  if ((!state.journal.known && !platform::StatFileVersion(journal.c_str(), state.journal)) ||
      state.journal.size < state.size)
    state.known = false;  // read again next time
  return true;
}

// The version at line |index| of |lines| (within |bytes|), checked.
VersionRead BuildVersion(const char* catalogue_path, const std::string& bytes, const std::vector<JournalLine>& lines,
                         std::size_t index, std::string& text) {
  std::size_t from = index;
  while (!lines[from].copy && from > 0) --from;
  OVJson document;
  if (lines[from].copy) {
    if (!platform::ReadWholeFile(CopyPath(catalogue_path, lines[from].seq, lines[from].tag).c_str(), text,
                                 nullptr, MaxCatalogueBytes()) ||
        BareTag(EntityTagOf(text)) != lines[from].tag)
      return VersionRead::kUnknown;
    if (from == index) return VersionRead::kRead;
    ++from;
  } else if (lines[from].before == BareTag(EmptyCatalogueTag())) {
    // The history began with the engine's empty catalogue.
    text = MakeEmptyCatalogue().DumpUtf8();
  } else {
    return VersionRead::kUnknown;  // what it began from was compacted away
  }
  CMyJsonObj parsed;
  if (!parsed.LoadUtf8(text, ovjson::kStoredLevels)) return VersionRead::kUnknown;
  OVJson& node = parsed.Node();
  try {
    for (std::size_t i = from; i <= index; ++i) {
      const std::string_view patch =
          std::string_view(bytes).substr(lines[i].tab + 1, lines[i].end - 1 - lines[i].tab - 1);
      OVJson ops = FullOps(OVJson::parse(patch, nullptr, false));
      if (!ops.is_array()) return VersionRead::kUnknown;
      node.patch_inplace(ops);
    }
  } catch (const std::exception&) {
    return VersionRead::kUnknown;
  }
  text = CMyJsonObj::ViewOf(node).DumpUtf8();
  return BareTag(EntityTagOf(text)) == lines[index].tag ? VersionRead::kRead : VersionRead::kUnknown;
}

bool IsHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

}  // namespace

std::string HistoryDirectory(const char* catalogue_path) {
  // The catalogue's name is ASCII; a code page text may hold the bytes of
  // a separator inside its characters, so the name is cut off, not searched.
  constexpr std::string_view kName = OV_PATH_SEP_STR "Regions.json";
  std::string_view path(catalogue_path);
  if (path.size() >= kName.size()) path.remove_suffix(kName.size());
  return std::string(path) + OV_PATH_SEP_STR + kHistoryFolder;
}

std::string BareTag(std::string_view tag) {
  if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') tag = tag.substr(1, tag.size() - 2);
  if (tag.size() > 32 && IsFormSuffix(tag.substr(32))) tag = tag.substr(0, 32);
  if (tag.size() != 32 || !IsHex(tag)) return std::string();
  std::string bare(tag);
  std::transform(bare.begin(), bare.end(), bare.begin(),
                 [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
  return bare;
}

bool MeetCatalogue(HistoryState& state, const char* catalogue_path, const std::string* text, const std::string& tag) {
  Refresh(state, catalogue_path);
  if (text == nullptr) return true;  // nothing to level with: the history keeps what it has
  const std::string bare = BareTag(tag);
  if (state.last_seq == 0 && bare == BareTag(EmptyCatalogueTag())) return true;  // the engine's own empty start
  if (state.last_seq != 0 && state.last_tag == bare) return true;
  if (state.last_seq != 0 && state.last_before == bare) {
    // The last batch's save never happened: its records go.
    if (!platform::TruncateDurably(JournalPath(catalogue_path).c_str(), state.group_start)) {
      state.known = false;
      return LogHistoryFailure(u8"历史记录无法截断：", JournalPath(catalogue_path));
    }
    Rescan(state, catalogue_path);
    if (state.last_seq == 0 ? bare == BareTag(EmptyCatalogueTag()) : state.last_tag == bare) return true;
  }
  // Changed by something else than this engine.
  const std::uint64_t seq = state.last_seq + 1;
  if (!KeepCopy(catalogue_path, seq, bare, *text)) return false;
  std::uint64_t undo = 0;
  HistoryNote outside;
  outside.command = "outside";
  PreviousLine previous{state.last_seq != 0, state.last_tag, state.last_before};
  const std::string line = RecordLine(seq, NowSeconds(), outside, bare, state.last_tag, true, previous);
  if (!AppendLines(state, catalogue_path, line, undo)) return false;
  state.copy_bytes += text->size();
  if (state.last_seq == 0) {
    state.first_seq = seq;
    state.first_unix = NowSeconds();
  }
  state.last_seq = seq;
  state.last_before = state.last_tag;
  state.last_tag = bare;
  state.records_since_copy = 0;
  state.bytes_since_copy = 0;
  return true;
}

bool AppendBatch(HistoryState& state, const char* catalogue_path, std::span<const HistoryNote* const> notes,
                 const std::string& before, const std::string& text, const std::string& tag, std::uint64_t& undo,
                 platform::PendingFlush& flush) {
  // MeetCatalogue, just before under the same locks, found the log as it is.
  const std::string bare = BareTag(tag);
  const std::string bare_before = before.empty() ? std::string() : BareTag(before);
  std::uint64_t patch_bytes = 0;
  bool copy = state.records_since_copy + notes.size() >= kRecordsPerCopy;
  for (const HistoryNote* note : notes) {
    if (note->patch.is_null()) copy = true;
  }
  std::vector<std::string> lines;
  const std::int64_t now = NowSeconds();
  std::uint64_t seq = state.last_seq;
  PreviousLine previous{state.last_seq != 0, state.last_tag, state.last_before};
  PreviousLine before_last = previous;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const bool last = i + 1 == notes.size();
    if (last) before_last = previous;
    lines.push_back(RecordLine(++seq, now, *notes[i], bare, bare_before, copy && last, previous));
    patch_bytes += lines.back().size();
  }
  if (!copy && state.bytes_since_copy + patch_bytes >= std::max<std::uint64_t>(text.size(), kMinBytesPerCopy)) {
    copy = true;
    lines.back() = RecordLine(seq, now, *notes.back(), bare, bare_before, true, before_last);
  }
  if (copy && !KeepCopy(catalogue_path, seq, bare, text)) return false;
  std::string joined;
  for (const std::string& line : lines) joined += line;
  if (!AppendLines(state, catalogue_path, joined, undo, &flush)) return false;
  if (copy) state.copy_bytes += text.size();
  if (state.last_seq == 0) {
    state.first_seq = state.last_seq + 1;
    state.first_unix = now;
  }
  state.last_seq = seq;
  state.last_tag = bare;
  state.last_before = bare_before;
  state.records_since_copy = copy ? 0 : state.records_since_copy + notes.size();
  state.bytes_since_copy = copy ? 0 : state.bytes_since_copy + patch_bytes;
  return true;
}

void UndoBatch(HistoryState& state, const char* catalogue_path, std::uint64_t undo) {
  // Should the cut fail, the next holder of the locks makes it: the records
  // name a version the catalogue does not have.
  platform::TruncateDurably(JournalPath(catalogue_path).c_str(), undo);
  state.known = false;
}

void ReadHistoryRecords(const char* catalogue_path, const std::string& current_tag, std::uint64_t before,
                        std::size_t limit, OVJson& records, bool& more) {
  records = OVJson::array();
  more = false;
  std::string bytes;
  if (!ReadJournal(catalogue_path, bytes)) return;
  std::vector<JournalLine> lines = ScanJournal(bytes);
  const std::string current = current_tag.empty() ? std::string() : BareTag(current_tag);
  if (!lines.empty() && !current.empty() && lines.back().tag != current && lines.back().before == current) {
    const std::string pending = lines.back().tag;
    while (!lines.empty() && lines.back().tag == pending && lines.back().before == current) lines.pop_back();
  }
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (before != 0 && lines[i].seq >= before) continue;
    if (records.size() == limit) {
      more = true;
      break;
    }
    records.push_back(AnswerRecord(lines[i]));
  }
}

HistoryBounds CurrentHistoryBounds() {
  const PluginSettings settings = HistorySettings();
  return HistoryBounds{settings.history_keep_changes, settings.history_keep_days, settings.history_max_bytes};
}

bool CompactionDue(const HistoryState& state, const HistoryBounds& bounds) {
  if (!state.known || state.last_seq <= state.first_seq) return false;
  const std::uint64_t count = state.last_seq - state.first_seq + 1;
  const std::uint64_t slack = std::max<std::uint64_t>(kCompactionSlack, bounds.keep_changes / 8);
  const std::int64_t cutoff = NowSeconds() - static_cast<std::int64_t>(std::min<std::uint64_t>(bounds.keep_days, kMaxDays)) * kDaySeconds;
  return (count > bounds.keep_changes + slack && state.first_unix <= cutoff) ||
         state.size + state.copy_bytes > bounds.max_bytes;
}

bool PrepareCompaction(const char* catalogue_path, const HistoryBounds& bounds, HistoryCompaction& compaction) {
  std::string bytes;
  if (!ReadJournal(catalogue_path, bytes)) return false;
  std::vector<JournalLine> lines = ScanJournal(bytes);
  const std::size_t n = lines.size();
  if (n < 2) return false;
  // The first record that stays: the last |keep_changes| and those of the
  // last |keep_days| days stay...
  const std::int64_t cutoff =
      NowSeconds() - static_cast<std::int64_t>(std::min<std::uint64_t>(bounds.keep_days, kMaxDays)) * kDaySeconds;
  std::size_t first = n > bounds.keep_changes ? n - static_cast<std::size_t>(bounds.keep_changes) : 0;
  while (first > 0 && lines[first - 1].meta.value("unix", std::int64_t{0}) > cutoff) --first;
  // ...unless the log and its copies would pass the size bound, which
  // then keeps what fits in three quarters of it.
  std::vector<std::uint64_t> from(n + 1, 0);  // bytes of the lines and copies from each on
  for (std::size_t i = n; i-- > 0;) {
    from[i] = from[i + 1] + (lines[i].end - lines[i].begin);
    platform::FileVersion copy;
    if (lines[i].copy && platform::StatFileVersion(CopyPath(catalogue_path, lines[i].seq, lines[i].tag).c_str(), copy))
      from[i] += copy.size;
  }
  if (from[first] > bounds.max_bytes) {
    while (first + 1 < n && from[first] > bounds.max_bytes / 4 * 3) ++first;
  }
  // The first record kept ends its batch: the version it names is then
  // the one its copy holds, and the records after it apply to that.
  while (first > 0 && first + 1 < n && lines[first + 1].tag == lines[first].tag &&
         lines[first + 1].before == lines[first].before && !lines[first].copy)
    --first;
  if (first == 0) return false;
  // The first record kept holds a copy of its version, so that every
  // version kept reads back without the records dropped.
  JournalLine& head = lines[first];
  std::string text;
  if (!head.copy) {
    if (BuildVersion(catalogue_path, bytes, lines, first, text) != VersionRead::kRead ||
        !KeepCopy(catalogue_path, head.seq, head.tag, text))
      return false;
    head.meta["copy"] = true;
  }
  head.meta["before"] = head.before;  // no line before it tells any more
  for (std::size_t i = 0; i < first; ++i) {
    if (lines[i].copy) compaction.dropped_copies.push_back(CopyPath(catalogue_path, lines[i].seq, lines[i].tag));
  }
  const std::size_t end = lines.back().end;
  const std::string rest = bytes.substr(head.end, end - head.end);
  std::string log = head.meta.dump(-1, ' ', false, OVJson::error_handler_t::replace) + "\tnull\n" + rest;
  compaction.temporary = JournalPath(catalogue_path) + ".compact." + std::to_string(head.seq) + "." +
                         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  if (platform::SaveFileAtomically(compaction.temporary.c_str(), log) != platform::SaveResult::kDurable) {
    platform::RemoveFile(compaction.temporary.c_str());
    return LogHistoryFailure(u8"历史记录无法压缩：", compaction.temporary);
  }
  bytes.resize(end);
  compaction.old_prefix = std::move(bytes);
  return true;
}

bool FinishCompaction(HistoryState& state, const char* catalogue_path, HistoryCompaction& compaction) {
  const std::string journal = JournalPath(catalogue_path);
  std::string now;
  const std::size_t prefix = compaction.old_prefix.size();
  // Another compaction or a cut of an unsaved batch made it another log.
  if (!ReadJournal(catalogue_path, now) || now.size() < prefix || now.compare(0, prefix, compaction.old_prefix) != 0) {
    platform::RemoveFile(compaction.temporary.c_str());
    return false;
  }
  const std::size_t whole = now.rfind('\n');
  const std::string_view tail =
      whole == std::string::npos || whole + 1 <= prefix ? std::string_view() : std::string_view(now).substr(prefix, whole + 1 - prefix);
  std::uint64_t ignored = 0;
  if ((!tail.empty() && !platform::AppendDurably(compaction.temporary.c_str(), tail, ignored)) ||
      !platform::ReplaceFileDurably(compaction.temporary.c_str(), journal.c_str())) {
    platform::RemoveFile(compaction.temporary.c_str());
    return LogHistoryFailure(u8"历史记录无法压缩：", journal);
  }
  state.known = false;
  return true;
}

void DropCompactedCopies(const HistoryCompaction& compaction) {
  for (const std::string& copy : compaction.dropped_copies) platform::RemoveFile(copy.c_str());
}

bool HistoryNames(const char* catalogue_path, const std::string& tag) {
  const std::string bare = BareTag(tag);
  std::string bytes;
  if (!ReadJournal(catalogue_path, bytes)) return bare == BareTag(EmptyCatalogueTag());
  const std::vector<JournalLine> lines = ScanJournal(bytes);
  if (lines.empty()) return bare == BareTag(EmptyCatalogueTag());
  return lines.back().tag == bare || lines.back().before == bare;
}

VersionRead ReadVersionText(const char* catalogue_path, const std::string& tag, std::string& text) {
  const std::string bare = BareTag(tag);
  if (bare.empty()) return VersionRead::kUnknown;
  std::string bytes;
  if (!ReadJournal(catalogue_path, bytes)) return VersionRead::kUnknown;
  const std::vector<JournalLine> lines = ScanJournal(bytes);
  for (std::size_t i = lines.size(); i-- > 0;) {
    // The last record of a batch holds its version.
    if (lines[i].tag == bare && (i + 1 == lines.size() || lines[i + 1].tag != bare || lines[i + 1].copy ||
                                 lines[i + 1].before != lines[i].before)) {
      if (BuildVersion(catalogue_path, bytes, lines, i, text) == VersionRead::kRead) return VersionRead::kRead;
    }
  }
  // The engine's empty catalogue, that the first record was made on.
  if (!lines.empty() && lines.front().before == bare && bare == BareTag(EmptyCatalogueTag()) &&
      !lines.front().copy) {
    text = MakeEmptyCatalogue().DumpUtf8();
    return VersionRead::kRead;
  }
  return VersionRead::kUnknown;
}

}  // namespace rfe
