// A thread-local object with a destructor: the DLL that the thread-exit
// check must reject.
#include <cstddef>
#include <string>

extern "C" __declspec(dllexport) std::size_t RememberOnThisThread(const char* text) {
  thread_local std::string remembered;
  remembered = text;
  return remembered.size();
}
