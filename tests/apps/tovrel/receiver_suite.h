// The fixture of the receive run's suites against a real Dovecot: the run trusts the test CA as
// it trusts the system's store, and each test has a temporary folder of its own, Root.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/dovecot_suite.h"

namespace tovrel_test {

class TReceiverSuite : public netloom_test::TDovecotSuite {
protected:
  static void SetUpTestSuite() {
    TDovecotSuite::SetUpTestSuite();
    // The run keeps the system's trust store; the test CA is that store here.
    if (Certs()) ::setenv("SSL_CERT_FILE", Certs()->CAFile().c_str(), 1);
  }
  void SetUp() override {
    TDovecotSuite::SetUp();
    if (HasFatalFailure()) return;
    char pattern[] = "/tmp/tovrel-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    Root = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(Root); }

  std::filesystem::path Root;
};

} // namespace tovrel_test
