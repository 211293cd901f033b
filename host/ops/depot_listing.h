// The list of what the server serves, for the page's start: each depot by
// name with its projects, answered at GET /depots.
//
//   {"depots":[{"name":"demo","projects":[{"name":"P","catalogue":true}],
//               "truncated":false}]}
//
// Depots in name order; a depot's projects are the names of the
// directories in it (never a path), in byte order of their UTF-8, at most
// |limit| of them (the first in that order) with "truncated" true when it
// holds more.  Entries that are not directories, whose names start with
// "." or are not valid UTF-8 are left out.  "catalogue" says whether the
// project's directory holds a catalogue file (Regions.json, the name the
// plug-in gives it).  A depot that cannot be read lists no projects.  Reads
// the depots' directories: run it where blocking is allowed, never on a
// thread that owns sockets.  The memory held is bounded by |limit| names,
// whatever the size of a depot.
#ifndef HOST_OPS_DEPOT_LISTING_H_
#define HOST_OPS_DEPOT_LISTING_H_

#include <cstddef>
#include <string>

namespace orvel {

class DepotRegistry;

inline constexpr size_t kDepotListingLimit = 1000;

// The JSON text of the list.
std::string DepotListingJson(const DepotRegistry& depots, size_t limit = kDepotListingLimit);

}  // namespace orvel

#endif  // HOST_OPS_DEPOT_LISTING_H_
