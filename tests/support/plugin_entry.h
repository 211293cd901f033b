// The plug-in as the test host hands it a request: its three exports, and
// its router beneath the request guard, for the suites that read the
// breadcrumb of a request's last step.  The suites of a command family
// drive whole requests through here, the way the host does, and include
// nothing else of the plug-in's frame.
#ifndef TESTS_SUPPORT_PLUGIN_ENTRY_H_
#define TESTS_SUPPORT_PLUGIN_ENTRY_H_

#include "plugin/exports.h"
#include "plugin/router.h"

#endif  // TESTS_SUPPORT_PLUGIN_ENTRY_H_
