#include "projfiles/projfiles_dispatch.h"

#include "common/error_position.h"
#include "common/utf8_to_ansi.h"
#include "plugin/plugin_log.h"
#include "plugin/router.h"

bool DispatchProjfilesCommand(EXTENSION_CONTROL_BLOCK* request, COVString rest, int* position) {
  rest = CUtf8ToAnsi(rest.GetString()).Text();
  PluginLog(rest);
  const int base = EnterNestedPosition(position);
  COVString word, project;
  SplitCommandWord(rest, word, project);
  SetPosition(position, base, 11);
  if (word.CompareNoCase("list") != 0) {
    SendBadRequest(request);
    return true;
  }
  SetPosition(position, base, 12);
  return HandleProjfilesList(request, project, position);
}
