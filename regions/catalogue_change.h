// ChangeCatalogue: the one road of every command that changes a catalogue
// (add, del, mod, setfiles) once the command has read its arguments and
// found the file.
//
//   join the catalogue's writer queue  ->  (the batch's leader:) take the
//   locks  ->  read the file or take the cached document  ->  check its
//   root  ->  apply the change  ->  save once for the batch  ->  release
//   ->  answer, on the request's own thread
//
// A change is a function from the document to an outcome: the answer of a
// node ({"id":..,"name":..}) or a failure message.  It never answers the
// client itself, and it changes the document wholly or not at all: every
// test that can fail comes before its first write.  The document is saved
// only after a change that answers, and the answer goes out only after the
// lock is released, so a change can be applied under a hold it does not
// own.  A change may refer to its request's arguments: it runs while its
// request waits for the outcome, on the thread of the batch's leader (which
// may be another request's).  A change may be applied again, to the
// document as it was before it, when a later change of its batch throws:
// it must then give the same outcome, so it copies its request's values
// into the document, unless its steps say it takes them over (add moves a
// large region instead of copying it; its batch then keeps a copy of the
// document after it instead, see regions/batch_apply.h).
// The locks, the read and the save are the catalogue engine's
// (regions/catalogue_store.h), reached from ApplyUnderWriteLock alone.
//
// With a host that asks for conditional requests (common/request_conditions.h),
// a request's If-Match and If-None-Match are the change's precondition,
// checked under the locks against the version the change would apply to
// (see ConditionsPrecondition); when it fails, nothing changes and the
// answer is "412 Precondition Failed" with the catalogue's current ETag.  A change
// answers the saved catalogue's ETag only when its batch applied it alone.
#ifndef REGIONS_CATALOGUE_CHANGE_H_
#define REGIONS_CATALOGUE_CHANGE_H_

#include <functional>
#include <optional>
#include <string>

#include "common/error_position.h"
#include "common/request_conditions.h"
#include "platform/file_io.h"
#include "platform/isapi.h"
#include "platform/orvelfc/json.h"
#include "platform/orvelfc/ovstring.h"
#include "regions/history_note.h"
#include "regions/write_queue.h"

namespace rfe {

// What a change made: the node to answer, or why nothing changed.
struct ChangeOutcome {
  static ChangeOutcome Node(int id, COVString name) {
    return ChangeOutcome{false, COVString(), id, std::move(name), false, std::string()};
  }
  static ChangeOutcome Failure(COVString message) {
    return ChangeOutcome{true, std::move(message), 0, COVString(), false, std::string()};
  }
  // The precondition did not hold; |tag| is the catalogue's current one.
  static ChangeOutcome PreconditionFailed(std::string tag) {
    return ChangeOutcome{true, COVString(), 0, COVString(), true, std::move(tag)};
  }

  bool failed;
  COVString message;  // when failed: the answer's message, code page text
  int id;             // else: the node answer
  COVString name;
  bool precondition_failed;
  // The tag to answer: the saved catalogue's when the change's batch
  // applied it alone; the current one when the precondition failed; else
  // empty.
  std::string tag;
};

// The parts of a read catalogue that a change works on; views into the
// document, valid while the change runs.
struct CatalogueDocument {
  CMyJsonObj& root;
  CMyJsonValue& regions;  // the root's "regions" array
  double root_counter;    // the root's "nextId", when the steps ask for it
  // What the change did, for the history: the change sets its node members
  // and its patch (see regions/history_note.h); found empty at each try.
  HistoryNote& note;
};

using CatalogueChange = std::function<ChangeOutcome(CatalogueDocument& document)>;

// The ErrorPosition steps of one command on the shared road (each stored
// before the part it names; none where empty) and what differs between the
// commands there.
struct ChangeSteps {
  std::optional<int> before_lock = std::nullopt;   // the file was found; the lock is next
  std::optional<int> after_read = std::nullopt;    // the file was read under the lock
  std::optional<int> after_checks = std::nullopt;  // the root holds what the command needs
  std::optional<int> before_save = std::nullopt;   // the change was made
  std::optional<int> after_answer = std::nullopt;  // the answer was sent
  bool needs_root_counter = false;                 // the root must hold a numeric "nextId"
  const char8_t* save_failure = u8"";              // the message when the save fails (UTF-8)
  bool reapplicable = true;                        // false: the change takes its request's values over
  const char* command = "";                        // the command word its history records
};

// Takes the write lock, reads the catalogue at |path|, applies |change| and
// saves, then answers the outcome after the lock is released, and stores
// |steps|' positions through |crumb| on the way.  The failures of the road
// itself: "打开数据挂接数据库超时！" (no lock), "读取NextId失败！" (when the
// steps ask for the counter), "读取区域失败！" (no "regions" array), and the
// steps' save failure.  |seen|: the version of the file that the request
// found at |path| before (see CommitCatalogueChange), or unknown.  Returns
// true, the command's result.
// |answer|, when given, answers a change that was made instead of the node
// answer, with the tag to send (empty: none).  |conditions|, when given,
// are the request's as read already (else they are read here), and
// |created_here| as ConditionsPrecondition's.
using ChangeAnswer = std::function<void(const ChangeOutcome& outcome, std::string_view tag)>;
bool ChangeCatalogue(EXTENSION_CONTROL_BLOCK* request, const COVString& path, const platform::FileVersion& seen,
                     const Breadcrumb& crumb, const ChangeSteps& steps, const CatalogueChange& change,
                     const ChangeAnswer* answer = nullptr, const RequestConditions* conditions = nullptr,
                     bool created_here = false);

// Answers |message| in the error envelope; true, the result of a command
// that met a failure after its body.
bool AnswerFailure(EXTENSION_CONTROL_BLOCK* request, const COVString& message);

// The part of ChangeCatalogue that holds the lock: everything but the
// answer.  |precondition|, when given, is checked first, and |seen| as
// ChangeCatalogue's (see CommitCatalogueChange).
ChangeOutcome ApplyUnderWriteLock(const COVString& path, const Breadcrumb& crumb, const ChangeSteps& steps,
                                  const CatalogueChange& change, const Precondition* precondition = nullptr,
                                  const platform::FileVersion& seen = platform::FileVersion{},
                                  HistoryNote* note = nullptr);

// The precondition of a change's If-Match and If-None-Match, evaluated as
// EvaluateConditions does against the version the batch started from
// (its tag only while no earlier change of the batch was applied): "*"
// names a catalogue whose file exists.  |created_here|: the request found
// no file and wrote the empty catalogue itself, which counts as no file
// while it is still that empty catalogue, so that If-None-Match "*" means
// "only into a new catalogue".
Precondition ConditionsPrecondition(const RequestConditions& conditions, bool created_here);

// The answer text of a 412: "区域目录已被其他请求修改，请刷新后重试！".
COVString CatalogueChangedMessage();

// The root checks and the change on a document already read: what a
// writer applies for each change it carries out.  Does not save.
ChangeOutcome ApplyChange(CMyJsonObj& catalogue, const Breadcrumb& crumb, const ChangeSteps& steps,
                          const CatalogueChange& change, HistoryNote& note);

// Who sent the request, as the host tells it: its REMOTE_USER and
// REMOTE_ADDR server variables as UTF-8 text, each empty when the host has
// none.  Request headers are never read for either.
void ReadRequester(EXTENSION_CONTROL_BLOCK* request, HistoryNote& note);

}  // namespace rfe

#endif  // REGIONS_CATALOGUE_CHANGE_H_
