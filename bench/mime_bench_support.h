// What the mail message benchmarks share with the program that measures peak memory: the
// messages they decode, the walk the mail receiver makes over a decoded message, and this
// process's resident memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/mime/mime_mess.h"

namespace netloom_bench {

// A multipart/mixed message of about Bytes bytes (CR LF line ends): a short text part and one
// Base64 attachment of random bytes in 76-character lines, which makes up nearly all of it.
std::string AttachmentMessage(size_t Bytes);

// A multipart/mixed message of Count small parts, in turn quoted-printable UTF-8 text, 7bit
// HTML and a named Base64 attachment of a few hundred bytes.
std::string ManyPartsMessage(int Count);

// The decoded content of a message under test, added up over the parts that produced it.
struct TDecoded {
  int64_t Parts = 0;
  int64_t Bytes = 0;
};

// What the mail receiver does with a message whose lines are in Message.Lines(): DecodeMessage,
// DecomposeParts of the root, then for each top-level part (the root alone when it has none) a
// fresh part that is cleared, assigned the top-level part and walked, the walk hook calling
// DecomposeParts and DecodePart on every node it reaches. The decoded bytes are counted where
// the receiver would save or append them.
TDecoded DecodeAndWalk(netloom::TMimeMess& Message);

// A field of /proc/self/status given in kB ("VmRSS", "VmHWM"), in bytes; -1 when unreadable.
int64_t ProcStatusBytes(const char* Field);

// Lowers the resident high-water mark to the current resident size (Linux 4.0 and later), so
// that VmHWM afterwards tells the peak of what follows.
bool ResetPeakResident();

// The whole of a file, or empty when it cannot be read.
std::string ReadWholeFile(const std::string& Path);

} // namespace netloom_bench
