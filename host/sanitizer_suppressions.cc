// ThreadSanitizer's suppressions for orvel-server, compiled in so that a
// sanitized build needs no environment.
//
// The HTTP library is a system library built without the sanitizer.  Its
// function-local statics (its table of methods, for one) are built once by
// the first worker and then read on an inline fast path that the sanitizer
// cannot see synchronised, so it reports a race on them.  Reports whose
// stack runs through that library are therefore dropped; every race in
// code of this project is still reported.
#if defined(__SANITIZE_THREAD__)

extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }

#endif
