// Transfer codecs over 64 MiB buffers, side by side with libcrypto's Base64 and with a plain
// copy of the same bytes for quoted-printable.
//
// Every contender produces a new std::string holding its result, as the library's functions do:
// libcrypto writes into a string sized for its output, allocated in the timed loop like ours.
#include <cstring>
#include <malloc.h>
#include <openssl/evp.h>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "net/codec/transfer_codec.h"

namespace {

constexpr size_t BufferSize = size_t{64} << 20;

// Results this large would each get a fresh mapping from the C library, and the page faults of
// touching it (the same for every contender) cost more than the codecs themselves on a virtual
// machine. Served from the heap and kept there, a freed result is reused by the next iteration,
// so the figures show the codecs.
const bool HeapOnly = [] {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

std::string RandomBytes(size_t Size, unsigned Seed) {
  std::mt19937_64 Random(Seed);
  std::string Bytes(Size, '\0');
  for (size_t Index = 0; Index + 8 <= Size; Index += 8) {
    uint64_t Word = Random();
    std::memcpy(&Bytes[Index], &Word, 8);
  }
  return Bytes;
}

const std::string& PlainBytes() {
  static const std::string Bytes = RandomBytes(BufferSize, 1);
  return Bytes;
}

// 64 MiB of Base64 text in one piece (libcrypto's block decoder takes no line breaks).
const std::string& Base64Text() {
  static const std::string Text = netloom::EncodeBase64(RandomBytes(BufferSize / 4 * 3, 2));
  return Text;
}

// The same in 76-character lines ending in CR LF, as a mail body carries it.
const std::string& Base64Lines() {
  static const std::string Text = [] {
    std::string Lines;
    const std::string& Flat = Base64Text();
    Lines.reserve(Flat.size() / 76 * 78 + 80);
    for (size_t Index = 0; Index < Flat.size(); Index += 76) {
      Lines.append(Flat, Index, 76);
      Lines += "\r\n";
    }
    return Lines;
  }();
  return Text;
}

// Quoted-printable text as mail carries it: words in lines of up to 73 characters, most lines
// ending in a soft break, every fourth in a hard CR LF, and an escaped accented letter about
// every 60 bytes.
const std::string& QuotedPrintableText() {
  static const std::string Text = [] {
    static const char* const Words[] = {"the",  "message", "of",     "a",    "body",  "line",
                                        "text", "quoted",  "and",    "mail", "to",    "server",
                                        "with", "is",      "header", "part", "reply", "sent"};
    std::mt19937 Random(3);
    std::string Out;
    Out.reserve(BufferSize + 256);
    size_t LineLength = 0, SinceEscape = 0;
    while (Out.size() < BufferSize) {
      std::string Word = Words[Random() % std::size(Words)];
      if (SinceEscape >= 60) {
        Word = "caf=C3=A9"; // UTF-8 e acute, two escapes
        SinceEscape = 0;
      }
      if (LineLength + Word.size() + 1 > 73) {
        Out += Random() % 4 == 0 ? "\r\n" : " =\r\n";
        LineLength = 0;
      } else if (LineLength != 0) {
        Out += ' ';
        ++LineLength;
      }
      Out += Word;
      LineLength += Word.size();
      SinceEscape += Word.size() + 1;
    }
    Out.resize(BufferSize);
    return Out;
  }();
  return Text;
}

// The decoded text: what a mail composer hands the encoder.
const std::string& MailText() {
  static const std::string Text = netloom::DecodeQuotedPrintable(QuotedPrintableText());
  return Text;
}

const auto* InBytes(const std::string& Text) {
  return reinterpret_cast<const unsigned char*>(Text.data());
}

// Times Produce, which makes one result string from Bytes input bytes. One untimed call first
// grows the heap to the result's size, so that no timed iteration pays for it.
template <typename TProduce>
void Measure(benchmark::State& State, size_t Bytes, TProduce Produce) {
  benchmark::DoNotOptimize(Produce().data());
  for (auto _ : State) {
    std::string Out = Produce();
    benchmark::DoNotOptimize(Out.data());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Bytes));
}

// --- Base64 -----------------------------------------------------------------------------------

void Base64EncodeNetloom(benchmark::State& State) {
  const std::string& In = PlainBytes();
  Measure(State, In.size(), [&] { return netloom::EncodeBase64(In); });
}

void Base64EncodeOpenSSL(benchmark::State& State) {
  const std::string& In = PlainBytes();
  Measure(State, In.size(), [&] {
    std::string Out((In.size() + 2) / 3 * 4, '\0');
    // The terminating NUL it writes lands on the string's own terminator.
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(Out.data()), InBytes(In),
                    static_cast<int>(In.size()));
    return Out;
  });
}

void Base64DecodeNetloom(benchmark::State& State) {
  const std::string& In = Base64Text();
  Measure(State, In.size(), [&] { return netloom::DecodeBase64(In); });
}

void Base64DecodeOpenSSL(benchmark::State& State) {
  const std::string& In = Base64Text();
  Measure(State, In.size(), [&] {
    std::string Out(In.size() / 4 * 3, '\0');
    int Size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(Out.data()), InBytes(In),
                               static_cast<int>(In.size()));
    if (Size < 0) State.SkipWithError("EVP_DecodeBlock failed");
    return Out;
  });
}

// Lines with CR LF: libcrypto's streaming decoder is the one that accepts them.
void Base64DecodeLinesNetloom(benchmark::State& State) {
  const std::string& In = Base64Lines();
  Measure(State, In.size(), [&] { return netloom::DecodeBase64(In); });
}

void Base64DecodeLinesOpenSSL(benchmark::State& State) {
  const std::string& In = Base64Lines();
  EVP_ENCODE_CTX* Context = EVP_ENCODE_CTX_new();
  Measure(State, In.size(), [&] {
    std::string Out(In.size() / 4 * 3 + 80, '\0');
    auto Target = reinterpret_cast<unsigned char*>(Out.data());
    int Written = 0, Final = 0;
    EVP_DecodeInit(Context);
    if (EVP_DecodeUpdate(Context, Target, &Written, InBytes(In), static_cast<int>(In.size())) < 0 ||
        EVP_DecodeFinal(Context, Target + Written, &Final) < 0)
      State.SkipWithError("EVP_DecodeUpdate failed");
    Out.resize(static_cast<size_t>(Written + Final));
    return Out;
  });
  EVP_ENCODE_CTX_free(Context);
}

// --- quoted-printable -------------------------------------------------------------------------

// The floor for any codec that makes a new string: a string holding a copy of the same bytes.
void QPDecodeNetloom(benchmark::State& State) {
  const std::string& In = QuotedPrintableText();
  Measure(State, In.size(), [&] { return netloom::DecodeQuotedPrintable(In); });
}

void QPDecodeMemcpy(benchmark::State& State) {
  const std::string& In = QuotedPrintableText();
  Measure(State, In.size(), [&] { return std::string(In); });
}

void QPEncodeNetloom(benchmark::State& State) {
  const std::string& In = MailText();
  Measure(State, In.size(), [&] { return netloom::EncodeQuotedPrintable(In); });
}

void QPEncodeMemcpy(benchmark::State& State) {
  const std::string& In = MailText();
  Measure(State, In.size(), [&] { return std::string(In); });
}

const bool Base64EncodeTarget = netloom_bench::RatioTarget("Base64Encode", 1.0);
const bool Base64DecodeTarget = netloom_bench::RatioTarget("Base64Decode", 1.0);

// The warm-up iteration grows the heap to the results' size, so no timed iteration pays for it.
#define CODEC_BENCHMARK(Function, Label)                                                           \
  BENCHMARK(Function)->Name(Label)->Unit(benchmark::kMillisecond)

CODEC_BENCHMARK(Base64EncodeNetloom, "Base64Encode/netloom");
CODEC_BENCHMARK(Base64EncodeOpenSSL, "Base64Encode/openssl");
CODEC_BENCHMARK(Base64DecodeNetloom, "Base64Decode/netloom");
CODEC_BENCHMARK(Base64DecodeOpenSSL, "Base64Decode/openssl");
CODEC_BENCHMARK(Base64DecodeLinesNetloom, "Base64DecodeLines/netloom");
CODEC_BENCHMARK(Base64DecodeLinesOpenSSL, "Base64DecodeLines/openssl");
CODEC_BENCHMARK(QPDecodeNetloom, "QPDecode/netloom");
CODEC_BENCHMARK(QPDecodeMemcpy, "QPDecode/memcpy");
CODEC_BENCHMARK(QPEncodeNetloom, "QPEncode/netloom");
CODEC_BENCHMARK(QPEncodeMemcpy, "QPEncode/memcpy");

} // namespace
