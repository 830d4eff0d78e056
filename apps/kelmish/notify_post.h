// The notification poster's request, apart from the window, so that it runs without a display:
// one message as multipart/form-data (RFC 7578) with a bearer token (RFC 6750 section 2.1), and
// the reply body added to a line list.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "net/base/stream.h"
#include "net/http/transfer_control.h"
#include "ui/lines.h"

namespace kelmish {

// The service's notification endpoint, the default. Its operator shut the service down on
// 2025-03-31; --endpoint names another that takes the same request.
constexpr std::string_view NotifyURL = "https://notify-api.line.me/api/notify";

// What a failed post adds to the memo before its reason.
constexpr std::string_view PostFailedPrefix = "送信できませんでした: ";

// Why URL cannot be the endpoint, or "" when it can: the token goes in every request, so only
// https will do, or plain http to this machine's loopback (a local relay or a test server).
std::string EndpointError(std::string_view URL);

// All bytes of the stream, from its first to its size, whatever its position.
std::string MemoryStreamToString(const netloom::TMemoryStream& aMemoryStream);

// The body: one part named "message" holding Message as it is, then the closing delimiter with
// one line break. Boundary receives the boundary chosen; a message that holds every boundary
// drawn throws netloom::EBoundaryError.
std::string BuildNotifyBody(std::string_view Message, std::string& Boundary);

// Thrown by PostNotify, before anything is sent, for a token that holds CR, LF or a 0 byte: it
// would end the Authorization line and add header lines of its own (RFC 9110 section 5.5
// forbids all three in a field value). The text is the window's.
struct ETokenError : std::invalid_argument {
  ETokenError();
};
// Throws ETokenError for such a token; the window asks before it starts the post.
void CheckToken(std::string_view Token);

// POSTs Message to URL with "Authorization: Bearer " and the token trimmed (sent also when
// empty); a token that still holds CR, LF or a 0 byte throws ETokenError. On success (a reply
// whatever its status) the reply body is added at the end of Status, as one line or more, and the
// result is true; on a failure Status is left as it was.
// After a failure Why, when given, receives why in words a user understands
// (netloom::THTTPSend::FailureText).
// Control, when given, lets another thread cancel the post and reports its progress (see
// net/http/transfer_control.h); a cancelled post fails with THTTPSend::kCancelledText in Why.
bool PostNotify(std::string_view Token, std::string_view Message, ui::TLines& Status,
                std::string_view URL = NotifyURL, std::string* Why = nullptr,
                netloom::TTransferControl* Control = nullptr);

} // namespace kelmish
