/*
 * Answers for a change that cannot go on, releasing the write lock first where one is held. The
 * two Take functions return true with the value read and the lock still held; after false the
 * answer is already sent and the caller must only return.
 */
#include "regions/catalogue_cycle.h"

#include "common/cp_text.h"
#include "common/response.h"
#include "regions/json_members.h"

bool AnswerLockTimeout(EXTENSION_CONTROL_BLOCK* request) {
  SendErrorResponse(request, CpText(u8"打开数据挂接数据库超时！"));
  return true;
}

bool ReleaseAndAnswer(EXTENSION_CONTROL_BLOCK* request, WriteLockHolder<CRegionsLock>& lock, COVString message) {
  lock.Release();
  SendErrorResponse(request, std::move(message));
  return true;
}

bool TakeRegions(EXTENSION_CONTROL_BLOCK* request, WriteLockHolder<CRegionsLock>& lock, const CMyJsonObj& catalogue,
                 CMyJsonValue& regions) {
  if (catalogue.Value("regions", regions) && regions.IsArr()) return true;
  // The true it returns is ignored: here false tells the caller to stop.
  ReleaseAndAnswer(request, lock, CpText(u8"读取区域失败！"));
  return false;
}

bool TakeRootCounter(EXTENSION_CONTROL_BLOCK* request, WriteLockHolder<CRegionsLock>& lock, const CMyJsonObj& catalogue,
                     double& counter) {
  if (ReadNumberMember(catalogue, "nextId", counter)) return true;
  ReleaseAndAnswer(request, lock, CpText(u8"读取NextId失败！"));
  return false;
}
