// The shared steps of a change: the answers for a lock that was not had, and
// for a catalogue that lacks what a command needs, given with the write hold
// released first, so that no answer goes out while the lock is held.
// Each answering function returns true, the result of the command.
#ifndef REGIONS_CATALOGUE_CYCLE_H_
#define REGIONS_CATALOGUE_CYCLE_H_

#include "common/lock_holders.h"
#include "platform/isapi.h"
#include "platform/orvelfc/json.h"
#include "platform/orvelfc/ovstring.h"
#include "regions/regions_lock.h"

// "打开数据挂接数据库超时！"
bool AnswerLockTimeout(EXTENSION_CONTROL_BLOCK* request);

// Releases |lock|, then answers |message|.
bool ReleaseAndAnswer(EXTENSION_CONTROL_BLOCK* request, WriteLockHolder<CRegionsLock>& lock, COVString message);

// The catalogue's "regions" array; false after "读取区域失败！".
bool TakeRegions(EXTENSION_CONTROL_BLOCK* request, WriteLockHolder<CRegionsLock>& lock, const CMyJsonObj& catalogue,
                 CMyJsonValue& regions);

// The catalogue's root "nextId"; false after "读取NextId失败！".
bool TakeRootCounter(EXTENSION_CONTROL_BLOCK* request, WriteLockHolder<CRegionsLock>& lock, const CMyJsonObj& catalogue,
                     double& counter);

#endif  // REGIONS_CATALOGUE_CYCLE_H_
