/*
 * Splits the command word from the project name and passes "list" on to HandleProjfilesList.
 */
#include "projfiles/projfiles_dispatch.h"

#include "common/command_word.h"
#include "common/error_position.h"
#include "common/plugin_log.h"
#include "common/response.h"
#include "common/utf8_to_ansi.h"

namespace rfe {

bool DispatchProjfilesCommand(EXTENSION_CONTROL_BLOCK* request, COVString rest, int* position) {
  // Converted before anything else, so the log, the split and the project name all use the same
  // text.
  rest = CUtf8ToAnsi(rest.GetString()).Text();
  PluginLog(rest);
  const Breadcrumb crumb(position);
  COVString word, project;
  SplitCommandWord(rest, word, project);
  crumb.Store(11);
  if (word.CompareNoCase("list") != 0) {
    SendBadRequest(request);
    // The 400 page counts as an answer.
    return true;
  }
  crumb.Store(12);
  return HandleProjfilesList(request, project, position);
}

}  // namespace rfe
