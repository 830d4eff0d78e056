/*
 * Implements the byte streams: size and copying written once on top of the virtual Read, Write and
 * Seek, a memory stream that pairs a string with a position, and a file stream whose position the
 * kernel keeps with the descriptor. Loading a memory stream runs through CopyFrom and saving it
 * through the target's Write, so a file is just another source or target. Failed opens, reads,
 * writes, seeks and resizes of a file are thrown as EFileError with the errno value.
 */
#include "net/base/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace netloom {

EFileError::EFileError(const std::string& path, const std::string& action, int error_number)
    : std::runtime_error("cannot " + action + " " + path + ": " + std::strerror(error_number)),
      FPath(path), FErrorNumber(error_number) {}

// --- TStream ------------------------------------------------------------------------------------

int64_t TStream::Size() {
  // The size is found by moving to the end, so the position is saved first and restored
  // afterwards; this default therefore needs a stream that can seek.
  int64_t position = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // Size() restores the position, so after the rewind the loop starts at the first byte; an empty
  // source leaves count at 0 and nothing is read.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  char buffer[64 * 1024];
  int64_t copied = 0;
  while (copied < count) {
    // The last piece is cut to what is still wanted: 150000 bytes go as 65536, 65536 and 18928.
    int64_t want = std::min<int64_t>(sizeof buffer, count - copied);
    int64_t got = source.Read(buffer, want);
    if (got <= 0) break;
    Write(buffer, got);
    copied += got;
  }
  return copied;
}

// --- TMemoryStream ------------------------------------------------------------------------------

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // Negative when the position was moved past the end; such a read gives 0 bytes.
  int64_t available = Size() - FPosition;
  if (count <= 0 || available <= 0) return 0;
  int64_t n = std::min(count, available);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto* bytes = static_cast<const char*>(buffer);
  auto position = static_cast<size_t>(FPosition);
  if (position == FData.size()) {
    // The common case, appending: no zero-filling of room that is overwritten at once.
    FData.append(bytes, static_cast<size_t>(count));
  } else {
    auto end = position + static_cast<size_t>(count);
    // Growing fills a gap with zero bytes: 2 bytes written at position 5 of a 3-byte stream make
    // it 7 long, with bytes 3 and 4 zero.
    if (end > FData.size()) FData.resize(end);
    std::memcpy(FData.data() + position, bytes, static_cast<size_t>(count));
  }
  FPosition += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : Size();
  // A position past the end is allowed (a later write fills the gap with zero bytes); one before
  // the start is not.
  FPosition = std::max<int64_t>(0, base + offset);
  return FPosition;
}

void TMemoryStream::SetSize(int64_t size) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(0, size)));
  if (FPosition > Size()) FPosition = Size();
}

void TMemoryStream::Clear() {
  // Emptying a memory stream frees its memory too: a stream that once held a large content
  // would otherwise keep that much for the rest of its life.
  std::string().swap(FData);
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  // The source must be another stream, because the content is dropped before anything is read.
  Clear();
  CopyFrom(source, 0);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& target) const {
  target.Write(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMemoryStream::LoadFromFile(const std::string& path) {
  TFileStream file(path, fmOpenRead);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& path) const {
  // fmCreate empties an existing file before the content is written.
  TFileStream file(path, fmCreate);
  SaveToStream(file);
}

// --- TFileStream --------------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& path, TFileMode mode) : FFileName(path) {
  // Keeps the descriptor from passing to programs started through exec.
  int flags = O_CLOEXEC;
  switch (mode) {
  case fmCreate:
    flags |= O_RDWR | O_CREAT | O_TRUNC;
    break;
  case fmOpenRead:
    flags |= O_RDONLY;
    break;
  case fmOpenWrite:
    flags |= O_WRONLY;
    break;
  case fmOpenReadWrite:
    flags |= O_RDWR;
    break;
  }
  FHandle = ::open(path.c_str(), flags, 0666);
  if (FHandle < 0) throw EFileError(path, mode == fmCreate ? "create" : "open", errno);
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  // A read may return fewer bytes than asked, so it is repeated until the count is reached or the
  // file ends; an interrupted call is simply retried.
  while (done < count) {
    ssize_t n = ::read(FHandle, out + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EFileError(FFileName, "read", errno);
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  const auto* in = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::write(FHandle, in + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EFileError(FFileName, "write", errno);
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t position = ::lseek(FHandle, offset, whence);
  // A target before the start fails here, whereas the memory stream clamps it to 0.
  if (position < 0) throw EFileError(FFileName, "seek in", errno);
  return position;
}

void TFileStream::SetSize(int64_t size) {
  // The file position stays where it was, even beyond a smaller size.
  if (::ftruncate(FHandle, size) != 0) throw EFileError(FFileName, "resize", errno);
}

} // namespace netloom
