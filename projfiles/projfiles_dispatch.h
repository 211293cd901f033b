// The project file list: "/projfiles/list/<project>" answers the project's
// OrvelQZPFiles.json with the member "ProjPath" (its data directory) added.
#ifndef PROJFILES_PROJFILES_DISPATCH_H_
#define PROJFILES_PROJFILES_DISPATCH_H_

#include "platform/isapi.h"
#include "platform/orvelfc/ovstring.h"

namespace rfe {

// |rest| is what follows "/projfiles" in the lower-cased path, UTF-8.  The
// command word "list" (ASCII case ignored) runs HandleProjfilesList with the
// rest as the project name; any other word gets the host's 400 page.
bool DispatchProjfilesCommand(EXTENSION_CONTROL_BLOCK* request, COVString rest, int* position);

// Answers the project's list; false when the list file does not exist.
bool HandleProjfilesList(EXTENSION_CONTROL_BLOCK* request, COVString project, int* position);

// The data directory followed by "OrvelQZPFiles.json", with a separator put
// between them when the directory text does not end with one.
COVString GetProjectFilesJsonPath(const COVString& data_dir);

}  // namespace rfe

#endif  // PROJFILES_PROJFILES_DISPATCH_H_
