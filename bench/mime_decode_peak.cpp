// Peak memory of decoding one mail message, each measurement in a fresh process of its own so
// that no earlier allocation hides in the figure; bench/mime_mess_bench runs it.
//
//   mime_decode_peak lines FILE   netloom, the message given as lines (as the POP3 client
//                                 delivers it): split before measuring, the bytes then freed
//   mime_decode_peak bytes FILE   netloom, the message given as bytes, split while measured
//   mime_decode_peak gmime FILE   GMime from the bytes in memory (when built with it)
//
// Prints "base=<bytes> input=<bytes> peak=<bytes>": the resident size before the input was
// read, with the input in memory, and the resident high-water mark of decoding the message and
// walking it as the mail receiver does (every part decoded).
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <string>

#include "mime_bench_support.h"
#include "net/base/string_list.h"
#include "net/mime/mime_mess.h"
#ifdef NETLOOM_BENCH_GMIME
#include "mime_gmime_reference.h"
#endif

namespace {

using netloom_bench::ProcStatusBytes;

// Frees the bytes and gives the C library's free memory back, so that the resident size shows
// what the input itself holds.
void Release(std::string& Bytes) {
  std::string().swap(Bytes);
  malloc_trim(0);
}

int Report(int64_t Base, int64_t Input, const netloom_bench::TDecoded& Decoded) {
  const int64_t peak = ProcStatusBytes("VmHWM");
  if (Base < 0 || Input < 0 || peak < 0 || Decoded.Parts == 0) {
    std::fprintf(stderr, "mime_decode_peak: no reading of /proc/self/status, or nothing decoded\n");
    return 1;
  }
  std::printf("base=%lld input=%lld peak=%lld parts=%lld decoded=%lld\n",
              static_cast<long long>(Base), static_cast<long long>(Input),
              static_cast<long long>(peak), static_cast<long long>(Decoded.Parts),
              static_cast<long long>(Decoded.Bytes));
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s lines|bytes|gmime FILE\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  // Whatever the program and its libraries hold before any message is there.
  netloom::TMimeMess message;
  const int64_t base = ProcStatusBytes("VmRSS");
  std::string bytes = netloom_bench::ReadWholeFile(argv[2]);
  if (bytes.empty()) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[2]);
    return 1;
  }

  if (mode == "lines") {
    netloom::TStringList lines;
    lines.SetText(bytes);
    Release(bytes);
    const int64_t input = ProcStatusBytes("VmRSS");
    if (!netloom_bench::ResetPeakResident()) return 1;
    message.Lines() = lines;
    return Report(base, input, netloom_bench::DecodeAndWalk(message));
  }
  if (mode == "bytes") {
    const int64_t input = ProcStatusBytes("VmRSS");
    if (!netloom_bench::ResetPeakResident()) return 1;
    message.Lines().SetText(bytes);
    return Report(base, input, netloom_bench::DecodeAndWalk(message));
  }
#ifdef NETLOOM_BENCH_GMIME
  if (mode == "gmime") {
    netloom_bench::TGMimeInput gmime(bytes.data(), bytes.size());
    Release(bytes);
    const int64_t input = ProcStatusBytes("VmRSS");
    if (!netloom_bench::ResetPeakResident()) return 1;
    return Report(base, input, gmime.DecodeAndWalk());
  }
#endif
  std::fprintf(stderr, "%s: unknown mode %s\n", argv[0], mode.c_str());
  return 2;
}
