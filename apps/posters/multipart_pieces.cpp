#include "apps/posters/multipart_pieces.h"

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

std::string ReadRegularFile(const std::string& Path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  TFd File{::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (File.Fd < 0) throw netloom::EFileError(Path, "open", errno);
  struct stat Status {};
  if (::fstat(File.Fd, &Status) != 0) throw netloom::EFileError(Path, "open", errno);
  if (S_ISDIR(Status.st_mode)) throw netloom::EFileError(Path, "open", EISDIR);
  if (!S_ISREG(Status.st_mode)) throw netloom::EFileError(Path, "open", EINVAL);
  std::string Content;
  Content.resize(static_cast<size_t>(Status.st_size));
  size_t Done = 0;
  for (;;) {
    if (Done == Content.size()) {
      // The file may have grown since fstat; its end is where read returns 0.
      char Probe;
      const ssize_t Extra = ::read(File.Fd, &Probe, 1);
      if (Extra < 0 && errno == EINTR) continue;
      if (Extra < 0) throw netloom::EFileError(Path, "read", errno);
      if (Extra == 0) break;
      Content.push_back(Probe);
      Content.resize(Content.size() + 65536);
      ++Done;
      continue;
    }
    const ssize_t Count = ::read(File.Fd, Content.data() + Done, Content.size() - Done);
    if (Count < 0 && errno == EINTR) continue;
    if (Count < 0) throw netloom::EFileError(Path, "read", errno);
    if (Count == 0) break;
    Done += static_cast<size_t>(Count);
  }
  Content.resize(Done);
  return Content;
}

} // namespace posters
