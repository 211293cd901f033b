// The Windows calls that the plug-in uses, declared once for every platform.
//
// On Windows these are the system's own.  Elsewhere they are stand-ins with
// the same contracts.  They are "A" functions: every path is text in the
// plug-in's code page (GB18030) and is converted to the operating system's
// encoding here, so a directory with a Chinese name works everywhere.
#ifndef PLATFORM_WIN_API_H_
#define PLATFORM_WIN_API_H_

#include "platform/win_types.h"

#if !defined(_WIN32)

// Writes the file name of the module that contains |module| (a handle made
// by PlatformModuleOf) into |buffer|, cut to |size| - 1 characters and
// NUL-terminated.  Returns the characters written, 0 on failure.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

// The attributes of |path|, or INVALID_FILE_ATTRIBUTES when it does not exist.
DWORD GetFileAttributesA(LPCSTR path);

// Sleeps |milliseconds|; 0 gives up the rest of the time slice.
void Sleep(DWORD milliseconds);

// Interlocked operations on 32-bit fields; each is a full barrier.
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand);
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedIncrement(volatile LONG* target);  // returns the new value
LONG InterlockedDecrement(volatile LONG* target);  // returns the new value

#endif  // !_WIN32

// A read of a field that other threads change with the interlocked
// operations above (an acquire load, so that the read is not a data race).
LONG InterlockedRead(const volatile LONG* target);

// The handle of the module (executable or shared library) that holds |address|.
HMODULE PlatformModuleOf(const void* address);

#endif  // PLATFORM_WIN_API_H_

#if !defined(_WIN32)
// Test hosts that link the plug-in's code into their own executable use this
// to stand a directory of their choosing in for the plug-in's own: while
// set, GetModuleFileNameA answers |path| for every module.  Null clears it.
void SetModuleFileNameForTesting(const char* path);
#endif
