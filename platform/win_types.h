// The few Windows type names that the plug-in's code and the request block use.
// On Windows they come from <windows.h>; elsewhere they are defined with the
// same sizes as on 64-bit Windows (DWORD and LONG are 32 bits).
#ifndef PLATFORM_WIN_TYPES_H_
#define PLATFORM_WIN_TYPES_H_

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cstdint>

#define WINAPI
#define TRUE 1
#define FALSE 0

typedef int BOOL;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef unsigned char BYTE;
typedef BYTE* LPBYTE;
typedef std::uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef std::int32_t LONG;
typedef void* HMODULE;

#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#endif

#if !defined(_WIN32)
// What the request guard knows of an exception it caught.  On Windows the
// system's own EXCEPTION_POINTERS record; here the C++ exception's type and
// message, which the foundation library's dump writes out.
typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  const char* TypeName;
  const char* Message;
} EXCEPTION_RECORD;

typedef struct _EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  void* ContextRecord;
} EXCEPTION_POINTERS;
#endif

#endif  // PLATFORM_WIN_TYPES_H_
