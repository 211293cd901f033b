#include "regions/regions_lock.h"

#include "common/cp_text.h"

namespace rfe {

CRegionsLock g_RegionsLock;

COVString RegionsLockTimeoutMessage() { return CpText(u8"打开数据挂接数据库超时！"); }

}  // namespace rfe
