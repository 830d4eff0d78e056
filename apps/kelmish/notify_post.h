// The notification poster's request, apart from the window, so that it runs without a display:
// one message as multipart/form-data (RFC 7578) with a bearer token (RFC 6750 section 2.1), and
// the reply body added to a line list.
#pragma once

#include <string>
#include <string_view>

#include "net/base/stream.h"
#include "ui/lines.h"

namespace kelmish {

// The service's notification endpoint.
constexpr std::string_view NotifyURL = "https://notify-api.line.me/api/notify";

// All bytes of the stream, from its first to its size, whatever its position.
std::string MemoryStreamToString(const netloom::TMemoryStream& aMemoryStream);

// The body: one part named "message" holding Message as it is, then the closing delimiter with
// one line break. Boundary receives the boundary chosen; a message that holds every boundary
// drawn throws posters::EBoundaryError.
std::string BuildNotifyBody(std::string_view Message, std::string& Boundary);

// POSTs Message to URL with "Authorization: Bearer " and the token trimmed (sent also when
// empty). On success (a reply whatever its status) the reply body is added at the end of Status,
// as one line or more, and the result is true; on a failure Status is left as it was.
bool PostNotify(std::string_view Token, std::string_view Message, ui::TLines& Status,
                std::string_view URL = NotifyURL);

} // namespace kelmish
