/*
 * Carries a catalogue change from request to answer. ChangeCatalogue turns the request's
 * conditions into an optional precondition, then hands the change to ApplyUnderWriteLock, which
 * wraps it for the commit engine and turns the commit's status back into a ChangeOutcome. The
 * engine calls the wrapper, which runs ApplyChange: root checks first, then the change itself.
 * Breadcrumb positions are stored along the way, and the client is answered only after the commit
 * has returned.
 */
#include "regions/catalogue_change.h"

#include <exception>
#include <optional>

#include "common/cp_text.h"
#include "common/entity_tag.h"
#include "common/response.h"
#include "regions/catalogue_store.h"
#include "regions/json_members.h"
#include "regions/region_reference.h"
#include "regions/regions_file.h"
#include "regions/regions_lock.h"

namespace rfe {

ChangeOutcome ApplyChange(CMyJsonObj& catalogue, const Breadcrumb& crumb, const ChangeSteps& steps,
                          const CatalogueChange& change, HistoryNote& note) {
  // The same note comes back when a change is applied again, so what an earlier try left is
  // cleared here; the command, set once by the caller, stays.
  note.node = OVJson::object();
  note.patch = nullptr;
  double root_counter = 0;
  if (steps.needs_root_counter && !ReadNumberMember(catalogue, "nextId", root_counter))
    return ChangeOutcome::Failure(CpText(u8"读取NextId失败！"));
  CMyJsonValue regions;
  if (!catalogue.Value("regions", regions) || !regions.IsArr())
    return ChangeOutcome::Failure(CpText(u8"读取区域失败！"));
  // Reached only when both root checks passed; a refused root leaves the crumb at an earlier step.
  crumb.Store(steps.after_checks);
  CatalogueDocument document{catalogue, regions, root_counter, note};
  return change(document);
}

Precondition ConditionsPrecondition(const RequestConditions& conditions, bool created_here) {
  return [conditions, created_here](const BatchVersion& version) {
    // The tag names the version the batch started from, so once an earlier change is applied it no
    // longer describes the document and an empty one is compared instead.
    const std::string_view current = version.tag != nullptr && !version.changed ? *version.tag : std::string_view();
    // If another request fills the new catalogue first, the tag differs from the empty
    // catalogue's, the file counts as existing, and If-None-Match "*" fails.
    const bool still_new = created_here && current == EmptyCatalogueTag();
    return EvaluateConditions(conditions, current, version.exists && !still_new, false) == ConditionResult::kProceed;
  };
}

COVString CatalogueChangedMessage() { return CpText(u8"区域目录已被其他请求修改，请刷新后重试！"); }

ChangeOutcome ApplyUnderWriteLock(const COVString& path, const Breadcrumb& crumb, const ChangeSteps& steps,
                                  const CatalogueChange& change, const Precondition* precondition,
                                  const platform::FileVersion& seen, HistoryNote* note) {
  HistoryNote unrecorded;
  if (note == nullptr) note = &unrecorded;
  note->command = steps.command;
  // Runs on the thread of the batch's leader, which may be another
  // request's; the outcome is read here only after the batch is done.  A
  // file that cannot be read gives an empty document: the root checks then
  // answer for it.
  std::optional<ChangeOutcome> outcome;
  const DocumentChange apply = [&](CMyJsonObj& catalogue) {
    crumb.Store(steps.after_read);
    // A second try overwrites the first, so the outcome read below is that of the last run.
    outcome = ApplyChange(catalogue, crumb, steps, change, *note);
    if (outcome->failed) return false;
    crumb.Store(steps.before_save);
    return true;
  };
  const CommitResult result = CommitCatalogueChange(path, apply, steps.reapplicable, precondition, seen, note);
  switch (result.status) {
    case CommitStatus::kCommitted:
      // A commit implies that apply ran and returned true, so the outcome is set.
      outcome->tag = result.tag;
      return *outcome;
    case CommitStatus::kRefused:
      return *outcome;
    case CommitStatus::kPreconditionFailed:
      return ChangeOutcome::PreconditionFailed(result.tag);
    case CommitStatus::kThrew:
      // Thrown again on this request's own thread, inside its own guard.
      std::rethrow_exception(result.exception);
    case CommitStatus::kTimedOut:
      break;
    case CommitStatus::kSaveFailed:
      // The outcome may hold a node by now; it is dropped, since that node never reached the file.
      return ChangeOutcome::Failure(CpText(steps.save_failure));
  }
  return ChangeOutcome::Failure(RegionsLockTimeoutMessage());
}

void ReadRequester(EXTENSION_CONTROL_BLOCK* request, HistoryNote& note) {
  // A user name or an address longer than this is no one's.
  constexpr std::size_t kMaxRequesterBytes = 1024;
  const auto read = [request](const char* name, std::string& out) {
    // Anything but a full read leaves the field empty, so no partial value is recorded.
    if (ReadServerVariable(request, name, kMaxRequesterBytes, out) != VariableRead::kRead) out.clear();
  };
  read("REMOTE_USER", note.user);
  read("REMOTE_ADDR", note.address);
}

bool AnswerFailure(EXTENSION_CONTROL_BLOCK* request, const COVString& message) {
  SendErrorResponse(request, message);
  return true;
}

bool ChangeCatalogue(EXTENSION_CONTROL_BLOCK* request, const COVString& path, const platform::FileVersion& seen,
                     const Breadcrumb& crumb, const ChangeSteps& steps, const CatalogueChange& change,
                     const ChangeAnswer* answer, const RequestConditions* read_conditions, bool created_here) {
  crumb.Store(steps.before_lock);
  const RequestConditions conditions = read_conditions ? *read_conditions : ReadRequestConditions(request);
  std::optional<Precondition> precondition;
  if (conditions.offered && (conditions.if_match.Present() || conditions.if_none_match.Present())) {
    precondition = ConditionsPrecondition(conditions, created_here);
  }
  HistoryNote note;
  ReadRequester(request, note);
  const ChangeOutcome outcome =
      ApplyUnderWriteLock(path, crumb, steps, change, precondition ? &*precondition : nullptr, seen, &note);
  // Tested before failed, which a failed precondition also sets, with an empty message.
  if (outcome.precondition_failed) {
    SendPreconditionFailed(request, CatalogueChangedMessage(), outcome.tag);
    return true;
  }
  if (outcome.failed) return AnswerFailure(request, outcome.message);
  // A view into outcome, which outlives both ways of answering below.
  const std::string_view tag = conditions.offered ? std::string_view(outcome.tag) : std::string_view();
  if (answer != nullptr) {
    (*answer)(outcome, tag);
  } else {
    SendNodeAnswer(request, outcome.id, outcome.name, tag);
  }
  // Runs after the answer is sent, and only for a change that was made; it takes the catalogue's
  // locks itself, so none may be held here.
  CompactHistoryIfDue(path);
  crumb.Store(steps.after_answer);
  return true;
}

}  // namespace rfe
