// The run-time binding of OpenSSL: loading the real libraries (and their versioned names when the
// configured ones are missing), the defaults of the wrappers when nothing or only part of a
// library is there, and two stand-in libraries that show the start-up calls, the locking
// callback of OpenSSL 1.0 and that a half-loaded pair leaves nothing open.
//
// Every test changes process-wide state (the file names, the loaded libraries, the plug-in
// class); TBindingState puts it all back.
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/socket/custom_ssl.h"
#include "net/socket/openssl/openssl_binding.h"
#include "net/socket/openssl/ssl_openssl.h"
#include "net/socket/tcp_block_socket.h"
#include "tests/support/script_server.h"

namespace {
std::vector<std::string> StubCalls;
} // namespace

// The stand-in libraries report every call here (the executable exports this symbol).
extern "C" __attribute__((visibility("default"))) void NetloomStubRecord(const char* Name) {
  StubCalls.emplace_back(Name);
}

namespace netloom {
namespace {

constexpr const char* kAbsentSSL = "libnetloom-absent-ssl.so";
constexpr const char* kAbsentCrypto = "libnetloom-absent-crypto.so";

// Saves the binding's settings, unloads before and after, and restores everything.
class TBindingState {
public:
  TBindingState()
      : FSSLName(DLLSSLName()), FUtilName(DLLUtilName()), FFallback(SSLVersionedFallback()) {
    DestroySSLInterface();
    StubCalls.clear();
  }
  ~TBindingState() {
    DestroySSLInterface();
    DLLSSLName() = FSSLName;
    DLLUtilName() = FUtilName;
    SSLVersionedFallback() = FFallback;
    SSLImplementation() = SSLNoneClass();
  }
  TBindingState(const TBindingState&) = delete;
  TBindingState& operator=(const TBindingState&) = delete;

private:
  std::string FSSLName;
  std::string FUtilName;
  bool FFallback;
};

// Whether the file is mapped into the process (without mapping it).
bool Mapped(const std::string& File) {
  void* handle = dlopen(File.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

std::string LibName(TTCPBlockSocket& Sock) {
  return Sock.SSL().LibName();
}

// The stand-ins, because Debian links the real libssl and libcrypto with NODELETE: they stay
// mapped after any dlclose, so only their handles, not their mappings, can be released.
TEST(OpenSSLBinding, OneLibraryMissing_ReturnsFalseAndLeavesNothingOpen) {
  TBindingState state;
  SSLVersionedFallback() = false;
  struct TCase {
    const char* Name;
    std::string Util;
    std::string SSL;
    std::string Present; // the one that loads
  };
  const TCase cases[] = {
      {"crypto present, TLS missing", NETLOOM_STUB_CRYPTO, kAbsentSSL, NETLOOM_STUB_CRYPTO},
      {"TLS present, crypto missing", kAbsentCrypto, NETLOOM_STUB_SSL, NETLOOM_STUB_SSL},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_FALSE(Mapped(c.Present));
    DLLUtilName() = c.Util;
    DLLSSLName() = c.SSL;
    EXPECT_FALSE(InitSSLInterface());
    EXPECT_FALSE(IsSSLloaded());
    EXPECT_FALSE(Mapped(c.Present));
    EXPECT_EQ(SSLLibFile(), "");
    EXPECT_EQ(SSLUtilFile(), "");
  }
  EXPECT_TRUE(StubCalls.empty());
}

TEST(OpenSSLBinding, BothPresent_LoadOnce_WrappersReachCurrentNames) {
  TBindingState state;
  ASSERT_TRUE(InitSSLInterface());
  EXPECT_TRUE(IsSSLloaded());
  EXPECT_TRUE(InitSSLInterface()); // no second load
  EXPECT_NE(SSLLibFile().find("libssl.so"), std::string::npos) << SSLLibFile();
  EXPECT_NE(SSLUtilFile().find("libcrypto.so"), std::string::npos) << SSLUtilFile();
  EXPECT_TRUE(SSLEntryPointFound("SSL_CTX_new"));
  EXPECT_TRUE(SSLEntryPointFound("X509_NAME_oneline"));

  // Classic names OpenSSL 1.1+ turned into macros still work through their current ones.
  EXPECT_EQ(SSLeayVersion(OpenSSLVersionText).rfind("OpenSSL ", 0), 0u);
  EXPECT_NE(SslMethodV23(), nullptr);
  if (!SSLEntryPointFound("SSLv23_method")) {
    EXPECT_EQ(SslMethodV23(), SslMethodTLS());
  }
  EXPECT_EQ(SslLibraryInit(), 1);

  // A certificate round trip through the crypto library's wrappers.
  PX509 cert = X509New();
  ASSERT_NE(cert, nullptr);
  PX509_NAME name = X509GetSubjectName(cert);
  EXPECT_EQ(X509NameAddEntryByTxt(name, "CN", MbstringAsc, "binding.test", -1, 0), 1);
  EXPECT_EQ(X509NameOneline(name, 256), "/CN=binding.test");
  EXPECT_NE(X509NameHash(name), 0u);
  X509Free(cert);

  // After unloading, the next wrapper call loads again.
  EXPECT_TRUE(DestroySSLInterface());
  EXPECT_FALSE(IsSSLloaded());
  EXPECT_EQ(SSLLibFile(), "");
  EXPECT_FALSE(SSLEntryPointFound("SSL_CTX_new"));
  EXPECT_EQ(ErrGetError(), 0u);
  EXPECT_TRUE(IsSSLloaded());
}

TEST(OpenSSLBinding, ConfiguredNamesMissing_VersionedNamesStandIn) {
  TBindingState state;
  DLLSSLName() = kAbsentSSL;
  DLLUtilName() = kAbsentCrypto;
  SSLVersionedFallback() = true;
  ASSERT_TRUE(InitSSLInterface());
  EXPECT_TRUE(SSLEntryPointFound("SSL_CTX_new"));
  // (The loader names a file by the path it was first opened with in this process, so the
  // reported path may be the unversioned one from an earlier test.)
  EXPECT_NE(SSLLibFile().find("libssl.so"), std::string::npos) << SSLLibFile();
  EXPECT_NE(SSLUtilFile().find("libcrypto.so"), std::string::npos) << SSLUtilFile();
}

TEST(OpenSSLBinding, Absent_PlainConnectionsWork_TLSIsNotCompiled) {
  TBindingState state;
  DLLSSLName() = kAbsentSSL;
  DLLUtilName() = kAbsentCrypto;
  SSLVersionedFallback() = false;
  TSSLOpenSSLUnit unit;
  EXPECT_FALSE(unit.Loaded());
  EXPECT_FALSE(IsSSLloaded());

  netloom_test::TScriptServer server([](netloom_test::TScriptConnection& c) {
    c.Send("+OK plain\r\n");
    std::string line;
    c.ReadLine(line);
  });
  TTCPBlockSocket sock;
  EXPECT_EQ(LibName(sock), "ssl_none");
  sock.Connect("127.0.0.1", server.PortText());
  ASSERT_EQ(sock.LastError(), 0) << sock.LastErrorDesc();
  EXPECT_EQ(sock.RecvString(3000), "+OK plain");
  sock.SendString("QUIT\r\n");
  EXPECT_EQ(sock.LastError(), 0);
  EXPECT_TRUE(server.WaitIdle());
  EXPECT_EQ(server.Lines(), (std::vector<std::string>{"QUIT"}));
  sock.SSLDoConnect();
  EXPECT_EQ(sock.LastError(), -2);
  EXPECT_EQ(sock.LastErrorDesc(), "SSL/TLS support is not compiled!");

  // Every wrapper tries to load, fails, and gives its fixed default.
  EXPECT_EQ(SslGetError(nullptr, -1), 1);
  EXPECT_EQ(SslLibraryInit(), 1);
  EXPECT_EQ(ErrGetError(), 1u);
  EXPECT_EQ(SslConnect(nullptr), -1);
  EXPECT_EQ(SslRead(nullptr, nullptr, 0), -1);
  EXPECT_EQ(SslWrite(nullptr, nullptr, 0), -1);
  EXPECT_EQ(DesSetKeyChecked(nullptr, nullptr), -1);
  EXPECT_EQ(BioRead(nullptr, nullptr, 0), -2);
  EXPECT_EQ(BioWrite(nullptr, nullptr, 0), -2);
  EXPECT_EQ(SslGetVerifyResult(nullptr), 50);
  EXPECT_EQ(SslCtrl(nullptr, SslCtrlSetTlsextHostname, 0, nullptr), 50);
  EXPECT_EQ(SslGetVersion(nullptr), "");
  EXPECT_EQ(SSLeayVersion(0), "");
  EXPECT_EQ(X509NameOneline(nullptr, 100), "");
  EXPECT_EQ(SslCtxNew(SslMethodTLS()), nullptr);
  EXPECT_EQ(SslPending(nullptr), 0);
  SslFree(nullptr); // nothing to call, nothing happens
  EXPECT_FALSE(IsSSLloaded());
}

TEST(OpenSSLBinding, StandIns_StartUpCallsLocksAndDefaultsOfAbsentNames) {
  TBindingState state;
  DLLSSLName() = NETLOOM_STUB_SSL;
  DLLUtilName() = NETLOOM_STUB_CRYPTO;
  SSLVersionedFallback() = false;
  {
    TSSLOpenSSLUnit unit; // a library that lacks most names still counts as loaded
    ASSERT_TRUE(unit.Loaded());
    EXPECT_EQ(StubCalls,
              (std::vector<std::string>{"SSL_library_init", "SSL_load_error_strings",
                                        "OPENSSL_add_all_algorithms_noconf", "RAND_screen",
                                        "CRYPTO_num_locks", "CRYPTO_set_locking_callback(set)"}));
    EXPECT_TRUE(SSLEntryPointFound("SSL_pending"));
    EXPECT_FALSE(SSLEntryPointFound("SSL_CTX_new"));
    EXPECT_EQ(SslPending(nullptr), 7); // the stand-in's own answer
    EXPECT_EQ(SslGetVerifyResult(nullptr), 50);
    EXPECT_EQ(SslCtrl(nullptr, SslCtrlSetTlsextHostname, 0, nullptr), 50);
    EXPECT_EQ(SslGetError(nullptr, 0), 1);
    EXPECT_EQ(SslConnect(nullptr), -1);

    TTCPBlockSocket sock;
    EXPECT_EQ(LibName(sock), "ssl_openssl");
    EXPECT_EQ(sock.SSL().LibVersion(), ""); // no SSLeay_version, no OpenSSL_version
    // A handshake over a library without its functions fails cleanly.
    netloom_test::TScriptServer server([](netloom_test::TScriptConnection& c) { c.Silent(2000); });
    sock.Connect("127.0.0.1", server.PortText());
    ASSERT_EQ(sock.LastError(), 0);
    sock.SSLDoConnect();
    EXPECT_EQ(sock.LastError(), -2);
    EXPECT_FALSE(sock.SSL().SSLEnabled());
    sock.CloseSocket();

    // The locking callback takes and releases the numbered lock.
    void* crypto = dlopen(NETLOOM_STUB_CRYPTO, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(crypto, nullptr);
    using TGetFn = TSslLockingCb (*)();
    auto get = reinterpret_cast<TGetFn>(dlsym(crypto, "NetloomStubLockingCallback"));
    ASSERT_NE(get, nullptr);
    TSslLockingCb callback = get();
    ASSERT_NE(callback, nullptr);
    callback(CryptoLock, 2, __FILE__, __LINE__);
    std::atomic<bool> taken{false};
    std::thread other([&] {
      callback(CryptoLock, 2, __FILE__, __LINE__);
      taken = true;
      callback(0, 2, __FILE__, __LINE__);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken); // lock 2 is held here
    callback(0, 2, __FILE__, __LINE__);
    other.join();
    EXPECT_TRUE(taken);
    callback(CryptoLock, 99, __FILE__, __LINE__); // no such lock: ignored
    callback(0, 99, __FILE__, __LINE__);
    dlclose(crypto);
    StubCalls.clear();
  }
  // The unit's end: the callback removed, the classic clean-up, both files unloaded.
  EXPECT_EQ(StubCalls,
            (std::vector<std::string>{"CRYPTO_set_locking_callback(none)", "EVP_cleanup",
                                      "CRYPTO_cleanup_all_ex_data", "ERR_remove_state"}));
  EXPECT_FALSE(IsSSLloaded());
  EXPECT_FALSE(Mapped(NETLOOM_STUB_SSL));
  EXPECT_FALSE(Mapped(NETLOOM_STUB_CRYPTO));
  TTCPBlockSocket after;
  EXPECT_EQ(LibName(after), "ssl_none");
}

TEST(OpenSSLBinding, DestroyWithoutLoad_ReleasesNothing) {
  TBindingState state;
  DLLSSLName() = NETLOOM_STUB_SSL;
  DLLUtilName() = NETLOOM_STUB_CRYPTO;
  EXPECT_TRUE(DestroySSLInterface());
  EXPECT_TRUE(DestroySSLInterface());
  EXPECT_TRUE(StubCalls.empty());
  EXPECT_FALSE(IsSSLloaded());
}

} // namespace
} // namespace netloom
