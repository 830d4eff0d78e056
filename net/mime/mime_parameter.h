// Header parameters in the forms of RFC 2231: values that name their character set
// (filename*=UTF-8''%E6%97%A5%E6%9C%AC.txt) and values continued over numbered sections
// (filename*0*=utf-8''%E3%81%82; filename*1*=%E3%81%84.pdf), read beside the plain name=value
// form that GetParameter (net/base/text_util.h) reads.
//
// Every function is stateless, works on byte strings and raises no errors.
#pragma once

#include <string>
#include <string_view>

#include "net/codec/charset.h"

namespace netloom {

// The value of the parameter Name in Value, a header value or a whole header line such as
// `Content-Disposition: attachment; filename*=...`. Value is split into parameters at ';' outside
// double quotes, as GetParameter splits it; names are compared without regard to ASCII case, and
// a parameter whose name merely begins with Name (filenamex*=) is not one of Name's.
//
// - `Name*=charset'language'text` (RFC 2231 section 4): the text is percent-decoded and converted
//   from charset into TargetCharset; the language is dropped.
// - `Name*0`, `Name*1`, ... (RFC 2231 section 3), each either plain (`Name*1=text` or quoted) or
//   extended (`Name*1*=%XX`, RFC 2231 section 4.1): the sections are joined in numeric order
//   (*10 after *9) up to the first missing number, and sections after that gap are ignored. Only
//   the extended sections are percent-decoded. Only section 0, and only when it is extended, may
//   carry charset'language'; the joined bytes are converted once from that charset, so that a
//   character split between two sections is read whole. Section numbers are "0" or a number
//   without a leading zero below 1000; a section with any other number is ignored.
// - When Name has neither form (or continuations without a section 0), the result is what
//   GetParameter gives for the plain `Name=value`: its bytes as they are, never converted. When
//   both an RFC 2231 form and the plain form are present, the RFC 2231 form wins, as mail readers
//   take it; when both `Name*=` and `Name*0` are present, `Name*=` wins. Of parameters that repeat
//   the same name or section, the first one counts.
//
// Character sets: the name is looked up with GetCPFromID. The bytes are returned as they are,
// whatever TargetCharset is, when the name is empty (RFC 2231 section 4 lets it be left blank),
// when it is US-ASCII or one of its aliases, or when the library does not know it: guessing a
// character set for unknown bytes would turn them into other characters for good, while the raw
// bytes leave that choice to the caller. (InlineDecode, by contrast, reads unknown names of
// encoded words as ISO 8859-1.) An extended value without both single quotes names no character
// set: all of it is the text. Extended values are unquoted like plain ones, as lenient readers do.
//
// Malformed percent escapes (%4, %G1, a '%' at the end) stay in the result as they are. Linear in
// the length of Value.
std::string GetParameterRfc2231(std::string_view Value, std::string_view Name,
                                TMimeChar TargetCharset);

} // namespace netloom
