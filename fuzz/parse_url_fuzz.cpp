// ParseURL over arbitrary bytes. Every part it returns is cut from the input (or is a default),
// so the pieces must fit back together: the request target is "/" plus a tail of the URL, and
// path and query split that target at its first '?'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/base/text_util.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  std::string scheme, user, password, host, port, path, query;
  const std::string target =
      netloom::ParseURL(url, scheme, user, password, host, port, path, query);

  Check(!target.empty() && target[0] == '/');
  Check(url.ends_with(std::string_view(target).substr(1)));
  Check(!path.empty() && path[0] == '/');
  if (target.find('?') == std::string::npos) {
    Check(path == target && query.empty());
  } else {
    Check(target == path + "?" + query);
  }
  Check(!host.empty());
  Check(host == "localhost" || url.find(host) != std::string_view::npos);
  Check(user.empty() || url.find(user) != std::string_view::npos);
  Check(password.empty() || url.find(password) != std::string_view::npos);
  Check(scheme == "http" || url.starts_with(scheme + "://"));
  Check(port == "80" || port == "443" || port == "21" || url.find(port) != std::string_view::npos);
  return 0;
}
