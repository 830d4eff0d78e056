#include "apps/sarvell/form_post.h"

#include <memory>

#include "apps/posters/multipart_pieces.h"
#include "apps/posters/url_target.h"
#include "net/base/text_util.h"
#include "net/http/http_send.h"
#include "net/mime/mime_part.h"

namespace sarvell {

namespace {

constexpr std::string_view CRLF = "\r\n";

// A name in a quoted string, escaped so that no byte in it ends the string or the line.
std::string QuotedName(std::string_view Name) {
  return '"' + posters::EscapeName(Name) + '"';
}

// The last component of a path: the file name a server is told.
std::string_view LastPathComponent(std::string_view Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string_view::npos ? Path : Path.substr(Slash + 1);
}

} // namespace

std::string BuildFormBody(const TFormInput& Input, std::string& Boundary) {
  // The body is laid out with room for the boundary, whose length is fixed, and the file is read
  // straight into it: the file's bytes are held once. The first boundary is drawn before and
  // each content checked against it as it is placed, the file slice by slice while it is read;
  // only when one holds it are the contents checked again, as they stand in the body, against
  // further draws, a bounded number of them. Then the boundary is written into its places.
  std::string Body;
  std::vector<size_t> BoundaryAt;
  struct TSpan {
    size_t Offset, Size;
  };
  std::vector<TSpan> Contents;
  Boundary = posters::DrawBoundary();
  bool Clash = false;
  // RFC 2046 section 5.1.1: each part opens with "--" boundary CR LF, and its content is
  // followed by the CR LF that belongs to the next delimiter.
  const auto Delimiter = [&] {
    Body += "--";
    BoundaryAt.push_back(Body.size());
    Body.append(posters::BoundaryLength, '-');
  };
  const auto Content = [&](std::string_view Bytes) {
    Contents.push_back({Body.size(), Bytes.size()});
    Body += Bytes;
    Clash = Clash || posters::DelimiterIn(Bytes, Boundary);
  };

  for (const TFormRow& Row : Input.Rows) {
    const std::string Key = netloom::Trim(Row.Key);
    if (Key.empty() || Row.Value.empty()) continue;
    Delimiter();
    Body += "\r\nContent-Disposition: form-data; name=";
    Body += QuotedName(Key);
    Body += "\r\nContent-Type: text/plain\r\n\r\n";
    Content(Row.Value);
    Body += CRLF;
  }
  const std::string FieldName = netloom::Trim(Input.FieldName);
  if (!FieldName.empty() && !Input.FileName.empty()) {
    const std::string_view ShortName = LastPathComponent(Input.FileName);
    Delimiter();
    Body += "\r\nContent-Disposition: form-data; name=";
    Body += QuotedName(FieldName);
    Body += "; filename=";
    Body += QuotedName(posters::FileNameToUTF8(ShortName));
    Body += "\r\nContent-Type: ";
    Body += netloom::MimeTypeFromExt(ShortName);
    Body += "\r\n\r\n";
    const size_t FileStart = Body.size();
    // A delimiter may straddle two slices: each scan starts that much before its slice.
    const size_t Overlap = posters::BoundaryLength + 1;
    // Room for the closing delimiter too.
    posters::AppendRegularFile(
        Input.FileName, Body, posters::BoundaryLength + 16, [&](size_t From, size_t To) {
          if (Clash) return;
          From = From - FileStart > Overlap ? From - Overlap : FileStart;
          Clash = posters::DelimiterIn(std::string_view(Body).substr(From, To - From), Boundary);
        });
    Contents.push_back({FileStart, Body.size() - FileStart});
    Body += CRLF;
  }
  Delimiter();
  Body += "--\r\n\r\n";

  if (Clash) {
    std::vector<std::string_view> Views;
    Views.reserve(Contents.size());
    for (const TSpan& Span : Contents)
      Views.emplace_back(Body.data() + Span.Offset, Span.Size);
    Boundary = posters::BoundaryFor(Views);
  }
  for (const size_t At : BoundaryAt)
    Body.replace(At, Boundary.size(), Boundary);
  return Body;
}

bool CredentialsInTheClear(const TFormInput& Input) {
  if (Input.UserName.empty()) return false;
  const posters::TURLTarget Target = posters::URLTarget(Input.URL);
  return Target.Scheme == "http" && !Target.Loopback;
}

bool PostForm(const TFormInput& Input, ui::TLines& Reply, const TConfirmCleartext& Confirm) {
  if (CredentialsInTheClear(Input) && !(Confirm && Confirm(Input))) return false;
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
