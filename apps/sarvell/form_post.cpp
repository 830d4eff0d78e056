#include "apps/sarvell/form_post.h"

#include <memory>

#include "apps/posters/multipart_pieces.h"
#include "net/base/text_util.h"
#include "net/http/http_send.h"
#include "net/mime/mime_part.h"

namespace sarvell {

namespace {

constexpr std::string_view CRLF = "\r\n";

// A name in a quoted string with its quotes doubled; line breaks and 0 bytes escaped first.
std::string QuotedName(std::string_view Name) {
  return netloom::QuoteStr(posters::EscapeName(Name), '"');
}

// The last component of a path: the file name a server is told.
std::string_view LastPathComponent(std::string_view Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string_view::npos ? Path : Path.substr(Slash + 1);
}

} // namespace

std::string BuildFormBody(const TFormInput& Input, std::string& Boundary) {
  struct TTextPart {
    std::string Name;
    std::string_view Value;
  };
  std::vector<TTextPart> Parts;
  std::vector<std::string_view> Contents;
  for (const TFormRow& Row : Input.Rows) {
    std::string Key = netloom::Trim(Row.Key);
    if (Key.empty() || Row.Value.empty()) continue;
    Parts.push_back({std::move(Key), Row.Value});
    Contents.push_back(Row.Value);
  }
  const std::string FieldName = netloom::Trim(Input.FieldName);
  const bool WithFile = !FieldName.empty() && !Input.FileName.empty();
  std::string File;
  if (WithFile) {
    File = posters::ReadRegularFile(Input.FileName);
    Contents.push_back(File);
  }
  Boundary = posters::BoundaryFor(Contents);

  // RFC 2046 section 5.1.1: each part opens with "--" boundary CR LF, and its content is
  // followed by the CR LF that belongs to the next delimiter.
  const std::string Opening = "--" + Boundary + "\r\n";
  std::string Body;
  size_t Size = File.size() + 2 * Opening.size() + 256;
  for (const TTextPart& Part : Parts)
    Size += Opening.size() + Part.Name.size() + Part.Value.size() + 96;
  Body.reserve(Size);
  for (const TTextPart& Part : Parts) {
    Body += Opening;
    Body += "Content-Disposition: form-data; name=";
    Body += QuotedName(Part.Name);
    Body += CRLF;
    Body += "Content-Type: text/plain\r\n\r\n";
    Body += Part.Value;
    Body += CRLF;
  }
  if (WithFile) {
    const std::string_view ShortName = LastPathComponent(Input.FileName);
    Body += Opening;
    Body += "Content-Disposition: form-data; name=";
    Body += QuotedName(FieldName);
    Body += "; filename=";
    Body += QuotedName(ShortName);
    Body += CRLF;
    Body += "Content-Type: ";
    Body += netloom::MimeTypeFromExt(ShortName);
    Body += "\r\n\r\n";
    Body += File;
    Body += CRLF;
    // The file's bytes are in the body now; the copy goes before the request is sent.
    std::string().swap(File);
  }
  Body += "--" + Boundary + "--\r\n\r\n";
  return Body;
}

bool PostForm(const TFormInput& Input, ui::TLines& Reply) {
  auto HTTP = std::make_unique<netloom::THTTPSend>();
  HTTP->SetUserName(Input.UserName);
  HTTP->SetPassword(Input.Password);
  std::string Boundary;
  HTTP->Document().SetDataString(BuildFormBody(Input, Boundary));
  HTTP->SetMimeType("multipart/form-data; boundary=" + Boundary);
  HTTP->Headers().Add("Header: content");
  if (!HTTP->HTTPMethod("POST", Input.URL)) return false;
  Reply.SetText(HTTP->Document().DataString());
  return true;
}

} // namespace sarvell
