// Runs its scope on the built-in tables and converters (true) or on the conversion library
// (false), and restores the process-wide switch afterwards.
#pragma once

#include "net/codec/charset.h"

namespace netloom_test {

class TIconvSwitch {
public:
  explicit TIconvSwitch(bool disable) : FSaved(netloom::DisableIconv) {
    netloom::DisableIconv = disable;
  }
  ~TIconvSwitch() { netloom::DisableIconv = FSaved; }
  TIconvSwitch(const TIconvSwitch&) = delete;
  TIconvSwitch& operator=(const TIconvSwitch&) = delete;

private:
  bool FSaved;
};

} // namespace netloom_test
