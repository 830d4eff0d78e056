// One HTTP request with THTTPSend as a whole program, the counterpart of one curl call in
// bench/http_compare.sh:
//   http_fetch get URL OUT_FILE [CA_FILE]     reply body into a TFileStream set as OutputStream
//   http_fetch post URL IN_FILE [CA_FILE]     request body read from a file stream (InputStream)
// Fails (exit 1) unless the call succeeded with status 200. With HTTP_FETCH_MAXRSS set it prints
// "maxrss_kib N" (the peak resident set of the process) on standard error at the end.
// HTTP_FETCH_SOCKBUF=BYTES sets the socket's kernel buffers to BYTES each way instead of the
// client's own 64 KiB.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <sys/resource.h>

#include "net/base/stream.h"
#include "net/http/http_send.h"
#include "net/socket/openssl/ssl_openssl.h"

namespace {

// The request body file, read through a TFileStream. The client empties its input document once
// the body went out; here that leaves the file as it is, so that every run sends it whole.
class TKeptFile : public netloom::TStream {
public:
  explicit TKeptFile(const std::string& Path) : FFile(Path, netloom::fmOpenRead) {}
  int64_t Read(void* Buffer, int64_t Count) override { return FFile.Read(Buffer, Count); }
  int64_t Write(const void* Buffer, int64_t Count) override { return FFile.Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, netloom::TSeekOrigin Origin) override {
    return FFile.Seek(Offset, Origin);
  }
  void SetSize(int64_t) override {}

private:
  netloom::TFileStream FFile;
};

int Usage() {
  std::fprintf(stderr, "usage: http_fetch get|post URL FILE [CA_FILE]\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) return Usage();
  const std::string method = argv[1];
  if (method != "get" && method != "post") return Usage();
  static netloom::TSSLOpenSSLUnit openssl;
  if (!openssl.Loaded()) {
    std::fprintf(stderr, "http_fetch: the OpenSSL libraries did not load\n");
    return 1;
  }
  try {
    netloom::THTTPSend http;
    http.SetProtocol("1.1");
    if (const char* sockbuf = std::getenv("HTTP_FETCH_SOCKBUF"); sockbuf != nullptr) {
      http.Sock().SetSizeRecvBuffer(std::atoi(sockbuf));
      http.Sock().SetSizeSendBuffer(std::atoi(sockbuf));
    }
    if (argc == 5) {
      http.Sock().SSL().SetCertCAFile(argv[4]);
      http.Sock().SSL().SetVerifyCert(true);
    }
    const bool get = method == "get";
    std::unique_ptr<netloom::TFileStream> out;
    std::unique_ptr<TKeptFile> in;
    if (get) {
      out = std::make_unique<netloom::TFileStream>(argv[3], netloom::fmCreate);
      http.SetOutputStream(out.get());
    } else {
      in = std::make_unique<TKeptFile>(argv[3]);
      http.SetInputStream(in.get());
      http.Headers().Add("Content-Type: application/octet-stream");
    }
    const bool ok = http.HTTPMethod(get ? "GET" : "POST", argv[2]);
    if (!ok || http.ResultCode() != 200) {
      std::fprintf(stderr, "http_fetch: %s %s: result %d, socket error %d %s\n", argv[1], argv[2],
                   http.ResultCode(), http.Sock().LastError(), http.Sock().LastErrorDesc().c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http_fetch: %s\n", e.what());
    return 1;
  }
  if (std::getenv("HTTP_FETCH_MAXRSS") != nullptr) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "maxrss_kib %ld\n", usage.ru_maxrss);
  }
  return 0;
}
