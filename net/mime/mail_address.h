// The parts of an address field (From, To, Reply-To): the bare address and the display name.
//
// Both functions are lenient, stateless and work on byte strings; a missing bracket, quote or
// parenthesis leaves its side open instead of failing. They take one address, not a list.
#pragma once

#include <string>
#include <string_view>

namespace netloom {

// The address of an address field: the text between the first '<' and the next '>' (each side
// open when its bracket is missing), trimmed of white space.
std::string GetEmailAddr(std::string_view value);
// The display name of an address field: the text between the first two double quotes, else the
// text before '<', else the comment between '(' and ')', else empty; trimmed of white space.
std::string GetEmailDesc(std::string_view value);

} // namespace netloom
