#include "apps/sarvell/form_post.h"

#include <cstdio>
#include <glib.h>
#include <memory>

#include "net/base/text_util.h"
#include "net/http/http_send.h"
#include "net/http/url_target.h"
#include "net/mime/mime_part.h"

namespace sarvell {

namespace {

// The last component of a path: the file name a server is told.
std::string_view LastPathComponent(std::string_view Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string_view::npos ? Path : Path.substr(Slash + 1);
}

} // namespace

std::string FileNameToUTF8(std::string_view Name) {
  if (g_utf8_validate_len(Name.data(), Name.size(), nullptr)) return std::string(Name);
  // The file system's encoding as GLib reads it (G_FILENAME_ENCODING, else UTF-8).
  gsize Written = 0;
  if (gchar* Converted = g_filename_to_utf8(Name.data(), static_cast<gssize>(Name.size()), nullptr,
                                            &Written, nullptr)) {
    std::string Text(Converted, Written);
    g_free(Converted);
    // A conversion that yields a 0 byte (from an encoding that has one in a character) is no
    // better than the raw bytes.
    if (Text.find('\0') == std::string::npos) return Text;
  }
  std::string Text;
  Text.reserve(Name.size() * 3);
  while (!Name.empty()) {
    const gchar* End = nullptr;
    g_utf8_validate_len(Name.data(), Name.size(), &End);
    const size_t Valid = static_cast<size_t>(End - Name.data());
    Text.append(Name.substr(0, Valid));
    if (Valid == Name.size()) break;
    char Escape[4];
    std::snprintf(Escape, sizeof Escape, "%%%02X", static_cast<unsigned char>(Name[Valid]));
    Text += Escape;
    Name.remove_prefix(Valid + 1);
  }
  return Text;
}

std::unique_ptr<netloom::TFormData> FormBody(const TFormInput& Input) {
  auto Form = std::make_unique<netloom::TFormData>();
  for (const TFormRow& Row : Input.Rows) {
    const std::string Key = netloom::Trim(Row.Key);
    if (Key.empty() || Row.Value.empty()) continue;
    Form->AddPart("Content-Disposition: form-data; name=" + netloom::QuotedFormName(Key) +
                      "\r\nContent-Type: text/plain",
                  Row.Value);
  }
  const std::string FieldName = netloom::Trim(Input.FieldName);
  if (!FieldName.empty() && !Input.FileName.empty()) {
    const std::string_view ShortName = LastPathComponent(Input.FileName);
    Form->AddFilePart("Content-Disposition: form-data; name=" + netloom::QuotedFormName(FieldName) +
                          "; filename=" + netloom::QuotedFormName(FileNameToUTF8(ShortName)) +
                          "\r\nContent-Type: " + netloom::MimeTypeFromExt(ShortName),
                      Input.FileName);
  }
  Form->SetEpilogue("\r\n\r\n");
  Form->ChooseBoundary();
  return Form;
}

std::string BuildFormBody(const TFormInput& Input, std::string& Boundary) {
  const std::unique_ptr<netloom::TFormData> Form = FormBody(Input);
  Boundary = Form->Boundary();
  return Form->ReadAll();
}

bool CredentialsInTheClear(const TFormInput& Input) {
  if (Input.UserName.empty()) return false;
  const netloom::TURLTarget Target = netloom::URLTarget(Input.URL);
  return Target.Scheme == "http" && !Target.Loopback;
}

bool PostForm(const TFormInput& Input, ui::TLines& Reply, const TConfirmCleartext& Confirm,
              std::string* Why, netloom::TTransferControl* Control) {
  if (CredentialsInTheClear(Input) && !(Confirm && Confirm(Input))) return false;
  // The body is read from the file while it is sent: memory stays small whatever the file's size.
  const std::unique_ptr<netloom::TFormData> Form = FormBody(Input);
  for (;;) {
    auto HTTP = std::make_unique<netloom::THTTPSend>();
    HTTP->SetUserName(Input.UserName);
    HTTP->SetPassword(Input.Password);
    HTTP->SetInputStream(Form.get());
    HTTP->SetMimeType(Form->MimeType());
    HTTP->Headers().Add("Header: content");
    if (Control != nullptr) Control->Attach(*HTTP);
    const bool posted = HTTP->HTTPMethod("POST", Input.URL);
    if (Control != nullptr) Control->Detach(*HTTP);
    if (posted) {
      Reply.SetText(HTTP->Document().DataString());
      return true;
    }
    // A large file, checked as it was sent, held the boundary: the request was cut off before
    // that slice went. Another boundary, and the whole request again (EBoundaryError once the
    // draws are spent); not after a cancel.
    if (!Form->BoundaryHit() || HTTP->Sock().Cancelled()) {
      if (Why != nullptr) *Why = HTTP->FailureText();
      return false;
    }
    Form->Redraw();
  }
}

} // namespace sarvell
