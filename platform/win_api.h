// The Windows calls that the plug-in uses, declared once for every platform.
//
// On Windows Sleep and the interlocked operations are the system's own, and
// the two "A" calls are the plug-in's own over the system's wide calls.
// Elsewhere they are all stand-ins with the same contracts.  The "A" calls
// take and give every path as text in the plug-in's code page (GB18030) and
// convert it to the operating system's encoding, so a directory with a
// Chinese name works everywhere, whatever the machine's ANSI code page.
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

#else  // _WIN32

// The system's GetModuleFileNameA and GetFileAttributesA would convert with
// the machine's ANSI code page; these take their place, with the contracts
// given above.
DWORD PlatformGetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
DWORD PlatformGetFileAttributesA(LPCSTR path);
#define GetModuleFileNameA PlatformGetModuleFileNameA
#define GetFileAttributesA PlatformGetFileAttributesA

#endif  // _WIN32

// A read of a field that other threads change with the interlocked
// operations above (an acquire load, so that the read is not a data race).
LONG InterlockedRead(const volatile LONG* target);

// The handle of the module (executable or shared library) that holds |address|.
HMODULE PlatformModuleOf(const void* address);

#endif  // PLATFORM_WIN_API_H_

// Test hosts that link the plug-in's code into their own executable use this
// to stand a directory of their choosing in for the plug-in's own: while
// set, GetModuleFileNameA answers |path| for every module.  Null clears it.
void SetModuleFileNameForTesting(const char* path);
