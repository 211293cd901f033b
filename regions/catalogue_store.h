// The catalogue engine: every read and change of a project's Regions.json.
//
// Each catalogue (keyed by platform::FileKey) has its own reader/writer
// lock with the behaviour of the former single lock (many readers or one
// writer, writers first, about kRegionsLockTries one-millisecond waits), so
// a slow project delays only itself.  Changes to one catalogue are committed
// in batches (see regions/write_queue.h) under that lock and under an
// advisory lock on "<catalogue>.lock", which other server processes on the
// same depot take too.  Every wait of one request shares one budget of about
// kRegionsLockTries milliseconds; when it runs out the request gets
// kTimedOut and holds nothing.  Contents are kept in a CatalogueCache
// (regions/catalogue_cache.h) between requests.
//
// The engine goes by road, each with its contract in its header:
//   regions/catalogue_read.h     reading: the read hold, the cache, the read turn
//   regions/catalogue_commit.h   committing a batch, and the other changes under the change locks
//   regions/change_locks.h       the change locks (the write hold and the lock file) and the save
// This header gives the commands all the entry points, and the cache they share.
#ifndef REGIONS_CATALOGUE_STORE_H_
#define REGIONS_CATALOGUE_STORE_H_

#include <cstddef>

#include "regions/catalogue_cache.h"
#include "regions/catalogue_commit.h"
#include "regions/catalogue_read.h"

namespace rfe {

// The cache every catalogue shares.
CatalogueCache& SharedCatalogueCache();

// The most bytes a catalogue's cache entries may take together.
std::size_t CatalogueCacheBudget();
// The largest catalogue file that is saved.
std::size_t CatalogueMaxBytes();

}  // namespace rfe

#endif  // REGIONS_CATALOGUE_STORE_H_
