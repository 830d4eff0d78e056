// The form poster's POST as a whole program, the counterpart of one `curl -F` call in
// bench/sarvell_compare.sh:
//   sarvell_upload URL FILE
// posts FILE as field "uploadFile" (no table rows) as the POST button does, the file read while
// it is sent. Fails (exit 1) unless the exchange succeeded.
#include <cstdio>
#include <exception>
#include <string>

#include "apps/sarvell/form_post.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "ui/lines.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sarvell_upload URL FILE\n");
    return 2;
  }
  netloom::TSSLOpenSSLUnit openssl;
  try {
    sarvell::TFormInput input;
    input.FieldName = "uploadFile";
    input.FileName = argv[2];
    input.URL = argv[1];
    ui::TStringLines reply;
    if (!sarvell::PostForm(input, reply)) {
      std::fprintf(stderr, "sarvell_upload: the exchange failed\n");
      return 1;
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "sarvell_upload: %s\n", E.what());
    return 1;
  }
  return 0;
}
