// The mail message model side by side with GMime 3 and Python's email package (compat32
// policy), decoding and walking whole messages, and with Python's email generator composing one.
//
// The work of a decode is the mail receiver's: parse the message, walk every part and decode
// each one. What each side is given:
//   netloom  the message as lines in a TStringList, as the POP3 client delivers it, split
//            before timing (groups without "Raw"), or as bytes split with SetText inside the
//            timed run ("Raw" groups); then TMimeMess::DecodeMessage and the receiver's walk
//            (bench/mime_bench_support.h), the tree freed by the next Clear
//   gmime    the bytes in a GByteArray that a memory stream reads in place:
//            g_mime_parser_construct_message, g_mime_message_foreach, each leaf's content
//            written into a memory stream (g_mime_data_wrapper_write_to_stream), all unreferenced
//   python   the bytes read from a file before timing: message_from_bytes, walk,
//            get_payload(decode=True) of every leaf (bench/mime_email_reference.py, run as a
//            subprocess that times itself and prints the seconds of each run)
// Every side makes one untimed run first, so the heap has grown to the work's size on all of
// them. Throughput is bytes of message per second of wall time; a group pairs netloom with one
// reference, as each reference has its own target.
//
// Besides the ratio table the run prints two tables of its own at the end: the peak resident
// memory of decoding the 64 MiB message, each side in a fresh process (bench/mime_decode_peak),
// and the time per MiB of the decode from 8 to 128 MiB, GMime's beside ours for what linear
// looks like on the machine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "mime_bench_support.h"
#include "net/base/stream.h"
#include "net/base/string_list.h"
#include "net/mime/mime_mess.h"
#ifdef NETLOOM_BENCH_GMIME
#include "mime_gmime_reference.h"
#endif

namespace {

using netloom_bench::TDecoded;

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kLargeMessage = 64 * kMiB;
constexpr int kManyParts = 10000;
constexpr double kPeakTarget = 3.0;

// The targets hold for the message given as lines; the "Raw" groups, which add the split, are
// shown without one.
const bool kDecode64Target = netloom_bench::RatioTarget("MimeDecode64MiB", 1.0);
const bool kDecode64PyTarget = netloom_bench::RatioTarget("MimeDecode64MiBPy", 10.0);
const bool kDecodePartsTarget = netloom_bench::RatioTarget("MimeDecode10kParts", 1.0);
const bool kDecodePartsPyTarget = netloom_bench::RatioTarget("MimeDecode10kPartsPy", 10.0);
const bool kEncode64PyTarget = netloom_bench::RatioTarget("MimeEncode64MiBPy", 10.0);

// --- the tables printed after the ratio table ----------------------------------------------------

struct TPeak {
  int64_t Message = 0, Base = 0, Input = 0, Peak = 0;
};

struct TScale {
  double Netloom = 0, GMime = 0; // seconds of one decode
};

std::map<std::string, TPeak>& Peaks() {
  static std::map<std::string, TPeak> peaks;
  return peaks;
}

std::map<size_t, TScale>& Scales() {
  static std::map<size_t, TScale> scales;
  return scales;
}

double InMiB(int64_t Bytes) {
  return static_cast<double>(Bytes) / static_cast<double>(kMiB);
}

void PrintPeaks() {
  if (Peaks().empty()) return;
  std::printf(
      "\npeak resident memory decoding the %.1f MiB message, each side in a fresh process\n",
      InMiB(Peaks().begin()->second.Message));
  std::printf("(input: resident size the given message adds; peak: high-water mark of the decode; "
              "both over the process without the message)\n");
  std::printf("%-30s %10s %10s %10s %12s %8s\n", "side", "input MiB", "peak MiB", "x message",
              "decode only", "target");
  for (const auto& [side, peak] : Peaks()) {
    const double factor = static_cast<double>(peak.Peak - peak.Base) / peak.Message;
    const double decodeOnly = static_cast<double>(peak.Peak - peak.Input) / peak.Message;
    std::string verdict = "-";
    // The target is for the message as the POP3 client hands it over, as lines; given bytes,
    // the bytes and their lines are both held while the lines are made.
    if (side.rfind("netloom", 0) == 0 && side.find("lines") != std::string::npos) {
      char text[48];
      std::snprintf(text, sizeof text, "<= %.2f %s", kPeakTarget,
                    factor <= kPeakTarget ? "ok" : "ABOVE TARGET");
      verdict = text;
    }
    std::printf("%-30s %10.1f %10.1f %10.2f %12.2f %s\n", side.c_str(),
                InMiB(peak.Input - peak.Base), InMiB(peak.Peak - peak.Base), factor, decodeOnly,
                verdict.c_str());
  }
}

void PrintScales() {
  if (Scales().empty()) return;
  std::printf("\ndecode time by message size (the attachment message; netloom given lines)\n");
  std::printf("%8s %12s %12s %12s %12s %12s\n", "MiB", "netloom ms", "ms/MiB", "vs smallest",
              "gmime ms/MiB", "vs smallest");
  const auto& [firstSize, first] = *Scales().begin();
  for (const auto& [bytes, scale] : Scales()) {
    const double mib = InMiB(static_cast<int64_t>(bytes));
    const double ours = scale.Netloom / mib, theirs = scale.GMime / mib;
    const double firstMiB = InMiB(static_cast<int64_t>(firstSize));
    std::printf("%8.0f %12.1f %12.3f %11.2fx", mib, scale.Netloom * 1e3, ours * 1e3,
                ours / (first.Netloom / firstMiB));
    if (scale.GMime > 0 && first.GMime > 0)
      std::printf(" %12.3f %11.2fx", theirs * 1e3, theirs / (first.GMime / firstMiB));
    std::printf("\n");
  }
}

// The tables live until the handler has run: they exist before it is registered.
const bool kTables = [] {
  Peaks();
  Scales();
  std::atexit([] {
    PrintPeaks();
    PrintScales();
    std::fflush(stdout);
  });
  return true;
}();

// --- inputs ------------------------------------------------------------------------------------

// A folder for the files the other processes read, removed when the run ends.
const std::filesystem::path& WorkFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "mime_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return std::filesystem::path();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(WorkFolder(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

struct TInput {
  std::string Bytes;          // the message as it travels, CR LF line ends
  netloom::TStringList Lines; // the same as the POP3 client delivers it
  std::string Path;           // a file of the bytes
#ifdef NETLOOM_BENCH_GMIME
  std::unique_ptr<netloom_bench::TGMimeInput> GMime;
#endif
};

// The input of every side; a file only when Name is given.
std::unique_ptr<TInput> MakeInput(std::string Bytes, const std::string& Name) {
  auto input = std::make_unique<TInput>();
  input->Bytes = std::move(Bytes);
  input->Lines.SetText(input->Bytes);
  if (!Name.empty()) {
    input->Path = (WorkFolder() / Name).string();
    std::ofstream(input->Path, std::ios::binary) << input->Bytes;
  }
#ifdef NETLOOM_BENCH_GMIME
  input->GMime =
      std::make_unique<netloom_bench::TGMimeInput>(input->Bytes.data(), input->Bytes.size());
#endif
  return input;
}

const TInput& LargeMessage() {
  static const auto input = MakeInput(netloom_bench::AttachmentMessage(kLargeMessage), "64mib.eml");
  return *input;
}

const TInput& ManyPartsMessage() {
  static const auto input = MakeInput(netloom_bench::ManyPartsMessage(kManyParts), "10k_parts.eml");
  return *input;
}

// --- timing ------------------------------------------------------------------------------------

// Times Work (which returns what it decoded) on the wall clock, after one untimed run, and
// reports the message's bytes per second where the ratio table reads them.
template <typename TWork>
void Measure(benchmark::State& State, size_t Bytes, TWork Work) {
  const TDecoded first = Work();
  if (first.Parts == 0) return State.SkipWithError("nothing decoded");
  double seconds = 0;
  for (auto _ : State) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Work());
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    State.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  State.counters["bytes_per_second"] =
      benchmark::Counter(static_cast<double>(State.iterations()) * Bytes / seconds);
  State.counters["parts"] = static_cast<double>(first.Parts);
  State.counters["decoded_MiB"] = InMiB(first.Bytes);
}

// A command's whole output and whether it exited with 0.
bool RunCommand(const std::string& Command, std::string& Output) {
  std::FILE* pipe = popen((Command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    Output.append(buffer, got);
  return pclose(pipe) == 0;
}

std::string Quoted(const std::string& Text) {
  std::string quoted = "'";
  for (char c : Text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string PythonScript() {
  return Quoted(std::string(NETLOOM_BENCH_DIR) + "/mime_email_reference.py");
}

// Runs the Python side for as many timed runs as the framework asks for and hands it their
// times (the script prints "<seconds> <bytes>" per run).
void MeasurePython(benchmark::State& State, const char* Mode, const std::string& Path,
                   size_t Bytes) {
  std::string output;
  const bool ok = RunCommand("python3 " + PythonScript() + " " + Mode + " " + Quoted(Path) + " " +
                                 std::to_string(State.max_iterations),
                             output);
  std::vector<double> times;
  double produced = 0;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    double seconds = 0;
    if (fields >> seconds >> produced) times.push_back(seconds);
  }
  if (!ok || times.size() < static_cast<size_t>(State.max_iterations))
    return State.SkipWithError(("python3: " + output.substr(0, 400)).c_str());
  double total = 0;
  size_t run = 0;
  for (auto _ : State) {
    State.SetIterationTime(times[run]);
    total += times[run++];
  }
  State.counters["bytes_per_second"] =
      benchmark::Counter(static_cast<double>(State.iterations()) * Bytes / total);
  State.counters["produced_MiB"] = produced / kMiB;
}

// --- decoding ----------------------------------------------------------------------------------

// The receiver keeps one message object and refills it for every message.
void DecodeLinesNetloom(benchmark::State& State, const TInput& Input) {
  netloom::TMimeMess message;
  Measure(State, Input.Bytes.size(), [&] {
    message.Clear();
    message.Lines() = Input.Lines;
    return netloom_bench::DecodeAndWalk(message);
  });
}

void DecodeBytesNetloom(benchmark::State& State, const TInput& Input) {
  netloom::TMimeMess message;
  Measure(State, Input.Bytes.size(), [&] {
    message.Clear();
    message.Lines().SetText(Input.Bytes);
    return netloom_bench::DecodeAndWalk(message);
  });
}

#ifdef NETLOOM_BENCH_GMIME
void DecodeGMime(benchmark::State& State, const TInput& Input) {
  Measure(State, Input.Bytes.size(), [&] { return Input.GMime->DecodeAndWalk(); });
}
#endif

void DecodePython(benchmark::State& State, const TInput& Input) {
  MeasurePython(State, "decode", Input.Path, Input.Bytes.size());
}

// --- peak memory -------------------------------------------------------------------------------

void RecordPeak(benchmark::State& State, const std::string& Side, const std::string& Output,
                bool Ok, int64_t Message) {
  TPeak peak;
  peak.Message = Message;
  long long base = -1, input = -1, high = -1;
  const size_t at = Output.find("base=");
  if (!Ok || at == std::string::npos ||
      std::sscanf(Output.c_str() + at, "base=%lld input=%lld peak=%lld", &base, &input, &high) != 3)
    return State.SkipWithError((Side + ": " + Output.substr(0, 400)).c_str());
  peak.Base = base;
  peak.Input = input;
  peak.Peak = high;
  Peaks()[Side] = peak;
  State.counters["peak_MiB"] = InMiB(peak.Peak - peak.Base);
  State.counters["x_message"] = static_cast<double>(peak.Peak - peak.Base) / Message;
}

// One run of Command in a fresh process; its wall time is the iteration's time.
void MeasurePeak(benchmark::State& State, const std::string& Side, const std::string& Command) {
  const TInput& input = LargeMessage();
  for (auto _ : State) {
    const auto start = std::chrono::steady_clock::now();
    std::string output;
    const bool ok = RunCommand(Command + " " + Quoted(input.Path), output);
    State.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    RecordPeak(State, Side, output, ok, static_cast<int64_t>(input.Bytes.size()));
  }
}

void PeakNetloomLines(benchmark::State& State) {
  MeasurePeak(State, "netloom (lines given)", Quoted(NETLOOM_MIME_PEAK_BIN) + " lines");
}

void PeakNetloomBytes(benchmark::State& State) {
  MeasurePeak(State, "netloom (bytes given)", Quoted(NETLOOM_MIME_PEAK_BIN) + " bytes");
}

#ifdef NETLOOM_BENCH_GMIME
void PeakGMime(benchmark::State& State) {
  MeasurePeak(State, "gmime (bytes given)", Quoted(NETLOOM_MIME_PEAK_BIN) + " gmime");
}
#endif

void PeakPython(benchmark::State& State) {
  MeasurePeak(State, "python (bytes given)", "python3 " + PythonScript() + " peak");
}

// --- scaling -----------------------------------------------------------------------------------

// The attachment message of Size bytes; only the latest size is kept.
const TInput& ScaleInput(size_t Size) {
  static size_t size = 0;
  static std::unique_ptr<TInput> input;
  if (size != Size) {
    input.reset();
    input = MakeInput(netloom_bench::AttachmentMessage(Size), "");
    size = Size;
  }
  return *input;
}

// Times one decode of the message of Mib MiB and records its time in the scaling table.
template <typename TWork>
void MeasureScale(benchmark::State& State, double TScale::*Field, TWork Work) {
  const size_t size = static_cast<size_t>(State.range(0)) * kMiB;
  const TInput& input = ScaleInput(size);
  Work(input);
  double seconds = 0;
  for (auto _ : State) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(Work(input));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    State.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  const double perRun = seconds / static_cast<double>(State.iterations());
  Scales()[size].*Field = perRun;
  State.counters["ms_per_MiB"] = perRun * 1e3 / InMiB(static_cast<int64_t>(size));
}

void DecodeScaleNetloom(benchmark::State& State) {
  netloom::TMimeMess message;
  MeasureScale(State, &TScale::Netloom, [&](const TInput& Input) {
    message.Clear();
    message.Lines() = Input.Lines;
    return netloom_bench::DecodeAndWalk(message);
  });
}

#ifdef NETLOOM_BENCH_GMIME
void DecodeScaleGMime(benchmark::State& State) {
  MeasureScale(State, &TScale::GMime,
               [](const TInput& Input) { return Input.GMime->DecodeAndWalk(); });
}
#endif

// --- composing ---------------------------------------------------------------------------------

// The attachment: 64 MiB of random bytes, in a stream on our side and in a file for Python's.
struct TAttachment {
  netloom::TMemoryStream Stream;
  std::string Path;
  size_t Size = 0;
};

TAttachment& Attachment() {
  static const auto attachment = [] {
    auto made = std::make_unique<TAttachment>();
    std::string bytes(kLargeMessage, '\0');
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (size_t i = 0; i < bytes.size(); i += 8) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      std::memcpy(&bytes[i], &state, 8);
    }
    made->Path = (WorkFolder() / "attachment.bin").string();
    std::ofstream(made->Path, std::ios::binary) << bytes;
    made->Size = bytes.size();
    made->Stream.SetDataString(std::move(bytes));
    return made;
  }();
  return *attachment;
}

// The message is built as a program builds one to send: the header fields, a multipart/mixed
// root, a quoted-printable text part and the Base64 attachment, then EncodeMessage into Lines.
void EncodeNetloom(benchmark::State& State) {
  TAttachment& attachment = Attachment();
  const netloom::TStringList text{
      "The figures are attached; the r\xC3\xA9sum\xC3\xA9 follows on Monday."};
  size_t written = 0;
  Measure(State, attachment.Size, [&] {
    netloom::TMimeMess message;
    message.Header().SetFrom("Jos\xC3\xA9 Sender <sender@example.test>");
    message.Header().ToList().Add("Receiver <receiver@example.test>");
    message.Header().SetSubject("Quarterly figures");
    netloom::TMimePart* root = message.AddPartMultipart("mixed", nullptr);
    message.AddPartText(text, root);
    message.AddPartBinary(attachment.Stream, "figures.bin", root);
    message.EncodeMessage();
    written = 0;
    for (const std::string& line : std::as_const(message.Lines()))
      written += line.size() + 2;
    // Until the writing side is there, EncodeMessage writes next to nothing: no figure then.
    return TDecoded{written > attachment.Size ? 3 : 0, static_cast<int64_t>(written)};
  });
}

void EncodePython(benchmark::State& State) {
  const TAttachment& attachment = Attachment();
  MeasurePython(State, "compose", attachment.Path, attachment.Size);
}

// --- registration ------------------------------------------------------------------------------

// Two seconds of runs at least: the machine is shared with builds, and a longer run averages
// their noise out of the ratio.
constexpr double kMinTime = 2.0;

template <typename TFunction>
void Decode(const char* Name, TFunction Function, const TInput& (*Input)()) {
  benchmark::RegisterBenchmark(
      Name, [Function, Input](benchmark::State& State) { Function(State, Input()); })
      ->UseManualTime()
      ->MinTime(kMinTime)
      ->Unit(benchmark::kMillisecond);
}

const bool kRegistered = [] {
  Decode("MimeDecode64MiB/netloom", DecodeLinesNetloom, LargeMessage);
#ifdef NETLOOM_BENCH_GMIME
  Decode("MimeDecode64MiB/gmime", DecodeGMime, LargeMessage);
#endif
  Decode("MimeDecode64MiBPy/netloom", DecodeLinesNetloom, LargeMessage);
  Decode("MimeDecode64MiBPy/python", DecodePython, LargeMessage);
  Decode("MimeDecode64MiBRaw/netloom", DecodeBytesNetloom, LargeMessage);
#ifdef NETLOOM_BENCH_GMIME
  Decode("MimeDecode64MiBRaw/gmime", DecodeGMime, LargeMessage);
#endif
  Decode("MimeDecode64MiBRaw/python", DecodePython, LargeMessage);

  Decode("MimeDecode10kParts/netloom", DecodeLinesNetloom, ManyPartsMessage);
#ifdef NETLOOM_BENCH_GMIME
  Decode("MimeDecode10kParts/gmime", DecodeGMime, ManyPartsMessage);
#endif
  Decode("MimeDecode10kPartsPy/netloom", DecodeLinesNetloom, ManyPartsMessage);
  Decode("MimeDecode10kPartsPy/python", DecodePython, ManyPartsMessage);
  Decode("MimeDecode10kPartsRaw/netloom", DecodeBytesNetloom, ManyPartsMessage);
#ifdef NETLOOM_BENCH_GMIME
  Decode("MimeDecode10kPartsRaw/gmime", DecodeGMime, ManyPartsMessage);
#endif
  Decode("MimeDecode10kPartsRaw/python", DecodePython, ManyPartsMessage);

  // Both sides of one size run one after the other, so each message is made once.
  for (const int mib : {8, 16, 32, 64, 128}) {
    benchmark::RegisterBenchmark("MimeDecodeScale/netloom", DecodeScaleNetloom)
        ->ArgName("MiB")
        ->Arg(mib)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
#ifdef NETLOOM_BENCH_GMIME
    benchmark::RegisterBenchmark("MimeDecodeScale/gmime", DecodeScaleGMime)
        ->ArgName("MiB")
        ->Arg(mib)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
#endif
  }
  return true;
}();

BENCHMARK(PeakNetloomLines)->Name("MimePeakMemory/netloom")->Iterations(1)->UseManualTime();
BENCHMARK(PeakNetloomBytes)->Name("MimePeakMemory/netloom_bytes")->Iterations(1)->UseManualTime();
#ifdef NETLOOM_BENCH_GMIME
BENCHMARK(PeakGMime)->Name("MimePeakMemory/gmime")->Iterations(1)->UseManualTime();
#endif
BENCHMARK(PeakPython)->Name("MimePeakMemory/python")->Iterations(1)->UseManualTime();

BENCHMARK(EncodeNetloom)
    ->Name("MimeEncode64MiBPy/netloom")
    ->UseManualTime()
    ->MinTime(kMinTime)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(EncodePython)
    ->Name("MimeEncode64MiBPy/python")
    ->UseManualTime()
    ->MinTime(kMinTime)
    ->Unit(benchmark::kMillisecond);

} // namespace
