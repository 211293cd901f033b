#include "plugin/router.h"

#include <string>

#include "common/call_outcome.h"
#include "common/error_position.h"
#include "common/response.h"
#include "platform/delivery_path.h"
#include "platform/host_api.h"
#include "projfiles/projfiles_dispatch.h"
#include "regions/regions_dispatch.h"

namespace rfe {

bool RouteRequest(EXTENSION_CONTROL_BLOCK* request, int* position) {
  *position = 1;
#if !defined(_WIN32)
  BeginCallOutcome();
#endif
  if (request->lpszPathInfo == nullptr) return false;

  *position = 101;
  const DeliveryPath split = SplitDeliveryPath(request->lpszPathInfo);
  *position = 104;
  if (split.family == DeliveryFamily::kNone) return false;

  *position = 2;
  const std::string query(request->lpszQueryString ? request->lpszQueryString : "");

  *position = 3;
  switch (split.family) {
    case DeliveryFamily::kRegions:
      DispatchRegionsCommand(request, COVString(split.rest), query.c_str(), position);
      break;
    case DeliveryFamily::kProjfiles:
      DispatchProjfilesCommand(request, COVString(split.rest), position);
      break;
    default:
      *position = 99;
      SendBadRequest(request);
  }
#if !defined(_WIN32)
  // Told only by the build that orvel-server loads; the DLL's hosts never ask.
  ReportCallOutcome(request, DeliveryCommandOf(request->lpszPathInfo), *position);
#endif
  return true;
}

}  // namespace rfe
