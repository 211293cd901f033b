// The host's request block and its constants, as the plug-in sees them.
//
// On Windows the SDK's own <httpext.h> is used.  Elsewhere the block is
// declared here with the documented 64-bit field order, so that a host built
// on this machine and the plug-in agree byte for byte on the layout.
//
// HSE_REQ_TRANSMIT_FILE sends a file's bytes as (part of) the answer.  Here
// HSE_TF_INFO's hFile carries a POSIX file descriptor (see FileHandleOf and
// DescriptorOf); the host reads the file from Offset with its own offset,
// never moving the descriptor's, and never past BytesToWrite.
#ifndef PLATFORM_ISAPI_H_
#define PLATFORM_ISAPI_H_

#include "platform/win_types.h"

#if defined(_WIN32)
#include <httpext.h>
#else

#include <cerrno>

typedef LPVOID HCONN;
typedef void* HANDLE;
typedef void* PVOID;

#define HSE_LOG_BUFFER_LEN 80

#define HSE_IO_SYNC 0x00000001
#define HSE_IO_ASYNC 0x00000002
#define HSE_IO_DISCONNECT_AFTER_SEND 0x00000004
#define HSE_IO_SEND_HEADERS 0x00000008
#define HSE_REQ_SEND_RESPONSE_HEADER 3
#define HSE_REQ_DONE_WITH_SESSION 4
#define HSE_REQ_END_RESERVED 1000
#define HSE_REQ_TRANSMIT_FILE (HSE_REQ_END_RESERVED + 6)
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

typedef void(WINAPI* PFN_HSE_IO_COMPLETION)(EXTENSION_CONTROL_BLOCK* pECB, PVOID pContext, DWORD cbIO,
                                            DWORD dwError);

// HSE_REQ_TRANSMIT_FILE's buffer.  With HSE_IO_SEND_HEADERS, pszStatusCode
// and pHead are the status text and header block (as for
// HSE_REQ_SEND_RESPONSE_HEADER); without it pHead is body bytes sent before
// the file.  pTail is body bytes sent after it.  BytesToWrite 0: the file
// from Offset to its end.
typedef struct _HSE_TF_INFO {
  PFN_HSE_IO_COMPLETION pfnHseIO;
  PVOID pContext;
  HANDLE hFile;
  LPCSTR pszStatusCode;
  DWORD BytesToWrite;
  DWORD Offset;
  PVOID pHead;
  DWORD HeadLength;
  PVOID pTail;
  DWORD TailLength;
  DWORD dwFlags;
} HSE_TF_INFO, *LPHSE_TF_INFO;

// The calling thread's last error, which a callback of the block that
// returns FALSE sets to say why (GetServerVariable: ERROR_INVALID_INDEX for
// a name it does not know, ERROR_INSUFFICIENT_BUFFER for a buffer too small
// for the value, with the size it needs).  On Windows it is the system's.
// Here it is kept in errno: the one per-thread value that the host and
// every module it loads share, as the system's last error is shared there.
// As there, it is read at once after the failing call, before any other.
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_INDEX 1413L
inline void SetLastError(DWORD code) { errno = static_cast<int>(code); }
inline DWORD GetLastError() { return static_cast<DWORD>(errno); }

// A descriptor as HSE_TF_INFO's hFile, and back; -1 for a null handle.
inline HANDLE FileHandleOf(int descriptor) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(descriptor)); }
inline int DescriptorOf(HANDLE handle) {
  const std::intptr_t value = reinterpret_cast<std::intptr_t>(handle);
  return handle == nullptr || value < 0 || value > INT32_MAX ? -1 : static_cast<int>(value);
}

#endif  // _WIN32

// The call's outcome, told to a host that asks for it (one that answers the
// server variable ORVEL_OUTCOME with exactly "1"; no other host is ever
// called with this code).  The code lies outside the range the request
// block's own codes use.  The plug-in makes the call once per request it
// takes, after its answer is written and before it returns; the buffer is
// an ORVEL_OUTCOME_INFO, read by the host during the call alone.
#define ORVEL_REQ_REPORT_OUTCOME 0x4F560001UL

typedef struct _ORVEL_OUTCOME_INFO {
  DWORD cbSize;           // sizeof(ORVEL_OUTCOME_INFO)
  DWORD dwCommand;        // the command (rfe::DeliveryCommand's value)
  DWORD fError;           // 1: the answer is an error envelope; else 0
  DWORD dwErrorPosition;  // fError: the request's ErrorPosition at the failure; else 0
} ORVEL_OUTCOME_INFO;

#endif  // PLATFORM_ISAPI_H_
