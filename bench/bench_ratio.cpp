#include "bench_ratio.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace netloom_bench {
namespace {

std::map<std::string, double>& Targets() {
  static std::map<std::string, double> targets;
  return targets;
}

// Records the throughput of every finished run, keyed by group and implementation.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      auto counter = run.counters.find("bytes_per_second");
      if (counter == run.counters.end()) continue;
      std::string name = run.benchmark_name();
      auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      // What follows the implementation's name ("/real_time", "/iterations:N", arguments) is
      // the same for both sides of a pair and is left out of the key.
      auto end = name.find('/', slash + 1);
      std::string impl = name.substr(slash + 1, end == std::string::npos ? end : end - slash - 1);
      Throughput[name.substr(0, slash)][impl] = counter->second.value;
    }
  }

  std::map<std::string, std::map<std::string, double>> Throughput;
};

int PrintRatios(const RatioReporter& reporter) {
  int below = 0;
  std::printf("\n%-28s %-14s %12s %12s %8s %8s\n", "group", "reference", "netloom MB/s", "ref MB/s",
              "ratio", "target");
  for (const auto& [group, impls] : reporter.Throughput) {
    auto ours = impls.find("netloom");
    if (ours == impls.end()) continue;
    for (const auto& [impl, bps] : impls) {
      if (impl == "netloom" || bps <= 0) continue;
      double ratio = ours->second / bps;
      auto target = Targets().find(group);
      std::string verdict;
      char target_text[32] = "-";
      if (target != Targets().end()) {
        std::snprintf(target_text, sizeof target_text, "%.2f", target->second);
        verdict = ratio >= target->second ? "ok" : "BELOW TARGET";
        if (ratio < target->second) ++below;
      }
      std::printf("%-28s %-14s %12.1f %12.1f %8.2f %8s %s\n", group.c_str(), impl.c_str(),
                  ours->second / 1e6, bps / 1e6, ratio, target_text, verdict.c_str());
    }
  }
  return below;
}

} // namespace

bool RatioTarget(const char* group, double minimum) {
  Targets()[group] = minimum;
  return true;
}

} // namespace netloom_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  netloom_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  netloom_bench::PrintRatios(reporter);
  // A ratio below target is a finding to read, not a crash: the exit code stays 0.
  return 0;
}
