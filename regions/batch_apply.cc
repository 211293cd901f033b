#include "regions/batch_apply.h"

#include <cstddef>
#include <exception>
#include <utility>

namespace rfe {

namespace {

// Where a rebuild starts: the document as it was before change |next| of
// the batch.
struct RestorePoint {
  std::size_t next = 0;
  std::unique_ptr<const OVJson> document;  // null: the file's text parsed
  bool changed = false;                    // a change before |next| changed the document
};

// Applies |writer|'s change; false when it did not change the document.
// |version|, when given, is what the writer's precondition is checked
// against first; a change applied again is not checked again.
bool Apply(WriteQueue::Writer& writer, OVJson& document, const BatchVersion* version = nullptr) {
  if (version != nullptr && writer.precondition != nullptr && !(*writer.precondition)(*version)) {
    writer.result = CommitResult{CommitStatus::kPreconditionFailed, nullptr, {}};
    return false;
  }
  CMyJsonObj view = CMyJsonObj::ViewOf(document);
  try {
    const bool changed = (*writer.change)(view);
    writer.result = CommitResult{changed ? CommitStatus::kCommitted : CommitStatus::kRefused, nullptr, {}};
    return changed;
  } catch (...) {
    writer.result = CommitResult{CommitStatus::kThrew, std::current_exception(), {}};
    return false;
  }
}

// One try at building |document| again from |restore| with the changes of
// |since| (those after the restore point, before the one that threw) that
// held; false when one of them failed this time (it is then marked failed,
// and the document must be built once more without it).  |changed| tells
// whether any change was made.
bool Rebuild(std::span<WriteQueue::Writer* const> since, const RestorePoint& restore,
             const std::shared_ptr<const std::string>& base, std::unique_ptr<OVJson>& document, bool& changed) {
  document = restore.document ? std::make_unique<OVJson>(*restore.document) : ParseOrEmpty(base);
  changed = restore.changed;
  for (WriteQueue::Writer* writer : since) {
    if (writer->result.status != CommitStatus::kCommitted) continue;
    if (Apply(*writer, *document)) {
      changed = true;
      continue;
    }
    // It held before; now it throws (or declines).
    if (writer->result.status != CommitStatus::kThrew) writer->result.status = CommitStatus::kRefused;
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<OVJson> ParseOrEmpty(const std::shared_ptr<const std::string>& text) {
  CMyJsonObj parsed;
  if (text) parsed.LoadUtf8(*text, ovjson::kStoredLevels);
  return std::make_unique<OVJson>(std::move(parsed.Node()));
}

bool ApplyBatch(std::span<WriteQueue::Writer* const> batch, const std::shared_ptr<const std::string>& base,
                const BatchVersion& started, std::unique_ptr<OVJson>& document) {
  bool changed = false;
  RestorePoint restore;
  for (std::size_t index = 0; index < batch.size(); ++index) {
    WriteQueue::Writer& writer = *batch[index];
    BatchVersion version = started;
    version.changed = changed;
    if (Apply(writer, *document, &version)) {
      changed = true;
      if (!writer.reapplicable && index + 1 < batch.size()) {
        restore = RestorePoint{index + 1, std::make_unique<const OVJson>(*document), true};
      }
    } else if (writer.result.status == CommitStatus::kThrew) {
      // Each failed try marks one more change failed, so this ends.
      const auto since = batch.subspan(restore.next, index - restore.next);
      while (!Rebuild(since, restore, base, document, changed)) continue;
    }
  }
  return changed;
}

}  // namespace rfe
