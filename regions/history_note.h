// HistoryNote: what one change of a catalogue did, as its history records
// it (see regions/history_journal.h).
//
// A change fills the note while it is applied, on its batch leader's
// thread, and fills it again, with the same content, when it is applied
// again (regions/batch_apply.h); the request's own thread sets the command
// word and who sent it before the change is submitted.  The batch reads the
// notes of the changes it committed, under the catalogue's locks, once
// every change is applied.
#ifndef REGIONS_HISTORY_NOTE_H_
#define REGIONS_HISTORY_NOTE_H_

#include <cstdint>
#include <string>

#include "platform/orvelfc/json.h"

namespace rfe {

struct HistoryNote {
  std::string command;  // add, del, mod, setfiles, restore
  std::string user;     // REMOTE_USER as the host gave it, "" when it has none
  std::string address;  // REMOTE_ADDR likewise
  // The members of the record that name the node touched, in the order the
  // history answers them: id, name, and newName, filesAdded, filesRemoved,
  // restoredTag where they apply.
  OVJson node = OVJson::object();
  // The change as JSON Patch operations on the document before it, which
  // make the document after it; null when the change cannot be told so
  // (its batch then keeps a whole copy of the catalogue it saved).
  OVJson patch;
};

// Fills |note|'s node members with the node referred to as |id| ("3" or
// "3-1") and |node|'s name (when it is a string).
void NoteNode(HistoryNote& note, const std::string& id, const OVJson& node);

// The reference text of node |id| in folder |parent| (0: the top level).
std::string ReferenceText(std::int64_t parent, std::int64_t id);

// Adds "filesAdded" and "filesRemoved" to |note| when |before| and |after|
// (a node's "files", null when it has none) differ: the elements of one
// that the other lacks, in their order.
void NoteFiles(HistoryNote& note, const OVJson& before, const OVJson& after);

// One JSON Patch operation: "add", "replace" (with |value|) or "remove".
OVJson PatchOp(const char* op, const std::string& path, const OVJson* value = nullptr);

}  // namespace rfe

#endif  // REGIONS_HISTORY_NOTE_H_
