// A whole mail message over arbitrary bytes, read the way the mail receiver reads it: the bytes
// are split into lines, DecodeMessage reads header and part tree, and each top-level part is
// walked on a fresh copy whose callback decomposes and decodes every node. What the walk finds
// must be what the tree DecodeMessage built gives when each node is decoded where it stands
// (unless the tree reaches the depth limit), a second DecodeMessage must build the same tree, no
// file name keeps a directory, and a message/* part decodes to nothing of its own. Then what was
// decoded is written again with EncodeMessage: every written line is one line (no decoded value
// may add lines of its own), and the written message reads again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "net/base/string_list.h"
#include "net/mime/mime_mess.h"

namespace {

using netloom::TMimePart;

// One line per node: what a caller reads from it once it is decoded.
void Describe(const TMimePart& Part, std::string& Out) {
  FUZZ_CHECK(Part.FileName().find_first_of("/\\") == std::string::npos);
  if (Part.PrimaryCode() == netloom::MP_MESSAGE && Part.GetSubPartCount() != 0)
    FUZZ_CHECK(Part.DecodedLines().DataString().empty());
  Out += Part.Primary() + "/" + Part.Secondary() + " " + Part.FileName() + " " +
         std::to_string(Part.GetSubPartCount()) + " " + Part.DecodedLines().DataString() + "\n";
}

// The receiver's walk: each top-level part (the root when it has none) copied, and every node
// of the copy decomposed and decoded by the callback.
std::string ReadAsReceiver(TMimePart& Root) {
  std::string out;
  auto walk = [&out](const TMimePart& Body) {
    TMimePart copy;
    copy.SetOnWalkPart([&out](TMimePart& Part) {
      Part.DecomposeParts();
      Part.DecodePart();
      Describe(Part, out);
    });
    copy.Clear();
    copy.Assign(Body);
    copy.WalkPart();
  };
  Root.DecomposeParts();
  if (Root.GetSubPartCount() == 0) {
    walk(Root);
  } else {
    for (int i = 0; i < Root.GetSubPartCount(); ++i)
      walk(*Root.GetSubPart(i));
  }
  return out;
}

// The deepest SubLevel in the tree.
int Depth(const TMimePart& Root) {
  int depth = 0;
  std::vector<const TMimePart*> pending = {&Root};
  while (!pending.empty()) {
    const TMimePart* part = pending.back();
    pending.pop_back();
    depth = std::max(depth, part->SubLevel());
    for (int i = 0; i < part->GetSubPartCount(); ++i)
      pending.push_back(part->GetSubPart(i));
  }
  return depth;
}

// The same nodes in the same order, decoded in the tree as it stands.
std::string ReadTree(TMimePart& Root) {
  std::string out;
  std::vector<TMimePart*> pending;
  for (int i = Root.GetSubPartCount() - 1; i >= 0; --i)
    pending.push_back(Root.GetSubPart(i));
  if (pending.empty()) pending.push_back(&Root);
  while (!pending.empty()) {
    TMimePart* part = pending.back();
    pending.pop_back();
    part->DecodePart();
    Describe(*part, out);
    for (int i = part->GetSubPartCount() - 1; i >= 0; --i)
      pending.push_back(part->GetSubPart(i));
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  netloom::TMimeMess mess;
  mess.Lines().SetText(std::string_view(reinterpret_cast<const char*>(data), size));
  mess.DecodeMessage();
  const std::string tree = ReadTree(mess.MessagePart());

  netloom::TMimeMess again;
  again.Lines() = mess.Lines();
  again.DecodeMessage();
  FUZZ_CHECK(ReadTree(again.MessagePart()) == tree);
  FUZZ_CHECK(again.Header().From() == mess.Header().From());
  FUZZ_CHECK(again.Header().Subject() == mess.Header().Subject());

  // The depth limit counts from the part a decomposition starts at: the receiver's copy of a
  // top-level part starts one level higher than the part itself and may go one level deeper.
  const bool limited = Depth(mess.MessagePart()) >= netloom::kMimeMaxSubLevel;
  const std::string walked = ReadAsReceiver(mess.MessagePart());
  if (!limited) FUZZ_CHECK(walked == tree);

  mess.EncodeMessage();
  for (const std::string& line : mess.Lines())
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
  netloom::TMimeMess written;
  written.Lines() = mess.Lines();
  written.DecodeMessage();
  ReadTree(written.MessagePart());
  return 0;
}
