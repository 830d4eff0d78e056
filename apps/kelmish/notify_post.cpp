#include "apps/kelmish/notify_post.h"

#include <memory>

#include "apps/posters/multipart_pieces.h"
#include "apps/posters/url_target.h"
#include "net/base/text_util.h"
#include "net/http/http_send.h"

namespace kelmish {

std::string MemoryStreamToString(const netloom::TMemoryStream& aMemoryStream) {
  return aMemoryStream.DataString();
}

std::string BuildNotifyBody(std::string_view Message, std::string& Boundary) {
  Boundary = posters::BoundaryFor({Message});
  std::string Body;
  Body.reserve(Message.size() + 2 * Boundary.size() + 128);
  Body += "--" + Boundary + "\r\n";
  // The blank after the equals sign is linear white space between the tokens of a structured
  // field (RFC 822 section 3.1.4), which RFC 2045 section 5.1's parameters are.
  Body += "Content-Disposition: form-data; name= \"message\"\r\n";
  Body += "Content-Type: text/plain\r\n\r\n";
  Body += Message;
  Body += "\r\n--" + Boundary + "--\r\n";
  return Body;
}

std::string EndpointError(std::string_view URL) {
  const posters::TURLTarget Target = posters::URLTarget(URL);
  if (Target.Scheme == "https" || (Target.Scheme == "http" && Target.Loopback)) return "";
  return "'" + std::string(URL) +
         "' is not an https URL (plain http only to this machine's loopback: localhost, "
         "127.0.0.0/8, ::1)";
}

ETokenError::ETokenError()
    : std::invalid_argument("アクセストークンに改行 (CR, LF) または NUL 文字が含まれています。"
                            "送信しませんでした。") {}

bool PostNotify(std::string_view Token, std::string_view Message, ui::TLines& Status,
                std::string_view URL) {
  const std::string Trimmed = netloom::Trim(Token);
  if (Trimmed.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw ETokenError();
  auto HTTP = std::make_unique<netloom::THTTPSend>();
  HTTP->Headers().Add("Authorization: Bearer " + Trimmed);
  std::string Boundary;
  HTTP->Document().SetDataString(BuildNotifyBody(Message, Boundary));
  HTTP->SetMimeType("multipart/form-data; boundary=" + Boundary);
  if (!HTTP->HTTPMethod("POST", URL)) return false;
  const netloom::TMemoryStream Reply(HTTP->Document().TakeDataString());
  Status.Add(MemoryStreamToString(Reply));
  return true;
}

} // namespace kelmish
