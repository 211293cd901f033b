// Functions that the host server and its tileset library give the plug-in.
//
// The plug-in only declares them; whoever loads it defines them: the
// orvel-server executable, or a test host.  All texts are NUL-terminated and
// in the plug-in's code page (GB18030) unless said otherwise.
#ifndef PLATFORM_HOST_API_H_
#define PLATFORM_HOST_API_H_

#include "platform/isapi.h"

#if defined(_WIN32) && defined(RFE_BUILDING_HOST_STANDIN)
#define OV_HOST_API extern "C" __declspec(dllexport)
#elif defined(_WIN32)
#define OV_HOST_API extern "C" __declspec(dllimport)
#else
#define OV_HOST_API extern "C" __attribute__((visibility("default")))
#endif

// The request body as a NUL-terminated text (UTF-8 from the client), or null
// when the request has none.  The two out-values are the host's own; callers
// zero them and do not read them.  The buffer is allocated with new[] and
// the caller releases it with delete[].
OV_HOST_API char* ovGetPostData(EXTENSION_CONTROL_BLOCK* request, int* outValue, long long* outValue64);

// Sends the host's complete "400 Bad Request" answer carrying |html|.
OV_HOST_API void ovSend400Error(EXTENSION_CONTROL_BLOCK* request, const char* html);

// Writes |text| (code page text, normally ending with "\n") to the server log.
OV_HOST_API void ovOutputLog(const char* text);

// The current local time.
OV_HOST_API void ovGetCurrentTime(int* year, int* month, int* day, int* hour, int* minute, int* second);

// The directory of project |prjCode| in depot |depot|, as a new[]-allocated
// text that the caller releases with delete[], or null when there is none.
OV_HOST_API char* ovGetDepotPrjPath(const char* depot, const char* prjCode);

#endif  // PLATFORM_HOST_API_H_
