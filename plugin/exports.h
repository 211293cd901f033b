// The plug-in's three exported functions, the whole of its face to the host.
#ifndef PLUGIN_EXPORTS_H_
#define PLUGIN_EXPORTS_H_

#include "platform/isapi.h"

#if defined(_WIN32)
#define RFE_EXPORT extern "C"
#else
#define RFE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Called when the application starts (1) and stops (2); only logs.  Always true.
RFE_EXPORT bool ovEntryPoint(int type);

// The version of the host interface that the plug-in implements: 1.
RFE_EXPORT int ovGetApiVersion();

// Serves one request.  False when the request is not the plug-in's (nothing
// has been sent); true when the plug-in has answered it.
RFE_EXPORT bool ovProcessRequest(EXTENSION_CONTROL_BLOCK* request);

#endif  // PLUGIN_EXPORTS_H_
