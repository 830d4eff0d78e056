#!/bin/sh
# Encodes the UTF-8 sample texts under tests/data/charset with the C library's iconv(1), the
# reference for the conversion library path of tests/codec/charset_test.cpp. Each result is
# decoded again and must give back its sample, so only texts that round-trip are committed.
#
# Run from anywhere: tests/tools/gen_charset_samples.sh
set -eu
cd "$(dirname "$0")/../data/charset"

encode() { # sample, iconv name, file suffix
  /usr/bin/iconv -f UTF-8 -t "$2" "$1.utf8" >"$1.$3"
  /usr/bin/iconv -f "$2" -t UTF-8 "$1.$3" | cmp -s - "$1.utf8" ||
    { echo "$1 does not round-trip through $2" >&2; exit 1; }
}

encode ja ISO-2022-JP iso-2022-jp
encode ja SHIFT_JIS shift_jis
encode ja EUC-JP euc-jp
encode zh_hans GB2312 gb2312
encode zh_hant BIG5 big5
encode ko EUC-KR euc-kr
