// What the receive run's tests share: mail to deliver, and a reading of what a run left in its
// folder (the parts and logs, the Maildir, the receiver's own hidden files).
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/mount.h>
#include <utility>
#include <vector>

#include "net/codec/transfer_codec.h"

namespace tovrel_test {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files a user sees in the folder, name -> content: the saved parts and the logs (not the
// Maildir, not the receiver's hidden files).
inline std::map<std::string, std::string> FilesIn(const fs::path& Folder) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::directory_iterator(Folder)) {
    const std::string name = item.path().filename().string();
    if (item.is_regular_file() && !name.starts_with(".")) files[name] = ReadFile(item.path());
  }
  return files;
}

// The names of the receiver's hidden files in the folder.
inline std::vector<std::string> HiddenIn(const fs::path& Folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(Folder))
    if (item.path().filename().string().starts_with("."))
      names.push_back(item.path().filename().string());
  return names;
}

// The contents of the messages delivered into the folder's Maildir (new/), and the names left in
// its tmp/.
inline std::vector<std::string> MaildirMessages(const fs::path& Folder) {
  std::vector<std::string> messages;
  const fs::path box = Folder / "Maildir" / "new";
  if (!fs::exists(box)) return messages;
  for (const auto& item : fs::directory_iterator(box))
    messages.push_back(ReadFile(item.path()));
  return messages;
}
inline size_t MaildirScratch(const fs::path& Folder) {
  const fs::path tmp = Folder / "Maildir" / "tmp";
  if (!fs::exists(tmp)) return 0;
  return static_cast<size_t>(std::distance(fs::directory_iterator(tmp), {}));
}

// Bytes that are not text: every byte value, so that any conversion would show.
inline std::string BinaryBytes(size_t Size, unsigned Seed = 0) {
  std::string bytes(Size, '\0');
  for (size_t i = 0; i < Size; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 256 + Seed * 131) & 0xFF);
  return bytes;
}

inline std::string Base64Lines(const std::string& Bytes) {
  const std::string encoded = netloom::EncodeBase64(Bytes);
  std::string lines;
  for (size_t i = 0; i < encoded.size(); i += 76)
    lines += encoded.substr(i, 76) + "\r\n";
  return lines;
}

// A multipart/mixed message with a text part and one part per attachment, given as its
// Content-Disposition parameters (filename="report.pdf", filename*=UTF-8''...) and bytes.
inline std::string
MessageWith(const std::string& Subject, const std::string& Text,
            const std::vector<std::pair<std::string, std::string>>& Attachments) {
  std::string m =
      "From: Sender <sender@example.test>\r\nTo: alice@example.test\r\nSubject: " + Subject +
      "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" +
      Text + "\r\n";
  for (const auto& [disposition, bytes] : Attachments)
    m += "--b1\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; " +
         disposition + "\r\n\r\n" + Base64Lines(bytes);
  return m + "--b1--\r\n";
}

inline std::string PlainMessage(const std::string& Subject, const std::string& Body) {
  return "From: Sender <sender@example.test>\r\nTo: alice@example.test\r\nSubject: " + Subject +
         "\r\n\r\n" + Body;
}

// A tmpfs of a given size mounted on a folder while the object lives: a disk that fills up
// exactly where a test wants it to (root only).
class TSmallDisk {
public:
  TSmallDisk(fs::path Folder, size_t Bytes) : FFolder(std::move(Folder)) {
    fs::create_directories(FFolder);
    FMounted = ::mount("tmpfs", FFolder.c_str(), "tmpfs", 0, Options(Bytes).c_str()) == 0;
  }
  ~TSmallDisk() {
    if (FMounted) ::umount2(FFolder.c_str(), MNT_DETACH);
  }
  TSmallDisk(const TSmallDisk&) = delete;
  TSmallDisk& operator=(const TSmallDisk&) = delete;

  bool Mounted() const { return FMounted; }
  // Gives the disk a new size, keeping what is on it.
  bool Resize(size_t Bytes) {
    return ::mount("tmpfs", FFolder.c_str(), "tmpfs", MS_REMOUNT, Options(Bytes).c_str()) == 0;
  }

private:
  static std::string Options(size_t Bytes) {
    return "size=" + std::to_string(Bytes) + ",mode=0700";
  }

  fs::path FFolder;
  bool FMounted = false;
};

} // namespace tovrel_test
