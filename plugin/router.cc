/*
 * Marks its progress in |position| ahead of the work, so the guard's crash context shows how far a
 * request got, then passes the request to one command family.
 */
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
  BeginCallOutcome();
  if (request->lpszPathInfo == nullptr) return false;

  *position = 101;
  const DeliveryPath split = SplitDeliveryPath(request->lpszPathInfo);
  *position = 104;
  if (split.family == DeliveryFamily::kNone) return false;

  *position = 2;
  // A std::string must not be built from a null pointer, so a missing query becomes empty text.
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
  // Skipped when a handler throws; after the 400 answer |position| is still 99.
  ReportCallOutcome(request, DeliveryCommandOf(request->lpszPathInfo), *position);
  // True even after an error answer, since the request was the plug-in's.
  return true;
}

}  // namespace rfe
