#include "apps/posters/multipart_pieces.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/base/stream.h"

namespace posters {

namespace {

TBoundarySource& BoundarySource() {
  static TBoundarySource Source;
  return Source;
}

// 32 bits from the kernel's random source (getrandom(2)); 4 bytes never come back short once
// the pool is ready, and the call waits for that only at boot.
uint32_t SystemRandom() {
  uint32_t Value = 0;
  for (;;) {
    const ssize_t Count = ::getrandom(&Value, sizeof Value, 0);
    if (Count == static_cast<ssize_t>(sizeof Value)) return Value;
    if (Count < 0 && errno != EINTR)
      throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
  }
}

} // namespace

void SetBoundarySource(TBoundarySource Source) {
  BoundarySource() = std::move(Source);
}

std::string DrawBoundary() {
  const uint32_t Random = BoundarySource() ? BoundarySource()() : SystemRandom();
  // A number 0..2147483646, so that the first digit stays 0..7 as it always was.
  const unsigned Number = static_cast<unsigned>(Random % 2147483647u);
  char Text[32];
  std::snprintf(Text, sizeof Text, "%08X_Netloom_boundary", Number);
  return Text;
}

bool DelimiterIn(std::string_view Content, std::string_view Boundary) {
  char Delimiter[2 + 64] = {'-', '-'};
  if (Boundary.size() > sizeof Delimiter - 2) {
    const std::string Long = "--" + std::string(Boundary);
    return Content.find(Long) != std::string_view::npos;
  }
  std::memcpy(Delimiter + 2, Boundary.data(), Boundary.size());
  // memmem rather than string_view::find: the latter stops at every '-' (one byte in 256 of a
  // binary file) to compare, memmem skips along on a table of byte pairs, several times faster.
  return ::memmem(Content.data(), Content.size(), Delimiter, Boundary.size() + 2) != nullptr;
}

std::string BoundaryFor(const std::vector<std::string_view>& Contents) {
  for (int Draw = 0; Draw < BoundaryDraws; ++Draw) {
    std::string Boundary = DrawBoundary();
    if (std::none_of(Contents.begin(), Contents.end(),
                     [&](std::string_view Content) { return DelimiterIn(Content, Boundary); }))
      return Boundary;
  }
  // 31 random bits each time: content that holds every draw was not made by chance, and a
  // source that keeps repeating itself is broken. Either way, stop instead of scanning forever.
  throw EBoundaryError("no multipart boundary found that the content does not hold (" +
                       std::to_string(BoundaryDraws) + " drawn)");
}

std::string EscapeName(std::string_view Name) {
  std::string Escaped;
  Escaped.reserve(Name.size());
  for (char C : Name) {
    switch (C) {
    case '"':
      Escaped += "%22";
      break;
    case '\r':
      Escaped += "%0D";
      break;
    case '\n':
      Escaped += "%0A";
      break;
    case '\0':
      Escaped += "%00";
      break;
    default:
      Escaped += C;
    }
  }
  return Escaped;
}

std::string FileNameToUTF8(std::string_view Name) {
  if (g_utf8_validate_len(Name.data(), Name.size(), nullptr)) return std::string(Name);
  // The file system's encoding as GLib reads it (G_FILENAME_ENCODING, else UTF-8).
  gsize Written = 0;
  if (gchar* Converted = g_filename_to_utf8(Name.data(), static_cast<gssize>(Name.size()), nullptr,
                                            &Written, nullptr)) {
    std::string Text(Converted, Written);
    g_free(Converted);
    // A conversion that yields a 0 byte (from an encoding that has one in a character) is no
    // better than the raw bytes.
    if (Text.find('\0') == std::string::npos) return Text;
  }
  std::string Text;
  Text.reserve(Name.size() * 3);
  while (!Name.empty()) {
    const gchar* End = nullptr;
    g_utf8_validate_len(Name.data(), Name.size(), &End);
    const size_t Valid = static_cast<size_t>(End - Name.data());
    Text.append(Name.substr(0, Valid));
    if (Valid == Name.size()) break;
    char Escape[4];
    std::snprintf(Escape, sizeof Escape, "%%%02X", static_cast<unsigned char>(Name[Valid]));
    Text += Escape;
    Name.remove_prefix(Valid + 1);
  }
  return Text;
}

namespace {

// Closes the descriptor on every way out.
struct TFd {
  int Fd;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

} // namespace

namespace {

// Asks the kernel for 2 MiB pages where the range holds whole ones (transparent huge pages, when
// the system leaves it to the program): filling a file's worth of fresh memory then takes one
// page fault per 2 MiB instead of one per 4 KiB, and giving it back is as quick.
void AdviseHugePages(char* Begin, size_t Size) {
  constexpr uintptr_t Huge = uintptr_t{2} << 20;
  const uintptr_t First = (reinterpret_cast<uintptr_t>(Begin) + Huge - 1) & ~(Huge - 1);
  const uintptr_t Last = (reinterpret_cast<uintptr_t>(Begin) + Size) & ~(Huge - 1);
  if (Last > First) ::madvise(reinterpret_cast<void*>(First), Last - First, MADV_HUGEPAGE);
}

} // namespace

void AppendRegularFile(const std::string& Path, std::string& Into, size_t Reserve,
                       const TOnRead& OnRead) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  TFd File{::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (File.Fd < 0) throw netloom::EFileError(Path, "open", errno);
  struct stat Status {};
  if (::fstat(File.Fd, &Status) != 0) throw netloom::EFileError(Path, "open", errno);
  if (S_ISDIR(Status.st_mode)) throw netloom::EFileError(Path, "open", EISDIR);
  if (!S_ISREG(Status.st_mode)) throw netloom::EFileError(Path, "open", EINVAL);
  const size_t Start = Into.size();
  const size_t Size = static_cast<size_t>(Status.st_size);
  // One byte more than fstat saw: the read that returns 0 there shows the end.
  Into.reserve(Start + Size + std::max<size_t>(Reserve, 1));
  AdviseHugePages(Into.data() + Start, Into.capacity() - Start);
  size_t Done = Start;
  for (;;) {
    size_t Room = std::min(FileSlice, Into.capacity() - Done);
    if (Room == 0) Room = FileSlice; // the file has grown: the string grows with it
    Into.resize(Done + Room);
    const ssize_t Count = ::read(File.Fd, Into.data() + Done, Room);
    if (Count < 0 && errno == EINTR) continue;
    if (Count < 0) {
      const int Error = errno;
      Into.resize(Start);
      throw netloom::EFileError(Path, "read", Error);
    }
    if (Count == 0) break;
    if (OnRead) OnRead(Done, Done + static_cast<size_t>(Count));
    Done += static_cast<size_t>(Count);
  }
  Into.resize(Done);
}

} // namespace posters
