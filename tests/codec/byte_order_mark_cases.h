// UTF-16 and UTF-32 labelled without a byte order (the names "UTF-16" and "UTF-32"): a text is
// read by its byte order mark, which is dropped, and big-endian when it has none (RFC 2781
// section 4.3). The same table runs on the C library's iconv (charset_test) and on the
// libiconv road (iconv_binding_test), which must agree.
#pragma once

#include <string>

namespace netloom_test {

struct TByteOrderCase {
  int Unit; // 2: UTF-16, 4: UTF-32
  std::string In;
  std::string Utf8;
};

inline const TByteOrderCase ByteOrderCases[] = {
    // no mark: big-endian
    {2, std::string("\0A\0B", 4), "AB"},
    {2, "\x30\x42\x30\x44", "\xE3\x81\x82\xE3\x81\x84"},
    // a mark at the start tells the order and is dropped
    {2, std::string("\xFE\xFF\0A\0B", 6), "AB"},
    {2,
     std::string("\xFF\xFE"
                 "A\0B\0",
                 6),
     "AB"},
    {2, "\xFF\xFE\x42\x30", "\xE3\x81\x82"},
    {2, "\xFE\xFF", ""},
    {2, "", ""},
    // a unit cut off by the end of the text is dropped, in either order
    {2, std::string("\0A\0", 3), "A"},
    {2,
     std::string("\xFF\xFE"
                 "A\0B",
                 5),
     "A"},
    {4, std::string("\0\0\0A\0\0\x30\x42", 8), "A\xE3\x81\x82"},
    {4, std::string("\0\0\xFE\xFF\0\0\0A", 8), "A"},
    {4,
     std::string("\xFF\xFE\0\0"
                 "A\0\0\0",
                 8),
     "A"},
};

} // namespace netloom_test
