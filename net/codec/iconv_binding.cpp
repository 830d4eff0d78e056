#include "net/codec/iconv_binding.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <iconv.h>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace netloom {
namespace {

using TIconvOpenFn = iconv_t (*)(const char*, const char*);
using TIconvFn = size_t (*)(iconv_t, char**, size_t*, char**, size_t*);
using TIconvCloseFn = int (*)(iconv_t);
using TIconvCtlFn = int (*)(iconv_t, int, void*);

struct TIconvLibrary {
  std::mutex Lock;
  void* Handle = nullptr; // the dlopen handle of libiconv; null on the C library's iconv
  TIconvOpenFn Open = nullptr;
  TIconvFn Convert = nullptr;
  TIconvCloseFn Close = nullptr;
  TIconvCtlFn Ctl = nullptr;
  // Set last when loading and first when unloading, so that a reader that sees it set sees the
  // entry points too.
  std::atomic<bool> Loaded{false};

  // Closed converters are kept for reuse: opening one can cost more than a short conversion
  // (the C library loads and unloads a module for every ISO-2022 or Windows code page), and
  // header decoding opens one per encoded word. Keyed by the names they were opened with.
  // What a converter handed out needs besides its descriptor.
  struct TConverter {
    std::string Key;
    // Input the converter rejects is skipped here, `Unit` bytes at a time, instead of by the
    // C library (see OpenWithSuffix).
    bool SkipInvalid = false;
    size_t Unit = 1;
    // 2 or 4 when the source is UTF-16 or UTF-32 named without a byte order: the converter
    // reads big-endian and IconvConvert reads the byte order mark itself (see MarkedUnit).
    size_t MarkUnit = 0;
  };
  struct TIdle {
    TConverter Info;
    iconv_t Cd;
  };
  static constexpr size_t MaxIdle = 16;
  std::mutex PoolLock;
  std::vector<TIdle> Idle; // least recently closed first
  std::unordered_map<iconv_t, TConverter> InUse;

  // Closes every kept converter; callers hold Lock or are the destructor.
  void DrainPool() {
    std::lock_guard<std::mutex> pool(PoolLock);
    for (const TIdle& idle : Idle)
      Close(idle.Cd);
    Idle.clear();
    InUse.clear();
  }

  // At process exit the library is released with the binding.
  ~TIconvLibrary() {
    if (Close) DrainPool();
    if (Handle) dlclose(Handle);
  }
};

TIconvLibrary& Library() {
  static TIconvLibrary Instance;
  return Instance;
}

template <typename TFn>
TFn Symbol(void* handle, const char* name) {
  return reinterpret_cast<TFn>(dlsym(handle, name));
}

iconv_t ToIconv(TIconvHandle cd) {
  return reinterpret_cast<iconv_t>(cd);
}

// The width of the units of an encoding whose input may only be skipped a whole unit at a time.
size_t UnitSize(std::string_view code) {
  auto starts = [&](std::string_view prefix) { return code.substr(0, prefix.size()) == prefix; };
  if (starts("UCS-4") || starts("UTF-32")) return 4;
  if (starts("UCS-2") || starts("UTF-16")) return 2;
  return 1;
}

bool SameAsciiText(std::string_view a, std::string_view b) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return upper(x) == upper(y); });
}

// RFC 2781 section 4.3: text named "UTF-16" is read by its byte order mark, and big-endian when
// it has none; Unicode reads "UTF-32" the same way. GNU libiconv does so, but the C library reads
// an unmarked text in the machine's order and keeps the order of the first mark it met for the
// converter's lifetime, which a converter kept for reuse outlives. Such a source is therefore
// opened as its big-endian form and its mark read here, on either library, so that both give
// the same answers. The unit width for such a name, else 0.
size_t MarkedUnit(std::string_view fromCode) {
  if (SameAsciiText(fromCode, "UTF-16") || SameAsciiText(fromCode, "UTF16")) return 2;
  if (SameAsciiText(fromCode, "UTF-32") || SameAsciiText(fromCode, "UTF32")) return 4;
  return 0;
}

// The text without its byte order mark, in big-endian units: a big-endian mark is dropped; after
// a little-endian one the units are turned around into `swapped`, a trailing part of a unit
// copied as it is (it is dropped as incomplete anyway).
std::string_view ReadByteOrderMark(std::string_view text, size_t unit, std::string& swapped) {
  static constexpr char BigMark[] = {'\0', '\0', '\xFE', '\xFF'};
  static constexpr char LittleMark[] = {'\xFF', '\xFE', '\0', '\0'};
  const std::string_view big(BigMark + 4 - unit, unit);
  const std::string_view little(LittleMark, unit);
  if (text.starts_with(big)) return text.substr(unit);
  if (!text.starts_with(little)) return text;
  swapped.assign(text.substr(unit));
  const size_t whole = swapped.size() - swapped.size() % unit;
  for (size_t k = 0; k < whole; k += unit)
    std::reverse(swapped.begin() + static_cast<std::ptrdiff_t>(k),
                 swapped.begin() + static_cast<std::ptrdiff_t>(k + unit));
  return swapped;
}

TIconvHandle OpenWithSuffix(std::string_view toCode, std::string_view fromCode,
                            std::string_view suffix) {
  if (!InitIconvInterface()) return IconvInvalid;
  TIconvLibrary& lib = Library();
  TIconvLibrary::TConverter info;
  info.Key = std::string(toCode) + std::string(suffix) + '\0' + std::string(fromCode);
  std::string to(toCode);
  // The C library's "//IGNORE" handling reads past the end of the input for some converters
  // (code page 949 on an unmapped pair, ISO-2022-CN-EXT on a lone shift-out), so on the C
  // library invalid input is skipped by IconvConvert instead, the same way: a unit at a time.
  const bool ignore = suffix.find("//IGNORE") != std::string_view::npos;
  if (ignore && lib.Handle == nullptr) {
    info.SkipInvalid = true;
    info.Unit = UnitSize(fromCode);
    if (suffix.find("//TRANSLIT") != std::string_view::npos) to += "//TRANSLIT";
  } else {
    to += suffix;
  }
  {
    std::lock_guard<std::mutex> pool(lib.PoolLock);
    for (auto idle = lib.Idle.rbegin(); idle != lib.Idle.rend(); ++idle) {
      if (idle->Info.Key != info.Key) continue;
      iconv_t cd = idle->Cd;
      lib.InUse.emplace(cd, std::move(idle->Info));
      lib.Idle.erase(std::next(idle).base());
      return reinterpret_cast<TIconvHandle>(cd);
    }
  }
  info.MarkUnit = MarkedUnit(fromCode);
  std::string from(fromCode);
  if (info.MarkUnit != 0) from = info.MarkUnit == 2 ? "UTF-16BE" : "UTF-32BE";
  iconv_t cd = lib.Open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return IconvInvalid;
  std::lock_guard<std::mutex> pool(lib.PoolLock);
  lib.InUse.emplace(cd, std::move(info));
  return reinterpret_cast<TIconvHandle>(cd);
}

// How the converter handed out as `cd` treats invalid input.
TIconvLibrary::TConverter ConverterInfo(iconv_t cd) {
  TIconvLibrary& lib = Library();
  std::lock_guard<std::mutex> pool(lib.PoolLock);
  auto used = lib.InUse.find(cd);
  return used == lib.InUse.end() ? TIconvLibrary::TConverter() : used->second;
}

} // namespace

bool InitIconvInterface() {
  TIconvLibrary& lib = Library();
  if (lib.Loaded.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> guard(lib.Lock);
  if (lib.Loaded.load(std::memory_order_relaxed)) return true;
  if (void* handle = dlopen("libiconv.so", RTLD_NOW | RTLD_LOCAL)) {
    auto open = Symbol<TIconvOpenFn>(handle, "libiconv_open");
    auto convert = Symbol<TIconvFn>(handle, "libiconv");
    auto close = Symbol<TIconvCloseFn>(handle, "libiconv_close");
    if (open && convert && close) {
      lib.Handle = handle;
      lib.Open = open;
      lib.Convert = convert;
      lib.Close = close;
      lib.Ctl = Symbol<TIconvCtlFn>(handle, "libiconvctl");
    } else {
      dlclose(handle);
    }
  }
  if (!lib.Handle) {
    // The C library's converter knows the same names for everything mail carries.
    lib.Open = &::iconv_open;
    lib.Convert = &::iconv;
    lib.Close = &::iconv_close;
    lib.Ctl = nullptr;
  }
  lib.Loaded.store(true, std::memory_order_release);
  return true;
}

void DestroyIconvInterface() {
  TIconvLibrary& lib = Library();
  std::lock_guard<std::mutex> guard(lib.Lock);
  if (lib.Loaded.load(std::memory_order_relaxed)) lib.DrainPool();
  lib.Loaded.store(false, std::memory_order_release);
  lib.Open = nullptr;
  lib.Convert = nullptr;
  lib.Close = nullptr;
  lib.Ctl = nullptr;
  if (lib.Handle) {
    dlclose(lib.Handle);
    lib.Handle = nullptr;
  }
}

bool IsIconvLoaded() {
  return Library().Loaded.load(std::memory_order_acquire);
}

bool IsLibiconvBound() {
  TIconvLibrary& lib = Library();
  std::lock_guard<std::mutex> guard(lib.Lock);
  return lib.Loaded.load(std::memory_order_relaxed) && lib.Handle != nullptr;
}

TIconvHandle IconvOpen(std::string_view toCode, std::string_view fromCode) {
  return OpenWithSuffix(toCode, fromCode, "");
}

TIconvHandle IconvOpenTranslit(std::string_view toCode, std::string_view fromCode) {
  return OpenWithSuffix(toCode, fromCode, "//IGNORE//TRANSLIT");
}

TIconvHandle IconvOpenIgnore(std::string_view toCode, std::string_view fromCode) {
  return OpenWithSuffix(toCode, fromCode, "//IGNORE");
}

int IconvConvert(TIconvHandle cd, std::string_view inBuf, std::string& outBuf) {
  outBuf.clear();
  if (cd == IconvInvalid || !IsIconvLoaded()) return -1;
  TIconvFn convert = Library().Convert;
  iconv_t handle = ToIconv(cd);
  const TIconvLibrary::TConverter info = ConverterInfo(handle);
  std::string swapped;
  if (info.MarkUnit != 0) inBuf = ReadByteOrderMark(inBuf, info.MarkUnit, swapped);

  // The output starts at twice the input and doubles whenever the converter runs out of room,
  // so no conversion is ever cut at a fixed multiple of its input.
  outBuf.resize(inBuf.size() * 2 + 16);
  size_t written = 0;
  char* in = const_cast<char*>(inBuf.data()); // iconv(3) never writes through its input
  size_t inLeft = inBuf.size();
  int result = 0;
  bool finished = false;
  bool flushed = false;
  while (!flushed) {
    char* out = outBuf.data() + written;
    size_t outLeft = outBuf.size() - written;
    const char* before = in;
    const size_t leftBefore = inLeft;
    errno = 0;
    // After the input, one call with no input writes the sequence that returns a stateful
    // target to its initial state (RFC 1468: ISO-2022-JP text ends in ASCII).
    size_t count = finished ? convert(handle, nullptr, nullptr, &out, &outLeft)
                            : convert(handle, &in, &inLeft, &out, &outLeft);
    const int error = errno;
    if (!finished && (in < before || inLeft > leftBefore ||
                      static_cast<size_t>(in - before) != leftBefore - inLeft)) {
      // The converter claims to have read past the end of the input: nothing it wrote in this
      // call can be trusted.
      result = -1;
      break;
    }
    written = static_cast<size_t>(out - outBuf.data());
    if (count != static_cast<size_t>(-1)) {
      if (finished) {
        flushed = true;
      } else {
        result += static_cast<int>(count > 0x7FFFFFFF ? 0x7FFFFFFF : count);
        finished = true;
      }
      continue;
    }
    if (error == E2BIG) {
      outBuf.resize(outBuf.size() * 2);
      continue;
    }
    if (finished) break; // the reset sequence could not be written; keep what was converted
    if (error == EILSEQ && info.SkipInvalid && inLeft > 0) {
      // Skip the unit the converter rejects and go on, as "//IGNORE" would.
      const size_t skip = std::min(info.Unit, inLeft);
      in += skip;
      inLeft -= skip;
      continue;
    }
    if (error == EILSEQ && inLeft == 0) {
      // An "//IGNORE" converter may report the input it skipped this way after converting
      // everything it could.
      finished = true;
      continue;
    }
    if (error == EILSEQ && in != before) {
      // It may also stop after a skip partway through a long input; carry on from there.
      continue;
    }
    if (error == EINVAL) {
      // An incomplete multibyte sequence at the end of the input: nothing more can come.
      finished = true;
      continue;
    }
    result = -1; // an invalid sequence that this converter does not skip
    finished = true;
  }
  outBuf.resize(written);
  return result;
}

int IconvClose(TIconvHandle& cd) {
  int result = -1;
  if (cd != IconvInvalid && IsIconvLoaded()) {
    TIconvLibrary& lib = Library();
    iconv_t handle = ToIconv(cd);
    // Back to the initial shift state, as a freshly opened converter is.
    lib.Convert(handle, nullptr, nullptr, nullptr, nullptr);
    std::lock_guard<std::mutex> pool(lib.PoolLock);
    auto used = lib.InUse.find(handle);
    if (used == lib.InUse.end()) {
      result = lib.Close(handle);
    } else {
      lib.Idle.push_back({std::move(used->second), handle});
      lib.InUse.erase(used);
      if (lib.Idle.size() > TIconvLibrary::MaxIdle) {
        lib.Close(lib.Idle.front().Cd);
        lib.Idle.erase(lib.Idle.begin());
      }
      result = 0;
    }
  }
  cd = IconvInvalid;
  return result;
}

int IconvCtl(TIconvHandle cd, int request, void* argument) {
  if (cd == IconvInvalid || !IsIconvLoaded()) return -1;
  TIconvCtlFn ctl = Library().Ctl;
  if (!ctl) return -1;
  return ctl(ToIconv(cd), request, argument);
}

} // namespace netloom
