// Byte streams: the abstract TStream, the growable in-memory TMemoryStream and TFileStream over
// a POSIX file descriptor.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace netloom {

// A file could not be opened, read or written. The message names the file and the system's
// reason, for example "cannot open temp/log.txt: Permission denied".
class EFileError : public std::runtime_error {
public:
  EFileError(const std::string& path, const std::string& action, int error_number);
  const std::string& Path() const { return FPath; }
  int ErrorNumber() const { return FErrorNumber; }

private:
  std::string FPath;
  int FErrorNumber;
};

enum TSeekOrigin : int { soBeginning, soCurrent, soEnd };

class TStream {
public:
  virtual ~TStream() = default;

  // Reads up to `count` bytes at the position; returns how many were read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes `count` bytes at the position; returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position and returns the new one.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }

  // Copies `count` bytes from the source's position; a count of 0 copies the whole source from
  // its start. Returns the number of bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);

protected:
  TStream() = default;
  TStream(const TStream&) = default;
  TStream& operator=(const TStream&) = default;
};

class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : FData(std::move(bytes)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t size) override;

  // The whole content, independent of the position.
  const std::string& DataString() const { return FData; }
  const char* Memory() const { return FData.data(); }
  // Replaces the content without copying it; the position goes to 0.
  void SetDataString(std::string bytes) {
    FData = std::move(bytes);
    FPosition = 0;
  }
  // Hands the content over without copying it and leaves the stream empty.
  std::string TakeDataString() {
    FPosition = 0;
    return std::exchange(FData, std::string());
  }
  void Clear();

  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& target) const;
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path) const;

private:
  std::string FData;
  int64_t FPosition = 0;
};

enum TFileMode : int { fmCreate, fmOpenRead, fmOpenWrite, fmOpenReadWrite };

// A file opened for the lifetime of the object. fmCreate creates or truncates the file.
// Failures throw EFileError.
class TFileStream : public TStream {
public:
  TFileStream(const std::string& path, TFileMode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  const std::string& FileName() const { return FFileName; }

private:
  std::string FFileName;
  int FHandle = -1;
};

} // namespace netloom
