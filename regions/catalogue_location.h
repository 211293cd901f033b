// Finding the catalogue file of the project that a request names.
#ifndef REGIONS_CATALOGUE_LOCATION_H_
#define REGIONS_CATALOGUE_LOCATION_H_

#include "platform/isapi.h"
#include "platform/orvelfc/ovstring.h"

// The catalogue's path in |path|, or false after answering the client when
// the project has no path ("获取项目路径失败，请检查项目名和仓库名！"); a name
// with a NUL character in it names no project.
bool LocateCatalogue(EXTENSION_CONTROL_BLOCK* request, const COVString& depot, const COVString& prjCode,
                     COVString& path);

// As LocateCatalogue, and the file must exist ("Region.json不存在！").
bool LocateExistingCatalogue(EXTENSION_CONTROL_BLOCK* request, const COVString& depot, const COVString& prjCode,
                             COVString& path);

#endif  // REGIONS_CATALOGUE_LOCATION_H_
