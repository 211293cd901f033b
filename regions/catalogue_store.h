// The reads and saves of a catalogue file by the changing commands, within
// the size limit of the settings (MaxCatalogueBytes, common/plugin_settings.h).
#ifndef REGIONS_CATALOGUE_STORE_H_
#define REGIONS_CATALOGUE_STORE_H_

#include "platform/orvelfc/json.h"
#include "platform/orvelfc/ovstring.h"

namespace rfe {

// Reads the catalogue at |path| into |catalogue|.  False (|catalogue| left
// empty) when the file is missing, is not a regular file, is larger than the
// limit (it is not read then), or does not hold a JSON object; the commands
// then find no "regions" or "nextId" in it and answer as they do for a file
// that cannot be read.
bool ReadCatalogueFile(const COVString& path, CMyJsonObj& catalogue);

// Saves |catalogue| to |path| crash-safely.  False, with nothing written,
// when its text would be larger than the limit, or when the save fails.
// After a save, the temporary files that a process killed while saving left
// beside the file are removed; call it under the write hold of the catalogue.
bool SaveCatalogueFile(const COVString& path, const CMyJsonObj& catalogue);

}  // namespace rfe

#endif  // REGIONS_CATALOGUE_STORE_H_
