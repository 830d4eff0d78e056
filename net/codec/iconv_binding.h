// The character conversion library, bound at run time.
//
// GNU libiconv is looked up first, as the shared library "libiconv.so" with its entry points
// libiconv_open, libiconv, libiconv_close and libiconvctl. Where it is not installed the C
// library's own iconv(3) is used instead, so on a glibc system a converter is always at hand.
// Loading and unloading happen under one process-wide lock; the conversion calls take none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace netloom {

// A conversion descriptor; IconvInvalid when a converter could not be opened.
using TIconvHandle = intptr_t;
inline constexpr TIconvHandle IconvInvalid = -1;

// Binds the library once; true when a converter is available. Safe to call repeatedly.
bool InitIconvInterface();
// Unloads libiconv (when it was loaded) and clears the entry points.
void DestroyIconvInterface();
bool IsIconvLoaded();
// True when the binding runs on GNU libiconv rather than on the C library's iconv.
bool IsLibiconvBound();

// A converter from fromCode to toCode, or IconvInvalid when either name is unknown. A source
// named "UTF-16" or "UTF-32" (any case, with or without the hyphen) is read by its byte order
// mark, which is dropped, and big-endian when it has none, whichever library is bound.
TIconvHandle IconvOpen(std::string_view toCode, std::string_view fromCode);
// The same with toCode + "//IGNORE//TRANSLIT": invalid input is skipped, characters the target
// cannot hold are approximated.
TIconvHandle IconvOpenTranslit(std::string_view toCode, std::string_view fromCode);
// The same with toCode + "//IGNORE": invalid input and characters the target cannot hold are
// skipped.
TIconvHandle IconvOpenIgnore(std::string_view toCode, std::string_view fromCode);

// Converts the whole of inBuf into outBuf (replacing its contents) and ends with the target's
// return to its initial shift state, so a stateful encoding such as ISO-2022-JP is left closed.
// The output grows as needed, never cut at any fixed multiple of the input. An incomplete
// sequence at the very end of the input is dropped. With an "//IGNORE" converter skipped input
// counts as success. Returns the number of characters converted irreversibly, or -1 when the
// input could not be converted to its end (outBuf then holds what was converted before).
int IconvConvert(TIconvHandle cd, std::string_view inBuf, std::string& outBuf);
// Closes the converter (an invalid one is left alone) and sets cd to IconvInvalid.
int IconvClose(TIconvHandle& cd);
// libiconvctl; -1 when the binding has no such entry point (the C library's iconv).
int IconvCtl(TIconvHandle cd, int request, void* argument);

} // namespace netloom
