#include "regions/regions_lock.h"

CRegionsLock g_RegionsLock;
