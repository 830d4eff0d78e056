// InlineDecode on long header values.
//
// InlineDecode/netloom decodes a mebibyte of encoded words; InlineDecode/words does only the work
// inside the words (Base64 or quoted-printable decoding and the charset conversion) on the same
// words split beforehand, so the ratio shows what finding the words and joining the result cost.
// InlineDecodeScaling compares the throughput on a mebibyte with that on 64 KiB of the same
// text: a ratio near 1 means the time grows linearly with the value. Its words are ISO 8859-1
// and UTF-8 only, whose converters the C library has built in: other charsets load a converter
// module, and the C library's loading and unloading of those modules on open and close makes
// the throughput swing with the order of calls rather than with the size.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "net/codec/charset.h"
#include "net/codec/transfer_codec.h"
#include "net/mime/encoded_word.h"

namespace {

using namespace netloom;

const char* const Words[] = {
    "=?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?=",
    "=?UTF-8?B?44G+44G/44KA44KB44KC?=",
    "=?ISO-2022-JP?B?GyRCJWYhPCU2ITwbKEI=?=",
    "=?windows-1250?Q?Automatyczna_odpowied=9F?=",
};

std::string Value(size_t size, int kinds = 4) {
  std::string value;
  for (size_t i = 0; value.size() < size; ++i) {
    value += Words[i % kinds];
    value += i % 16 == 15 ? " and some plain text " : " ";
  }
  return value;
}

void InlineDecodeNetloom(benchmark::State& state) {
  const std::string value = Value(1 << 20);
  for (auto _ : state)
    benchmark::DoNotOptimize(InlineDecode(value, UTF_8));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.size()));
}

struct TWord {
  TMimeChar Charset;
  bool Base64;
  std::string Text;
};

void InlineDecodeWords(benchmark::State& state) {
  const std::string value = Value(1 << 20);
  std::vector<TWord> words;
  for (size_t i = 0, size = 0; size < value.size(); ++i) {
    const std::string word = Words[i % 4];
    const size_t first = word.find('?', 2);
    words.push_back({GetCPFromID(word.substr(2, first - 2)), word[first + 1] == 'B',
                     word.substr(first + 3, word.size() - first - 5)});
    size += word.size() + (i % 16 == 15 ? 21 : 1);
  }
  for (auto _ : state) {
    std::string result;
    for (const TWord& word : words) {
      if (word.Base64) {
        result += CharsetConversion(DecodeBase64(word.Text), word.Charset, UTF_8);
      } else {
        std::string text = word.Text;
        for (char& c : text)
          if (c == '_') c = ' ';
        result += CharsetConversion(DecodeQuotedPrintable(text), word.Charset, UTF_8);
      }
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.size()));
}

void InlineDecodeScaling(benchmark::State& state, size_t size) {
  const std::string value = Value(size, 2);
  for (auto _ : state)
    benchmark::DoNotOptimize(InlineDecode(value, UTF_8));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.size()));
}

const bool InlineDecodeTarget = netloom_bench::RatioTarget("InlineDecode", 0.8);
const bool ScalingTarget = netloom_bench::RatioTarget("InlineDecodeScaling", 0.8);

BENCHMARK(InlineDecodeNetloom)->Name("InlineDecode/netloom")->Unit(benchmark::kMillisecond);
BENCHMARK(InlineDecodeWords)->Name("InlineDecode/words")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InlineDecodeScaling, Mebibyte, size_t{1} << 20)
    ->Name("InlineDecodeScaling/netloom")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InlineDecodeScaling, Small, size_t{1} << 16)
    ->Name("InlineDecodeScaling/64KiB")
    ->Unit(benchmark::kMillisecond);

} // namespace
