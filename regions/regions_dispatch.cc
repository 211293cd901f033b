#include "regions/regions_dispatch.h"

#include "common/command_word.h"
#include "common/error_position.h"
#include "common/query_string.h"
#include "common/response.h"
#include "common/utf8_to_ansi.h"
#include "regions/regions_commands.h"

namespace rfe {

namespace {

struct RegionCommand {
  const char* word;
  int step;         // the ErrorPosition step stored before the handler runs
  int query_pairs;  // the capacity the handler parses its query with; 0: it reads none
  bool (*handler)(EXTENSION_CONTROL_BLOCK*, char*, int*);
};

// In the order the words are tried.  setfiles keeps the step of the split.
constexpr RegionCommand kCommands[] = {
    {"get", 2, 2, HandleRegionsGet}, {"add", 3, 0, HandleRegionsAdd},           {"del", 4, 3, HandleRegionsDel},
    {"mod", 5, 0, HandleRegionsMod}, {"setfiles", 1, 0, HandleRegionsSetFiles},
    {"history", 6, 4, HandleRegionsHistory}, {"version", 7, 3, HandleRegionsVersion},
    {"restore", 8, 0, HandleRegionsRestore},
};

}  // namespace

bool DispatchRegionsCommand(EXTENSION_CONTROL_BLOCK* request, COVString rest, const char* query, int* position) {
  rest = CUtf8ToAnsi(rest.GetString()).Text();

  const Breadcrumb crumb(position);
  COVString word, ignored;
  SplitCommandWord(rest, word, ignored);
  crumb.Store(1);

  for (const RegionCommand& command : kCommands) {
    if (word.CompareNoCase(command.word) == 0) {
      // A depot or project name of bytes that are no UTF-8 names no
      // project: it reaches the handler empty.
      COVString converted_query(CUtf8ToAnsi(EmptyIllFormedValues(query, command.query_pairs).c_str()).Text());
      crumb.Store(command.step);
      return command.handler(request, converted_query.GetBuffer(converted_query.GetLength()), position);
    }
  }
  SendBadRequest(request);
  return true;
}

}  // namespace rfe
