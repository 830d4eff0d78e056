// GMime 3 as the reference of the mail message benchmarks, linked into the benchmark programs
// only: parse a message from bytes in memory, walk every part and decode each leaf.
#pragma once

#include <cstddef>
#include <memory>

#include "mime_bench_support.h"

namespace netloom_bench {

// The bytes of one message, held in the form GMime reads from memory without copying them.
class TGMimeInput {
public:
  TGMimeInput(const char* Data, size_t Size);
  ~TGMimeInput();
  TGMimeInput(const TGMimeInput&) = delete;
  TGMimeInput& operator=(const TGMimeInput&) = delete;

  // g_mime_parser_construct_message over a memory stream of the bytes, g_mime_message_foreach
  // over the parts, and each leaf's content decoded into a memory stream with
  // g_mime_data_wrapper_write_to_stream. Parts counts the leaves.
  TDecoded DecodeAndWalk() const;

private:
  struct TArray;
  std::unique_ptr<TArray> FArray;
};

} // namespace netloom_bench
