// The history of one catalogue: every version the engine saved, who made
// it and how, in a folder of its own beside the catalogue, so that a copy of
// the project directory carries it.
//
//   <project>/Regions.history/journal.log        one line per record
//   <project>/Regions.history/copy-<seq>-<tag>.json  whole copies
//
// The log keeps some zeros past its last line, so that most appends
// write over them and leave the file's size and blocks as they were (see
// platform::LogEnd); a reader takes the first zero for its end.
//
// A record line is a JSON object (seq, user and address unless empty,
// command, the node's members, tag, before unless the line before tells
// it, "unix": the time in seconds, "copy": true when a whole copy of its
// version was kept), a tab, and the change as JSON Patch operations on the
// version before it, each as [op, path] or [op, path, value] ("null" for a
// record whose version has a copy), then a newline.  The history command
// answers each record with its time as ISO 8601 UTC and every member.  The records of one
// batch share its tag and are appended in one write.  A version is read
// back from the newest copy at or before its record, with the records after
// the copy applied in order, and is checked against its tag.
//
// Writing (AppendBatch, MeetCatalogue, UndoBatch) needs both of the
// catalogue's change locks (its own write hold and the lock file), so that
// every process on a depot writes one history; HistoryState is kept under
// them.  The records of a batch are written before its catalogue is saved
// and are on disk before its changes are answered (their flush rides on the
// save's, see AppendBatch), so a change answered is in the history; a batch
// whose save never happened
// (a failed save, or a process killed between the two) left records that
// name a version the catalogue never had: readers leave them out, and the
// next holder of the locks cuts them off.  A catalogue found at a version
// that the history's last record does not name was changed by something
// else: the holder records it as an "outside" version with a copy.
// Compaction drops the records older than the bounds keep (the oldest
// record kept becomes one with a copy), without the change locks but for
// the moment its new log, with the records appended meanwhile, takes the
// old one's place.
// Reading (ReadHistoryRecords, ReadVersionText) takes no lock: the log only
// grows at its end, or is replaced whole by a rename when it is compacted.
#ifndef REGIONS_HISTORY_JOURNAL_H_
#define REGIONS_HISTORY_JOURNAL_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/journal_file.h"
#include "platform/orvelfc/json.h"
#include "regions/history_note.h"

namespace rfe {

inline constexpr char kHistoryFolder[] = "Regions.history";

// What the holder of the change locks knows of the history's log, so that
// a batch does not read it again while no one else wrote it.  Valid while
// the log is the file of |journal| (same identity, size and times) and,
// past |size|, still holds zeros.
struct HistoryState {
  bool known = false;
  platform::FileVersion journal;
  std::uint64_t size = 0;          // bytes of whole lines
  // Nothing but zeros follows them (or the log ends there, or there is
  // none): the next records go at |size|.  False when a line that does
  // not read is followed by more (they then go at the file's end).
  bool clean = false;
  std::uint64_t last_seq = 0;      // 0: no record
  std::uint64_t first_seq = 0;     // the oldest record kept
  std::string last_tag;            // the last record's tag (32 hex digits)
  std::string last_before;         // its "before", empty when it had none
  std::uint64_t group_start = 0;   // where the last batch's lines start
  std::uint64_t records_since_copy = 0;
  std::uint64_t bytes_since_copy = 0;
  std::int64_t first_unix = 0;     // the oldest record's time
  std::uint64_t copy_bytes = 0;    // the copies the log names
  // The log's file kept open between a batch's appends while it is the file
  // of |journal| (closed with the catalogue's entry), so that a change
  // neither opens nor closes it.
  platform::OpenLog log;
};

// The history folder of the catalogue at code page |catalogue_path|.
std::string HistoryDirectory(const char* catalogue_path);

// A tag as records name it: 32 hex digits, without quotes or a coding's
// suffix; empty when |tag| is not one.
std::string BareTag(std::string_view tag);

// Under the change locks, before a batch: levels the history with the
// catalogue as found, |text| (null: no file) of tag |tag| (quoted).  False
// when the history could not be written (logged): no change may then be
// saved, since it could not be recorded.
bool MeetCatalogue(HistoryState& state, const char* catalogue_path, const std::string* text, const std::string& tag);

// Under the change locks, after a batch applied |notes| (in order) to the
// catalogue (after MeetCatalogue, under the same hold) on the
// version of tag |before| (quoted; empty: no file) and before |text| (tag
// |tag|) is saved: appends their records.  Their flush is left to |flush|,
// which the batch hands to its save (whose flush of the new file carries
// them where it can) and finishes after it, before its locks are given
// back and its changes answered: a crash before both are done leaves
// either records of a version the catalogue never had (cut off as above)
// or a catalogue version no record names (recorded as outside), and no
// change was answered.  |undo|
// receives what UndoBatch needs when the save fails.  False when nothing
// could be recorded (logged); the batch must then not be saved.
bool AppendBatch(HistoryState& state, const char* catalogue_path, std::span<const HistoryNote* const> notes,
                 const std::string& before, const std::string& text, const std::string& tag, std::uint64_t& undo,
                 platform::PendingFlush& flush);

// Under the change locks: the batch's save failed; its records go.
void UndoBatch(HistoryState& state, const char* catalogue_path, std::uint64_t undo);

// The records with numbers below |before| (0: all), newest first, at most
// |limit|, with their answer members, into |records| (an array); |more|
// tells whether older ones exist.  |current_tag| (quoted; empty when there
// is no file) is the catalogue's: a last batch that names another version
// and was made on this one is left out (its save has not happened).
void ReadHistoryRecords(const char* catalogue_path, const std::string& current_tag, std::uint64_t before,
                        std::size_t limit, OVJson& records, bool& more);

// True when the history's last record (or the engine's own empty start)
// names the version of tag |tag| (quoted), or its last batch was made on it
// and is not saved yet: nothing is missing from it.
bool HistoryNames(const char* catalogue_path, const std::string& tag);

// How much of a history is kept: at least the last |keep_changes| records
// and those of the last |keep_days| days, unless the log and its copies
// would then pass |max_bytes|, which wins.
struct HistoryBounds {
  std::uint64_t keep_changes;
  std::uint64_t keep_days;
  std::uint64_t max_bytes;
};
HistoryBounds CurrentHistoryBounds();

// Under the change locks, after a batch: whether the history has grown
// enough past |bounds| to compact it (a margin past them, so that it is not
// compacted at every change).
bool CompactionDue(const HistoryState& state, const HistoryBounds& bounds);

// A compaction under way: the new log written beside the old, from the old
// one's first |kept_through| bytes.
struct HistoryCompaction {
  std::string old_prefix;                // the old log's bytes that the new one was made from
  std::string temporary;                 // the new log's path while it is made
  std::vector<std::string> dropped_copies;  // the copies only dropped records used
};

// Without any lock: makes the new log of the catalogue at |catalogue_path|
// within |bounds|.  False when there is nothing to drop or it failed (then
// nothing is left behind).
bool PrepareCompaction(const char* catalogue_path, const HistoryBounds& bounds, HistoryCompaction& compaction);

// Under the change locks: adds to the new log what was appended since it
// was made and puts it in place; false (and the new log removed) when the
// old one was replaced or cut meanwhile.  Then, without the locks,
// DropCompactedCopies removes the copies no record uses any more.
bool FinishCompaction(HistoryState& state, const char* catalogue_path, HistoryCompaction& compaction);
void DropCompactedCopies(const HistoryCompaction& compaction);

enum class VersionRead { kRead, kUnknown };

// The text of the version of |tag| (bare), checked against it.  kUnknown
// when the history does not name it, or no longer holds what makes it.
VersionRead ReadVersionText(const char* catalogue_path, const std::string& tag, std::string& text);

}  // namespace rfe

#endif  // REGIONS_HISTORY_JOURNAL_H_
