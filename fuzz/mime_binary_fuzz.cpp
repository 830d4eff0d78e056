// The byte-range decomposer over arbitrary bytes: the header lines are the input's first lines up
// to an empty line, the body is the rest, held in a buffer of exactly its size so that the
// sanitizer sees any read past the range. Every node of the tree is then decoded. The same range
// decomposed again must give the same tree, and no file name keeps a directory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "net/base/string_list.h"
#include "net/mime/mime_buffer.h"
#include "net/mime/mime_part.h"

namespace {

using netloom::TMimePart;

// Every node, depth first, decoded: type, file name, lists, children and decoded bytes.
std::string DecodeAll(TMimePart& Root) {
  std::string out;
  std::vector<TMimePart*> pending = {&Root};
  while (!pending.empty()) {
    TMimePart* part = pending.back();
    pending.pop_back();
    part->DecodePart();
    FUZZ_CHECK(part->FileName().find_first_of("/\\") == std::string::npos);
    out += part->Primary() + "/" + part->Secondary() + " " + part->FileName() + " " +
           std::to_string(part->PrePart().Count()) + " " +
           std::to_string(part->PartBody().Count()) + " " +
           std::to_string(part->PostPart().Count()) + " " +
           std::to_string(part->GetSubPartCount()) + " " + part->DecodedLines().DataString() + "\n";
    for (int i = part->GetSubPartCount() - 1; i >= 0; --i)
      pending.push_back(part->GetSubPart(i));
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* ptr = reinterpret_cast<const char*>(data);
  const char* const end = ptr + size;
  netloom::TStringList header;
  netloom::CopyLinesFromStreamUntilNullLine(ptr, end, header);

  const size_t length = static_cast<size_t>(end - ptr);
  const auto body = std::make_unique<char[]>(length);
  if (length != 0) std::memcpy(body.get(), ptr, length);

  TMimePart part;
  part.DecomposePartsBinary(header, body.get(), body.get() + length);
  const std::string first = DecodeAll(part);
  part.DecomposePartsBinary(header, body.get(), body.get() + length);
  FUZZ_CHECK(DecodeAll(part) == first);
  return 0;
}
