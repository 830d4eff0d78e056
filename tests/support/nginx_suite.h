// The fixture of the test suites that talk to a real nginx: one server for the whole suite,
// started with the OpenSSL plug-in loaded as a program loads it, and clients that trust the
// test CA only.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/http/http_send.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "tests/support/nginx_peer.h"

namespace netloom_test {

class TNginxSuite : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // As a program does at its start: every socket made from now on gets the OpenSSL plug-in.
    static netloom::TSSLOpenSSLUnit openssl;
    if (!openssl.Loaded()) StartError() = "the OpenSSL libraries did not load";
    Certs() = std::make_unique<TTestCerts>();
    Server() = std::make_unique<TNginxPeer>(*Certs());
    if (StartError().empty() && !Server()->Start()) StartError() = Server()->Error();
  }
  static void TearDownTestSuite() {
    Server().reset();
    Certs().reset();
  }
  void SetUp() override { ASSERT_TRUE(StartError().empty()) << StartError(); }

  // A client that trusts the test CA only (the server's name is checked against "localhost").
  static std::unique_ptr<netloom::THTTPSend> Client(const std::string& Protocol) {
    auto client = std::make_unique<netloom::THTTPSend>();
    client->SetTimeout(20000);
    client->SetProtocol(Protocol);
    client->Sock().SSL().SetCertCAFile(Certs()->CAFile());
    client->Sock().SSL().SetVerifyCert(true);
    return client;
  }

  static std::unique_ptr<TTestCerts>& Certs() {
    static std::unique_ptr<TTestCerts> certs;
    return certs;
  }
  static std::unique_ptr<TNginxPeer>& Server() {
    static std::unique_ptr<TNginxPeer> server;
    return server;
  }
  static std::string& StartError() {
    static std::string error;
    return error;
  }
};

} // namespace netloom_test
