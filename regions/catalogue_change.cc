#include "regions/catalogue_change.h"

#include "common/cp_text.h"
#include "common/lock_holders.h"
#include "common/response.h"
#include "regions/catalogue_store.h"
#include "regions/json_members.h"
#include "regions/region_reference.h"
#include "regions/regions_lock.h"

namespace rfe {

ChangeOutcome ApplyChange(CMyJsonObj& catalogue, const Breadcrumb& crumb, const ChangeSteps& steps,
                          const CatalogueChange& change) {
  double root_counter = 0;
  if (steps.needs_root_counter && !ReadNumberMember(catalogue, "nextId", root_counter))
    return ChangeOutcome::Failure(CpText(u8"读取NextId失败！"));
  CMyJsonValue regions;
  if (!catalogue.Value("regions", regions) || !regions.IsArr())
    return ChangeOutcome::Failure(CpText(u8"读取区域失败！"));
  crumb.Store(steps.after_checks);
  CatalogueDocument document{catalogue, regions, root_counter};
  return change(document);
}

ChangeOutcome ApplyUnderWriteLock(const COVString& path, const Breadcrumb& crumb, const ChangeSteps& steps,
                                  const CatalogueChange& change) {
  CMyJsonObj catalogue;
  WriteLockHolder lock(g_RegionsLock, kRegionsLockTries);
  if (!lock.Held()) return ChangeOutcome::Failure(RegionsLockTimeoutMessage());
  // A file that cannot be read leaves the document empty: the root checks
  // then answer for it.
  ReadCatalogueFile(path, catalogue);
  crumb.Store(steps.after_read);
  ChangeOutcome outcome = ApplyChange(catalogue, crumb, steps, change);
  if (outcome.failed) return outcome;
  crumb.Store(steps.before_save);
  if (!SaveCatalogueFile(path, catalogue)) return ChangeOutcome::Failure(CpText(steps.save_failure));
  return outcome;
}

bool AnswerFailure(EXTENSION_CONTROL_BLOCK* request, const COVString& message) {
  SendErrorResponse(request, message);
  return true;
}

bool ChangeCatalogue(EXTENSION_CONTROL_BLOCK* request, const COVString& path, const Breadcrumb& crumb,
                     const ChangeSteps& steps, const CatalogueChange& change) {
  crumb.Store(steps.before_lock);
  const ChangeOutcome outcome = ApplyUnderWriteLock(path, crumb, steps, change);
  if (outcome.failed) return AnswerFailure(request, outcome.message);
  SendNodeAnswer(request, outcome.id, outcome.name);
  crumb.Store(steps.after_answer);
  return true;
}

}  // namespace rfe
