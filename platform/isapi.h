// The host's request block and its constants, as the plug-in sees them.
//
// On Windows the SDK's own <httpext.h> is used.  Elsewhere the block is
// declared here with the documented 64-bit field order, so that a host built
// on this machine and the plug-in agree byte for byte on the layout.
#ifndef PLATFORM_ISAPI_H_
#define PLATFORM_ISAPI_H_

#include "platform/win_types.h"

#if defined(_WIN32)
#include <httpext.h>
#else

typedef LPVOID HCONN;

#define HSE_LOG_BUFFER_LEN 80

#define HSE_IO_SYNC 0x00000001
#define HSE_REQ_SEND_RESPONSE_HEADER 3
#define HSE_REQ_DONE_WITH_SESSION 4
#define HSE_STATUS_SUCCESS 1
#define HSE_STATUS_ERROR 4

typedef struct _EXTENSION_CONTROL_BLOCK {
  DWORD cbSize;
  DWORD dwVersion;
  HCONN ConnID;
  DWORD dwHttpStatusCode;
  CHAR lpszLogData[HSE_LOG_BUFFER_LEN];
  LPSTR lpszMethod;
  LPSTR lpszQueryString;
  LPSTR lpszPathInfo;
  LPSTR lpszPathTranslated;
  DWORD cbTotalBytes;
  DWORD cbAvailable;
  LPBYTE lpbData;
  LPSTR lpszContentType;
  BOOL(WINAPI* GetServerVariable)(HCONN hConn, LPSTR lpszVariableName, LPVOID lpvBuffer, LPDWORD lpdwSize);
  BOOL(WINAPI* WriteClient)(HCONN ConnID, LPVOID Buffer, LPDWORD lpdwBytes, DWORD dwReserved);
  BOOL(WINAPI* ReadClient)(HCONN ConnID, LPVOID lpvBuffer, LPDWORD lpdwSize);
  BOOL(WINAPI* ServerSupportFunction)
  (HCONN hConn, DWORD dwHSERequest, LPVOID lpvBuffer, LPDWORD lpdwSize, LPDWORD lpdwDataType);
} EXTENSION_CONTROL_BLOCK, *LPEXTENSION_CONTROL_BLOCK;

#endif  // _WIN32

#endif  // PLATFORM_ISAPI_H_
