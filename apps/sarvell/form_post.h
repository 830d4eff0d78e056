// The form poster's request, apart from the window, so that it runs without a display: the
// multipart/form-data body (RFC 7578) from the table's rows and the chosen file, and one POST of
// it whose reply body replaces a line list.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/http/form_data.h"
#include "net/http/transfer_control.h"
#include "ui/lines.h"

namespace sarvell {

// One row of the name/value table, as typed.
struct TFormRow {
  std::string Key;
  std::string Value;
};

// What the window holds when the POST button is clicked, every text as typed.
struct TFormInput {
  std::vector<TFormRow> Rows;
  std::string FieldName;
  std::string FileName; // full path, or empty for no file
  std::string UserName;
  std::string Password;
  std::string URL;
};

// The body: a text/plain part for each row whose trimmed key and whose value are not empty, the
// file part when the trimmed field name and the file name are not empty, and the closing
// delimiter with two line breaks, always; names escaped as browsers escape them
// (netloom::QuotedFormName), the file's name as UTF-8 (FileNameToUTF8). The boundary is chosen
// and checked against every content, a file larger than netloom::kCheckedBeforeSending as it is
// sent; the file is read while the body is sent. A path that is not a readable regular file
// throws netloom::EFileError, content that holds every boundary drawn netloom::EBoundaryError.
std::unique_ptr<netloom::TFormData> FormBody(const TFormInput& Input);
// The same body whole, as bytes; Boundary receives the boundary chosen.
std::string BuildFormBody(const TFormInput& Input, std::string& Boundary);

// A file name as UTF-8 for a form's filename parameter: valid UTF-8 as it is; other bytes taken
// as the file system's encoding and converted (GLib's rule: G_FILENAME_ENCODING, else UTF-8);
// where that fails too, each byte that is not part of valid UTF-8 written as %XX.
std::string FileNameToUTF8(std::string_view Name);

// Whether posting Input would send its Basic credentials in the clear to another machine: a user
// name is set and the URL is plain http (the scheme taken when it names none) to a host that is
// not this machine's loopback (localhost, 127.0.0.0/8, ::1). Basic credentials are only encoded,
// not encrypted (RFC 7617 section 4).
bool CredentialsInTheClear(const TFormInput& Input);

// Asked before credentials go out in the clear (CredentialsInTheClear): true sends, false
// cancels. The window asks its user.
using TConfirmCleartext = std::function<bool(const TFormInput& Input)>;

// Builds the body and POSTs it to Input.URL with the client's defaults, Basic credentials from
// the user name and password, and the extra head line "Header: content". On success (a reply
// whatever its status) Reply's text becomes the reply body and the result is true; on a
// transport failure Reply is left as it was. A file or boundary error throws before anything is
// sent; a file that changes while it is sent fails the call. A large file found to hold the
// boundary as it is sent is sent again, whole, with another (netloom::TFormData::Redraw).
// When the credentials would go in the clear, Confirm is asked first; when it says no, or there
// is none, nothing is sent (not even the file is read) and the result is false.
// After a failed exchange Why, when given, receives why in words a user understands
// (netloom::THTTPSend::FailureText); after Confirm said no it is left empty.
// Control, when given, lets another thread cancel the post and reports its progress (see
// net/http/transfer_control.h); a cancelled post fails with THTTPSend::kCancelledText in Why and
// is never sent again.
bool PostForm(const TFormInput& Input, ui::TLines& Reply,
              const TConfirmCleartext& Confirm = nullptr, std::string* Why = nullptr,
              netloom::TTransferControl* Control = nullptr);

} // namespace sarvell
