# Fails when the DLL registers a destructor to run at a thread's exit, as
# every thread-local object with a destructor of its own does.  Under the
# MinGW-w64 runtime such a destructor runs after the thread's thread-local
# storage has been freed: it reads its object from freed memory and frees
# what another thread has since allocated there, which corrupts the heap of
# a server whose request threads come and go.  So the plug-in keeps only
# trivially destructible thread-local objects, and none of its code links
# the registration in.
#   cmake -DNM=<nm> -DDLL=<file> -P check_thread_exit_destructors.cmake

execute_process(COMMAND ${NM} ${DLL} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm cannot read ${DLL}")
endif()
if(symbols MATCHES "__cxa_thread_atexit")
  message(FATAL_ERROR "${DLL} registers destructors of thread-local objects (__cxa_thread_atexit is linked in)")
endif()
