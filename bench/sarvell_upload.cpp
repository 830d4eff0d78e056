// The form poster's POST as a whole program, the counterpart of one `curl -F` call in
// bench/sarvell_compare.sh:
//   sarvell_upload URL FILE
// builds the form poster's body for FILE as field "uploadFile" (no table rows) and sends it as the
// POST button does. Fails (exit 1) unless the exchange succeeded.
//   sarvell_upload --build-only FILE
// builds the body alone and sends nothing, so that the bench can tell the building from the
// sending.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "apps/sarvell/form_post.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "ui/lines.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sarvell_upload URL FILE | sarvell_upload --build-only FILE\n");
    return 2;
  }
  netloom::TSSLOpenSSLUnit openssl;
  try {
    sarvell::TFormInput input;
    input.FieldName = "uploadFile";
    input.FileName = argv[2];
    input.URL = argv[1];
    if (std::strcmp(argv[1], "--build-only") == 0) {
      std::string boundary;
      const std::string body = sarvell::BuildFormBody(input, boundary);
      return body.empty() ? 1 : 0;
    }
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
