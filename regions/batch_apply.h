// The changes of one batch applied in order to the catalogue's document,
// each failing alone.
//
// A change tests everything that can fail before its first write, so one
// that throws has, but for a failed allocation half way, left the document
// as it was.  To undo even that, the document is built again and the
// changes before it that held are applied again: a change gives the same
// outcome on the same document, and a throw is rare enough that copying
// the document before every change would cost far more.  A rebuild starts
// from the file's text, or from a copy of the document made right after
// the last change that cannot be applied again (one that took its
// request's values over), so such a change is never applied twice; the copy
// is made only when more changes follow it in the batch.  A change that
// throws while it is applied again fails too, and the document is built
// once more without it.  Every other change gets the outcome it would have
// had without the one that threw.
#ifndef REGIONS_BATCH_APPLY_H_
#define REGIONS_BATCH_APPLY_H_

#include <memory>
#include <span>
#include <string>

#include "platform/orvelfc/json.h"
#include "regions/write_queue.h"

namespace rfe {

// The document of |text|, or an empty object when there is none (the
// changes then refuse on their own terms, as for a file that is missing).
std::unique_ptr<OVJson> ParseOrEmpty(const std::shared_ptr<const std::string>& text);

// Applies |batch|'s changes in order to |document|, which holds |base|
// parsed, and sets each writer's result (kCommitted, kRefused, kThrew, or
// kPreconditionFailed).  Each change's precondition is checked against
// |started|, the version the batch started from, and whether a change
// before it was applied.  True when any change was made.
bool ApplyBatch(std::span<WriteQueue::Writer* const> batch, const std::shared_ptr<const std::string>& base,
                const BatchVersion& started, std::unique_ptr<OVJson>& document);

}  // namespace rfe

#endif  // REGIONS_BATCH_APPLY_H_
