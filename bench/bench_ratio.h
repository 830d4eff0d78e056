// Side-by-side benchmarks. Name each pair "<Group>/netloom" and "<Group>/<reference>" (for
// example "Base64Encode/netloom" and "Base64Encode/openssl") and report throughput with
// state.SetBytesProcessed(). At the end of the run the shared main prints, for every group, the
// throughput of both and the ratio netloom / reference, against the target registered here.
#pragma once

namespace netloom_bench {

// Registers the least acceptable ratio netloom / reference for a group. Use at namespace scope:
//   static const bool kTarget = netloom_bench::RatioTarget("Base64Encode", 1.0);
bool RatioTarget(const char* group, double minimum);

} // namespace netloom_bench
