// Encoded words in header values (RFC 2047): "=?" charset "?" encoding "?" text "?=", with the
// "B" (Base64) and "Q" (quoted-printable) encodings.
//
// Decoding is lenient the way mail in the wild needs: the encoded text may hold blanks, words
// longer than 75 characters are read, a language suffix after '*' (RFC 2231 section 5) is
// ignored, and a charset name the library does not know is read as ISO 8859-1. Malformed words
// stay in the result as they were. Encoding writes "Q" words only.
//
// Every function is stateless, works on byte strings and raises no errors.
#pragma once

#include <string>
#include <string_view>

#include "net/codec/charset.h"

namespace netloom {

// Decodes every encoded word of Value into the character set CP. White space between two encoded
// words (and before the first one) disappears; any other text is kept with its blanks. Adjacent
// words (only white space between them) with the same charset and the same letter are decoded
// into one byte string before it is converted, so that a character whose bytes the sender split
// between two words is read whole; words that each hold whole characters (and, in ISO-2022-JP,
// end back in ASCII as RFC 1468 asks) come out as they would alone. When the first "=?" has no end
// the whole value comes back unchanged; when a later one has none, the rest of the value from it on
// is kept undecoded.
std::string InlineDecode(std::string_view Value, TMimeChar CP);

// Converts Value from CP to MimeP and writes it as "Q" encoded words of MimeP's name, separated by
// single blanks. A word is closed at the first blank after its 32nd character, so a long run
// without blanks stays one long word.
std::string InlineEncode(std::string_view Value, TMimeChar CP, TMimeChar MimeP);

// True when Value holds a control byte, a byte above 126, a double quote or one of
// ( ) , / : ; < = > ? @ [ \ ] -- anything a header value cannot carry as it is. The underscore
// alone does not count.
bool NeedInline(std::string_view Value);

// Value encoded in the first of IdealCharsets that carries it when it needs encoding; otherwise
// Value unchanged. FromCP is the character set Value is written in.
std::string InlineCodeEx(std::string_view Value, TMimeChar FromCP);
// InlineCodeEx from the system character set.
std::string InlineCode(std::string_view Value);

// An address field rebuilt with its display name encoded: the bare address when there is no
// display name, else DQ name DQ " <" address ">".
std::string InlineEmailEx(std::string_view Value, TMimeChar FromCP);
// InlineEmailEx from the system character set.
std::string InlineEmail(std::string_view Value);

} // namespace netloom
