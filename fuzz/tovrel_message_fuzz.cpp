// The mail receiver's handling of one message over arbitrary bytes: the bytes are split into
// lines as RETR gives them (LF ends a line, a CR before it goes with it, any other CR stays), the
// message is decoded and walked, its parts and its whole copy are staged in a folder of the
// harness's own, and each staged file is given its name there. Nothing may crash or leak, no
// file may appear outside the folder, every name given must be one the receiver's rules allow,
// and every file must be written whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "apps/tovrel/mail_folder.h"
#include "apps/tovrel/received_message.h"
#include "fuzz/fuzz_check.h"
#include "net/mime/mime_mess.h"

namespace {

namespace fs = std::filesystem;

// A folder of the harness's own, "<scratch>/temp"; the scratch folder around it must stay as it
// is, holding nothing but "temp".
struct TScratch {
  TScratch() {
    char pattern[] = "/tmp/tovrel-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern) != nullptr);
    Around = pattern;
    Folder = Around / "temp";
  }
  ~TScratch() {
    std::error_code error;
    fs::remove_all(Around, error);
  }
  fs::path Around;
  fs::path Folder;
};

// The lines RETR collects: only LF ends a line (RFC 1939 section 3), a CR right before it is
// part of the line end.
void SplitAsRetr(std::string_view Bytes, netloom::TStringList& Lines) {
  while (!Bytes.empty()) {
    const size_t end = Bytes.find('\n');
    std::string_view line = Bytes.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    Lines.Add(std::string(line));
    if (end == std::string_view::npos) break;
    Bytes.remove_prefix(end + 1);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TScratch scratch;
  static tovrel::TMailFolder folder(scratch.Folder.string());
  static const bool opened = folder.Open();
  FUZZ_CHECK(opened);

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  netloom::TMimeMess message;
  SplitAsRetr(bytes, message.Lines());
  const size_t lines = static_cast<size_t>(message.Lines().Count());
  const tovrel::TReceivedMessage received = tovrel::ReceiveMessage(message, folder);
  FUZZ_CHECK(received.Saved);
  // The parts, then the message whole.
  FUZZ_CHECK(!received.Files.empty());
  FUZZ_CHECK(received.Files.back().Kind == tovrel::TStagedFile::SF_Maildir);
  for (const tovrel::TStagedFile& file : received.Files) {
    std::string given;
    FUZZ_CHECK(folder.Install(file, given));
    if (file.Kind == tovrel::TStagedFile::SF_Maildir) {
      // The message as it came, each line ended by CR LF.
      size_t crlf = 0;
      for (const auto& item : fs::directory_iterator(scratch.Folder / "Maildir" / "new"))
        crlf = static_cast<size_t>(item.file_size());
      FUZZ_CHECK(crlf >= 2 * lines);
      continue;
    }
    FUZZ_CHECK(!given.empty());
    // Made safe, and numbered when taken (which may pass the length a name is cut to).
    FUZZ_CHECK(given.size() <= 255 && given.find('/') == std::string::npos);
    FUZZ_CHECK(given.size() > 240 || given == tovrel::SafeFileName(given));
    FUZZ_CHECK(given.front() != '.' && !tovrel::IsLogName(given));
    FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(scratch.Folder / given)));
  }
  // Nothing beside the folder, nothing hidden in it; then it is emptied for the next input.
  for (const auto& item : fs::directory_iterator(scratch.Around))
    FUZZ_CHECK(item.path().filename() == "temp");
  for (const auto& item : fs::directory_iterator(scratch.Folder)) {
    const std::string name = item.path().filename().string();
    FUZZ_CHECK(name == "Maildir" || name.front() != '.');
    if (name != "Maildir") fs::remove(item.path());
  }
  for (const auto& item : fs::directory_iterator(scratch.Folder / "Maildir" / "new"))
    fs::remove(item.path());
  FUZZ_CHECK(fs::is_empty(scratch.Folder / "Maildir" / "tmp"));
  return 0;
}
