#include "apps/posters/multipart_pieces.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/base/stream.h"

namespace posters {

std::string DrawBoundary() {
  // The C library's RAND_MAX is 2^31 - 1, so the number is 0..2147483646.
  static_assert(RAND_MAX >= 2147483646, "std::rand must cover 31 bits");
  const unsigned Number = static_cast<unsigned>(std::rand() % 2147483647);
  char Text[32];
  std::snprintf(Text, sizeof Text, "%08X_Netloom_boundary", Number);
  return Text;
}

std::string BoundaryFor(const std::vector<std::string_view>& Contents) {
  for (;;) {
    std::string Boundary = DrawBoundary();
    const std::string Delimiter = "--" + Boundary;
    bool Clash = false;
    for (std::string_view Content : Contents) {
      if (Content.find(Delimiter) != std::string_view::npos) {
        Clash = true;
        break;
      }
    }
    if (!Clash) return Boundary;
  }
}

std::string EscapeName(std::string_view Name) {
  std::string Escaped;
  Escaped.reserve(Name.size());
  for (char C : Name) {
    switch (C) {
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

namespace {

// Closes the descriptor on every way out.
struct TFd {
  int Fd;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

} // namespace

void AppendRegularFile(const std::string& Path, std::string& Into, size_t Reserve) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  TFd File{::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (File.Fd < 0) throw netloom::EFileError(Path, "open", errno);
  struct stat Status {};
  if (::fstat(File.Fd, &Status) != 0) throw netloom::EFileError(Path, "open", errno);
  if (S_ISDIR(Status.st_mode)) throw netloom::EFileError(Path, "open", EISDIR);
  if (!S_ISREG(Status.st_mode)) throw netloom::EFileError(Path, "open", EINVAL);
  const size_t Start = Into.size();
  const size_t Size = static_cast<size_t>(Status.st_size);
  Into.reserve(Start + Size + std::max<size_t>(Reserve, 1));
  // One byte more than fstat saw: the read that returns 0 there shows the end.
  Into.resize(Start + Size + 1);
  size_t Done = Start;
  for (;;) {
    if (Done == Into.size()) Into.resize(Into.size() + 65536); // the file has grown
    const ssize_t Count = ::read(File.Fd, Into.data() + Done, Into.size() - Done);
    if (Count < 0 && errno == EINTR) continue;
    if (Count < 0) {
      const int Error = errno;
      Into.resize(Start);
      throw netloom::EFileError(Path, "read", Error);
    }
    if (Count == 0) break;
    Done += static_cast<size_t>(Count);
  }
  Into.resize(Done);
}

} // namespace posters
