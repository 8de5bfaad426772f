#pragma once
// Windows' own API, for the few files that call it directly. Included after
// the framework's headers: its min and max macros would break std::min and
// the framework's own names.
#if defined(_WIN32)
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#endif
