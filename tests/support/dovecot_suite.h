// The fixture of the test suites that talk to a real Dovecot: one server for the whole suite,
// started with the OpenSSL plug-in loaded as a program loads it.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/socket/openssl/ssl_openssl.h"
#include "tests/support/dovecot_peer.h"

namespace netloom_test {

class TDovecotSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // As a program does at its start: every socket made from now on gets the OpenSSL plug-in.
    static netloom::TSSLOpenSSLUnit openssl;
    if (!openssl.Loaded()) StartError() = "the OpenSSL libraries did not load";
    Certs() = std::make_unique<TTestCerts>();
    Server() = std::make_unique<TDovecotPeer>(*Certs());
    if (StartError().empty() && !Server()->Start()) StartError() = Server()->Error();
  }
  static void TearDownTestSuite() {
    Server().reset();
    Certs().reset();
  }
  void SetUp() override { ASSERT_TRUE(StartError().empty()) << StartError(); }

  static std::unique_ptr<TTestCerts>& Certs() {
    static std::unique_ptr<TTestCerts> certs;
    return certs;
  }
  static std::unique_ptr<TDovecotPeer>& Server() {
    static std::unique_ptr<TDovecotPeer> server;
    return server;
  }
  static std::string& StartError() {
    static std::string error;
    return error;
  }
};

} // namespace netloom_test
