// OrvelTileset.dll for the tests: the tileset library's project lookup,
// answered by the test host in Orvel.dll (support/test_host.cc, whose
// ovGetDepotPrjPath is built there as TestHostGetDepotPrjPath).
#include "platform/host_api.h"

extern "C" __declspec(dllimport) char* TestHostGetDepotPrjPath(const char* depot, const char* prjCode);

OV_HOST_API char* ovGetDepotPrjPath(const char* depot, const char* prjCode) {
  return TestHostGetDepotPrjPath(depot, prjCode);
}
