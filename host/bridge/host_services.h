// What the host functions that the plug-in imports (ovOutputLog,
// ovGetDepotPrjPath and the others of platform/host_api.h) use of the
// running server: its log and its depots.
//
// Those functions are plain C functions without a context argument, so the
// server installs its services here once, before the plug-in is started,
// and removes them after the plug-in has stopped.  Lookups are lock-free.
#ifndef HOST_BRIDGE_HOST_SERVICES_H_
#define HOST_BRIDGE_HOST_SERVICES_H_

namespace orvel {

class DepotRegistry;
class ServerLog;

struct HostServices {
  ServerLog* log = nullptr;
  const DepotRegistry* depots = nullptr;
};

// |services| (or null) must stay valid until it is replaced.
void InstallHostServices(const HostServices* services);

// The installed services, or null.
const HostServices* InstalledHostServices();

}  // namespace orvel

#endif  // HOST_BRIDGE_HOST_SERVICES_H_
