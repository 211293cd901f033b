// The history as the commands that read it see it: level with the
// catalogue first.  A catalogue found at a version the history does not
// name (changed outside the engine) is recorded through the change road
// (a batch that changes nothing, whose leader records it under the locks),
// so that every version a reader is shown is one the history holds.
#ifndef REGIONS_HISTORY_LEVEL_H_
#define REGIONS_HISTORY_LEVEL_H_

#include <string>

namespace rfe {

// The catalogue at code page |path|'s tag (quoted; empty when there is no
// file or it cannot be read), after its history was levelled with it.
// False when the catalogue's lock was not had in time.
bool LevelHistory(const char* path, std::string& tag);

}  // namespace rfe

#endif  // REGIONS_HISTORY_LEVEL_H_
