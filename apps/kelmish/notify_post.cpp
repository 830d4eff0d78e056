/*
 * Posts one message as a multipart form with a bearer token and adds the reply body to a line
 * list. PostNotify checks the token, fills the form through AddMessage, runs the exchange and
 * touches the list only on success. BuildNotifyBody shares AddMessage, so both make the part the
 * same way. PostNotify takes its URL as given; EndpointError is a separate check for callers to
 * make first.
 */
#include "apps/kelmish/notify_post.h"

#include <memory>

#include "net/base/text_util.h"
#include "net/http/form_data.h"
#include "net/http/http_send.h"
#include "net/http/url_target.h"

namespace kelmish {

std::string MemoryStreamToString(const netloom::TMemoryStream& aMemoryStream) {
  return aMemoryStream.DataString();
}

namespace {

// The body: one part, the message.
void AddMessage(netloom::TFormData& Form, std::string_view Message) {
  // The blank after the equals sign is linear white space between the tokens of a structured
  // field (RFC 822 section 3.1.4), which RFC 2045 section 5.1's parameters are.
  Form.AddPart("Content-Disposition: form-data; name= \"message\"\r\nContent-Type: text/plain",
               std::string(Message));
  // Chosen after the part is added, so that the message is there to be checked against it.
  Form.ChooseBoundary();
}

} // namespace

std::string BuildNotifyBody(std::string_view Message, std::string& Boundary) {
  netloom::TFormData Form;
  AddMessage(Form, Message);
  Boundary = Form.Boundary();
  return Form.ReadAll();
}

std::string EndpointError(std::string_view URL) {
  const netloom::TURLTarget Target = netloom::URLTarget(URL);
  if (Target.Scheme == "https" || (Target.Scheme == "http" && Target.Loopback)) return "";
  return "'" + std::string(URL) +
         "' is not an https URL (plain http only to this machine's loopback: localhost, "
         "127.0.0.0/8, ::1)";
}

ETokenError::ETokenError()
    : std::invalid_argument("アクセストークンに改行 (CR, LF) または NUL 文字が含まれています。"
                            "送信しませんでした。") {}

void CheckToken(std::string_view Token) {
  // The explicit length 3 keeps the 0 byte in the search set; a plain literal would end before it.
  // "ab\ncd" throws.
  if (netloom::Trim(Token).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw ETokenError();
}

bool PostNotify(std::string_view Token, std::string_view Message, ui::TLines& Status,
                std::string_view URL, std::string* Why, netloom::TTransferControl* Control) {
  CheckToken(Token);
  const std::string Trimmed = netloom::Trim(Token);
  netloom::TFormData Form;
  AddMessage(Form, Message);
  auto HTTP = std::make_unique<netloom::THTTPSend>();
  HTTP->Headers().Add("Authorization: Bearer " + Trimmed);
  // The form is lent by pointer; declared before HTTP, it is destroyed after it.
  HTTP->SetInputStream(&Form);
  HTTP->SetMimeType(Form.MimeType());
  if (Control != nullptr) Control->Attach(*HTTP);
  const bool posted = HTTP->HTTPMethod("POST", URL);
  // Detached before the result is examined, so both returns below leave Control without a pointer
  // to the dying HTTP object.
  if (Control != nullptr) Control->Detach(*HTTP);
  if (!posted) {
    if (Why != nullptr) *Why = HTTP->FailureText();
    return false;
  }
  const netloom::TMemoryStream Reply(HTTP->Document().TakeDataString());
  Status.Add(MemoryStreamToString(Reply));
  return true;
}

} // namespace kelmish
