// SaveCatalogueFile: where a catalogue save's outcome is decided, for the
// batch's save and for the creation of an empty catalogue alike.
//
// The text replaces the file atomically (platform::SaveFileAtomically).  A
// save whose rename is done is done: from then on every reader gets the new
// catalogue, so its changes are answered as committed and the cache holds
// the new version.  When the directory entry could not be flushed after the
// rename, a power cut before the directory's next flush may bring the old
// file back; the save still counts as done (answering as failed a change
// that every later get shows would be worse: a client would make it
// again), and the log names the failure and the catalogue.
#ifndef REGIONS_CATALOGUE_SAVE_H_
#define REGIONS_CATALOGUE_SAVE_H_

#include <string_view>

#include "platform/journal_file.h"

namespace rfe {

// True when |text| is the catalogue at |path| (code page) now.  |records|,
// when given, is the append of the batch's history records, whose flush
// the save's own carries where it can (platform::SaveFileAtomically).
bool SaveCatalogueFile(const char* path, std::string_view text, platform::PendingFlush* records = nullptr);

}  // namespace rfe

#endif  // REGIONS_CATALOGUE_SAVE_H_
