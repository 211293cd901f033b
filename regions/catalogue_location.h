// Finding the catalogue file of the project that a request names.  Each
// gives the path, or false with the answer's message in |error|.
#ifndef REGIONS_CATALOGUE_LOCATION_H_
#define REGIONS_CATALOGUE_LOCATION_H_

#include "platform/file_io.h"
#include "platform/orvelfc/ovstring.h"

namespace rfe {

// The catalogue's path; "获取项目路径失败，请检查项目名和仓库名！" when the
// project has none.  A name with a NUL character in it names no project.
bool LocateCatalogue(const COVString& depot, const COVString& prj_code, COVString* path, COVString* error);

// As LocateCatalogue, and |seen| receives the version of the file at the
// path (not known when there is no regular file).  A file found there
// spares the look at the project's directory.
bool LocateCatalogueVersion(const COVString& depot, const COVString& prj_code, COVString* path, COVString* error,
                            platform::FileVersion* seen);

// As LocateCatalogue, and the file must exist ("Region.json不存在！").
// |seen| as LocateCatalogueVersion's: a regular file at the path as spelled
// costs one stat, which finds the directory too.
bool LocateExistingCatalogue(const COVString& depot, const COVString& prj_code, COVString* path, COVString* error,
                             platform::FileVersion* seen);

}  // namespace rfe

#endif  // REGIONS_CATALOGUE_LOCATION_H_
