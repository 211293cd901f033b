// get: the whole catalogue of one project, read under its read lock.
#include <memory>
#include <string>
#include <string_view>

#include "common/cp_text.h"
#include "common/error_position.h"
#include "common/project_paths.h"
#include "common/query_string.h"
#include "common/request_conditions.h"
#include "common/response.h"
#include "platform/file_stat.h"
#include "platform/kept_file.h"
#include "platform/orvelfc/json.h"
#include "regions/catalogue_change.h"
#include "regions/catalogue_location.h"
#include "regions/catalogue_store.h"
#include "regions/regions_commands.h"
#include "regions/regions_file.h"
#include "regions/regions_lock.h"

namespace rfe {

namespace {

// Answers 304 or 412 when the request's conditions say so against the
// catalogue of tag |tag| whose file |exists|; false when the catalogue is
// to be answered.
bool AnsweredByConditions(EXTENSION_CONTROL_BLOCK* request, const RequestConditions& conditions,
                          std::string_view tag, bool exists) {
  switch (EvaluateConditions(conditions, tag, exists, true)) {
    case ConditionResult::kProceed:
      return false;
    case ConditionResult::kNotModified:
      SendNotModified(request, tag);
      return true;
    case ConditionResult::kPreconditionFailed:
      SendPreconditionFailed(request, CatalogueChangedMessage(), tag);
      return true;
  }
  return false;
}

}  // namespace

bool HandleRegionsGet(EXTENSION_CONTROL_BLOCK* request, char* query, int* position) {
  const Breadcrumb crumb(position);
  crumb.Store(2);

  QueryPair pairs[2];
  if (ParseQueryString(query, '&', pairs, 2) == -1) {
    SendErrorResponse(request, CpText(u8"url参数解析失败！"));
    return true;
  }
  const COVString prj_code = GetQueryValue(pairs, 2, "prjCode");
  const COVString depot = GetQueryValue(pairs, 2, "depot");

  // The version found here serves the cache's lookup below; only a path
  // that holds no regular file needs the second look.
  COVString path, error;
  platform::FileVersion seen;
  if (!LocateCatalogueVersion(depot, prj_code, &path, &error, &seen)) {
    SendErrorResponse(request, error);
    return true;
  }
  // With a host that asks for them, answers carry their tag, and the
  // request's conditions decide between the answer, "304 Not Modified" and
  // "412 Precondition Failed"; error envelopes never carry a tag.  A
  // project without a catalogue file is answered the empty catalogue, with
  // its tag, and "*" names no catalogue there.
  const RequestConditions conditions = ReadRequestConditions(request);
  if (!seen.known && !FileExists(path)) {
    const std::string_view tag = conditions.offered ? std::string_view(EmptyCatalogueTag()) : std::string_view();
    if (!AnsweredByConditions(request, conditions, tag, false)) SendEmptyCatalogueResponse(request, tag);
    return true;
  }

  crumb.Store(7);
  // The catalogue goes out as the file holds it, checked to be a JSON
  // object: the plug-in writes its files as compact UTF-8 JSON, which is the
  // layout of every answer, so parsing and writing the document again would
  // only cost time.  Readers of one version share one copy of its text.
  // A large one goes from its file when the host can send files, which
  // saves copying it into the connection.
  std::shared_ptr<const std::string> catalogue;
  std::shared_ptr<const platform::KeptFile> file;
  std::string tag;
  const CatalogueRead read = ReadCatalogueText(path, catalogue, seen, &file, &tag);
  if (read == CatalogueRead::kTimedOut) {
    SendErrorResponse(request, RegionsLockTimeoutMessage());
    return true;
  }
  crumb.Store(8);
  if (read == CatalogueRead::kRead) {
    crumb.Store(9);
    const std::string_view answer_tag = conditions.offered ? std::string_view(tag) : std::string_view();
    if (AnsweredByConditions(request, conditions, answer_tag, true)) {
      // 304 or 412: no body.
    } else if (file) {
      SendJsonFile(request, *catalogue, file->handle(), answer_tag);
    } else {
      SendJsonText(request, *catalogue, answer_tag);
    }
  } else {
    crumb.Store(10);
    SendErrorResponse(request, CpText(u8"数据挂接数据库读取失败！"));
  }
  crumb.Store(11);
  return true;
}

}  // namespace rfe
