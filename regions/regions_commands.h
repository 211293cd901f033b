// The region commands.  Each answers the client itself on every road
// and returns a result that no caller acts on.  |query| is the request's
// query string in the code page (get and del split it in place; the others
// take their arguments from the request body).  |position| is the request's
// ErrorPosition.
#ifndef REGIONS_REGIONS_COMMANDS_H_
#define REGIONS_REGIONS_COMMANDS_H_

#include "platform/isapi.h"

namespace rfe {

bool HandleRegionsGet(EXTENSION_CONTROL_BLOCK* request, char* query, int* position);
bool HandleRegionsAdd(EXTENSION_CONTROL_BLOCK* request, char* query, int* position);
bool HandleRegionsDel(EXTENSION_CONTROL_BLOCK* request, char* query, int* position);
bool HandleRegionsMod(EXTENSION_CONTROL_BLOCK* request, char* query, int* position);
bool HandleRegionsSetFiles(EXTENSION_CONTROL_BLOCK* request, char* query, int* position);
// The catalogue's history (see regions/history_journal.h): its records,
// one version read back, and the change that restores a version.
bool HandleRegionsHistory(EXTENSION_CONTROL_BLOCK* request, char* query, int* position);
bool HandleRegionsVersion(EXTENSION_CONTROL_BLOCK* request, char* query, int* position);
bool HandleRegionsRestore(EXTENSION_CONTROL_BLOCK* request, char* query, int* position);

}  // namespace rfe

#endif  // REGIONS_REGIONS_COMMANDS_H_
