// Character set conversion over 16 MiB texts, side by side with a plain iconv(3) loop over the
// same bytes: ISO 8859-2 and Windows-1251 to UTF-8 and back on the built-in tables (the
// conversion library switched off), and Shift_JIS to UTF-8 through the library.
//
// Every contender produces a new std::string holding its result: the iconv loop converts into
// a string sized for the largest possible output and trims it, as a caller of iconv(3) would.
#include <iconv.h>
#include <malloc.h>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "net/codec/charset.h"

namespace {

// 16,777,216 bytes. Text() stops at the first word that reaches this size, so the real inputs run
// a few bytes over it.
constexpr size_t TextSize = size_t{16} << 20;

// Keep large results on the heap, so that every contender reuses the memory freed by the
// previous iteration instead of paying for fresh pages.
const bool HeapOnly = [] {
  // With no mmap regions allowed, malloc takes even the 16 to 48 MiB result strings from the heap.
  mallopt(M_MMAP_MAX, 0);
  // Free memory at the top of the heap goes back to the kernel only above 1 GiB, more than any
  // result here needs, so the pages stay mapped between iterations.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

// Converts in a single iconv call and never grows the buffer, so bound must cover the whole
// output. Opening the converter and zero-filling the buffer are part of the measured cost when a
// benchmark calls it.
std::string IconvOnce(const char* to, const char* from, const std::string& in, size_t bound) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open signals failure with the value -1 cast to iconv_t, not with a null pointer.
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
  std::string out(bound, '\0');
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  // Moves both pointers forward and lowers both counts, so outLeft ends as the unused tail of the
  // buffer.
  iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  // A null input asks iconv to write whatever returns the output to its initial shift state. It
  // continues at the same outPtr, so it has to come before the trim below.
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// Running text of about TextSize bytes in UTF-8: words drawn at random, blanks between them and
// a line break about every 70 bytes.
std::string Text(const std::vector<const char*>& words, unsigned seed) {
  // A fixed seed and a plain modulo give the same text on each run; a standard distribution could
  // differ between libraries.
  std::mt19937 random(seed);
  std::string text;
  // The spare 64 bytes take the last word and its separator, so the string does not reallocate
  // while it grows.
  text.reserve(TextSize + 64);
  size_t line = 0;
  while (text.size() < TextSize) {
    const std::string word = words[random() % words.size()];
    text += word;
    // Only word bytes are counted, not blanks. Six words of 12 bytes make 72, which is over 70, so
    // the break follows the sixth and the line holds 77 bytes with its five blanks.
    line += word.size();
    if (line > 70) {
      text += "\r\n";
      line = 0;
    } else {
      text += ' ';
    }
  }
  return text;
}

const std::string& CzechUtf8() {
  // Some literals are split after an escape because a hex escape takes every hex digit that
  // follows: without the split, the b of "belsk" would be read as part of \xA1.
  static const std::string text = Text({"P\xC5\x99\xC3\xADli\xC5\xA1",
                                        "\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD",
                                        "k\xC5\xAF\xC5\x88",
                                        "\xC3\xBAp\xC4\x9Bl",
                                        "\xC4\x8F\xC3\xA1"
                                        "belsk\xC3\xA9",
                                        "\xC3\xB3"
                                        "dy",
                                        "zpr\xC3\xA1va",
                                        "schr\xC3\xA1nka",
                                        "p\xC5\x99\xC3\xADloha",
                                        "odesl\xC3\xA1no",
                                        "dne",
                                        "a",
                                        "v",
                                        "na",
                                        "se",
                                        "je",
                                        "to",
                                        "pro",
                                        "\xC5\xBE"
                                        "e",
                                        "byl",
                                        "bude",
                                        "Praha",
                                        "Brno",
                                        "mail",
                                        "server",
                                        "text",
                                        "zpr\xC3\xA1vy"},
                                       1);
  return text;
}

// Built on the first call and kept, as are the other inputs, so a run filtered to other groups
// does not pay for it.
const std::string& RussianUtf8() {
  static const std::string text =
      Text({"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
            "\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C"
            "\xD0\xBC\xD0\xBE",
            "\xD1\x81\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80", "\xD0\xB8", "\xD0\xB2",
            "\xD0\xBD\xD0\xB0", "\xD0\xBD\xD0\xB5", "\xD1\x87\xD1\x82\xD0\xBE",
            "\xD1\x81\xD0\xBE\xD0\xBE\xD0\xB1\xD1\x89\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5",
            "\xD0\xB2\xD0\xBB\xD0\xBE\xD0\xB6\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5", "2024", "mail",
            "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
            "\xD0\xB4\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82"},
           2);
  return text;
}

// The kana and kanji take three bytes each in UTF-8 and two in Shift_JIS, so the converted input
// is shorter than this text.
const std::string& JapaneseUtf8() {
  static const std::string text =
      Text({"\xE4\xBC\x9A\xE8\xAD\xB0", "\xE3\x81\xAE",
            "\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81"
            "\x9B",
            "\xE6\x9D\xA5\xE9\x80\xB1", "\xE3\x83\xA1\xE3\x83\xBC\xE3\x83\xAB",
            "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB",
            "\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82", "\xE8\xB3\x87\xE6\x96\x99", "\xE3\x82\x92",
            "\xE3\x81\x94\xE8\xA6\xA7", "\xE3\x81\x8F\xE3\x81\xA0\xE3\x81\x95\xE3\x81\x84", "10",
            "PDF", "\xE5\xB1\xB1\xE7\x94\xB0", "\xE5\xA4\xAA\xE9\x83\x8E"},
           3);
  return text;
}

// One conversion, described twice: by name for iconv and by TMimeChar for netloom. Both
// descriptions must agree, or the two sides of the ratio do different work.
struct TCase {
  const char* Group;
  const char* IconvFrom;
  const char* IconvTo;
  netloom::TMimeChar From;
  netloom::TMimeChar To;
  // Decides both whether the library is switched off during the netloom run and which target the
  // group gets.
  bool BuiltIn;
  // One ISO 8859-2 byte gives at most 2 bytes of UTF-8. Windows-1251 needs 3 because its euro
  // sign, 0x88, becomes E2 82 AC, and Shift_JIS needs 3 for half-width katakana. From UTF-8 to a
  // single-byte set the text never grows.
  size_t Expansion; // bound on output bytes per input byte for the iconv loop's buffer
  // A function rather than a string, so that registering the cases builds no text.
  const std::string& (*Input)();
};

// The legacy inputs are made from the UTF-8 texts by iconv, not by the code under test. None of
// these conversions lengthens its text, so twice TextSize is ample.
const std::string& Iso8859_2() {
  static const std::string text = IconvOnce("ISO-8859-2", "UTF-8", CzechUtf8(), TextSize * 2);
  return text;
}
const std::string& Windows1251() {
  static const std::string text = IconvOnce("CP1251", "UTF-8", RussianUtf8(), TextSize * 2);
  return text;
}
const std::string& ShiftJis() {
  static const std::string text = IconvOnce("SHIFT_JIS", "UTF-8", JapaneseUtf8(), TextSize * 2);
  return text;
}

const TCase Cases[] = {
    {"Iso8859_2ToUtf8", "ISO-8859-2", "UTF-8", netloom::ISO_8859_2, netloom::UTF_8, true, 2,
     Iso8859_2},
    {"Utf8ToIso8859_2", "UTF-8", "ISO-8859-2", netloom::UTF_8, netloom::ISO_8859_2, true, 1,
     CzechUtf8},
    {"Windows1251ToUtf8", "CP1251", "UTF-8", netloom::CP1251, netloom::UTF_8, true, 3, Windows1251},
    {"Utf8ToWindows1251", "UTF-8", "CP1251", netloom::UTF_8, netloom::CP1251, true, 1, RussianUtf8},
    {"ShiftJisToUtf8", "SHIFT_JIS", "UTF-8", netloom::SHIFT_JIS, netloom::UTF_8, false, 3,
     ShiftJis},
};

void Netloom(benchmark::State& state, const TCase& c) {
  // Fetched before the loop, so that building the text on first use is not timed.
  const std::string& input = c.Input();
  // DisableIconv is shared by the whole process. It is put back after the loop, or the setting of
  // one case would carry over into the next.
  const bool saved = netloom::DisableIconv;
  netloom::DisableIconv = c.BuiltIn;
  for (auto _ : state) {
    std::string out = netloom::CharsetConversion(input, c.From, c.To);
    benchmark::DoNotOptimize(out.data());
  }
  netloom::DisableIconv = saved;
  // Both sides count input bytes, so the ratio of their throughputs is purely a ratio of times.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void Iconv(benchmark::State& state, const TCase& c) {
  const std::string& input = c.Input();
  for (auto _ : state) {
    std::string out = IconvOnce(c.IconvTo, c.IconvFrom, input, input.size() * c.Expansion);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// Runs during static initialisation, so the benchmarks are known before main starts them. The part
// of the name before the slash has to equal the group given to RatioTarget, since the report looks
// the target up by it.
const bool Registered = [] {
  for (const TCase& c : Cases) {
    benchmark::RegisterBenchmark((std::string(c.Group) + "/netloom").c_str(), Netloom, c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(c.Group) + "/iconv").c_str(), Iconv, c)
        ->Unit(benchmark::kMillisecond);
    // The built-in tables must at least match iconv. Going through the library may be slower: a
    // ratio of 0.8 passes for Shift_JIS but would be below target for the others.
    netloom_bench::RatioTarget(c.Group, c.BuiltIn ? 1.0 : 0.7);
  }
  return true;
}();

} // namespace
