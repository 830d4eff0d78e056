// A stand-in for GNU libiconv, built as libiconv.so for the binding's test: its entry points
// forward to the C library's iconv and count their calls, so the test can tell which library
// the binding loaded.
#include <cstddef>
#include <iconv.h>

extern "C" {

int netloom_shim_opens = 0;
int netloom_shim_converts = 0;

iconv_t libiconv_open(const char* toCode, const char* fromCode) {
  ++netloom_shim_opens;
  return iconv_open(toCode, fromCode);
}

size_t libiconv(iconv_t cd, char** in, size_t* inLeft, char** out, size_t* outLeft) {
  ++netloom_shim_converts;
  return iconv(cd, in, inLeft, out, outLeft);
}

int libiconv_close(iconv_t cd) {
  return iconv_close(cd);
}

// Answers every request by storing its number in the argument.
int libiconvctl(iconv_t, int request, void* argument) {
  if (argument) *static_cast<int*>(argument) = request;
  return 0;
}

} // extern "C"
