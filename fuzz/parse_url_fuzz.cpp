// ParseURL over arbitrary bytes. Every part it returns is cut from the input (or is a default),
// so the pieces must fit back together: the request target is "/" plus a piece of the URL that
// runs to its end or to a '#', and path and query split that target at its first '?'. Nothing
// from behind the authority's end ('/', '?' or '#') may land in the authority's parts, and the
// fragment lands nowhere.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/base/text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  std::string scheme, user, password, host, port, path, query;
  const std::string target =
      netloom::ParseURL(url, scheme, user, password, host, port, path, query);

  FUZZ_CHECK(!target.empty() && target[0] == '/');
  const std::string tail = target.substr(1);
  FUZZ_CHECK(url.ends_with(tail) || url.find(tail + '#') != std::string_view::npos);
  FUZZ_CHECK(target.find('#') == std::string::npos);
  FUZZ_CHECK(!path.empty() && path[0] == '/');
  if (target.find('?') == std::string::npos) {
    FUZZ_CHECK(path == target && query.empty());
  } else {
    FUZZ_CHECK(target == path + "?" + query);
  }
  FUZZ_CHECK(!host.empty());
  for (const std::string* part : {&user, &password, &host, &port})
    FUZZ_CHECK(part->find_first_of("/?#") == std::string::npos);
  FUZZ_CHECK(host == "localhost" || url.find(host) != std::string_view::npos);
  FUZZ_CHECK(user.empty() || url.find(user) != std::string_view::npos);
  FUZZ_CHECK(password.empty() || url.find(password) != std::string_view::npos);
  FUZZ_CHECK(scheme == "http" || url.starts_with(scheme + "://"));
  // A scheme holds none of the bytes that end an authority.
  FUZZ_CHECK(!url.starts_with(scheme + "://") || scheme.find_first_of("/?#") == std::string::npos);
  FUZZ_CHECK(port == "80" || port == "443" || port == "21" ||
             url.find(port) != std::string_view::npos);
  return 0;
}
