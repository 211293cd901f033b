#include "regions/regions_lock.h"

// Constant-initialised: all three counters are 0 before any code runs.
constinit CSpinRWLock g_RegionsLock;
