// Stand-ins for libssl and libcrypto in the binding's test: shared libraries that export a few of
// the classic names, so that the test can watch what the binding calls at start-up and unload,
// which names it finds, and what a library without the others looks like. Each call is reported
// to the test executable through NetloomStubRecord, which it exports.
//
// Built twice: with NETLOOM_STUB_SSL (the TLS library) and NETLOOM_STUB_CRYPTO (the crypto
// library with OpenSSL 1.0's locking entry points).
#include <dlfcn.h>

namespace {

using TRecordFn = void (*)(const char*);

void Record(const char* Name) {
  static TRecordFn record = reinterpret_cast<TRecordFn>(dlsym(RTLD_DEFAULT, "NetloomStubRecord"));
  if (record) record(Name);
}

} // namespace

extern "C" {

#ifdef NETLOOM_STUB_SSL
int SSL_library_init() {
  Record("SSL_library_init");
  return 1;
}
void SSL_load_error_strings() {
  Record("SSL_load_error_strings");
}
int SSL_pending(const void*) {
  return 7;
}
#endif

#ifdef NETLOOM_STUB_CRYPTO
using TLockingCb = void (*)(int, int, const char*, int);
static TLockingCb StubLockingCallback = nullptr;

void OPENSSL_add_all_algorithms_noconf() {
  Record("OPENSSL_add_all_algorithms_noconf");
}
void RAND_screen() {
  Record("RAND_screen");
}
int CRYPTO_num_locks() {
  Record("CRYPTO_num_locks");
  return 3;
}
void CRYPTO_set_locking_callback(TLockingCb Callback) {
  Record(Callback ? "CRYPTO_set_locking_callback(set)" : "CRYPTO_set_locking_callback(none)");
  StubLockingCallback = Callback;
}
void EVP_cleanup() {
  Record("EVP_cleanup");
}
void CRYPTO_cleanup_all_ex_data() {
  Record("CRYPTO_cleanup_all_ex_data");
}
void ERR_remove_state(unsigned long) {
  Record("ERR_remove_state");
}
// Not an OpenSSL name: lets the test drive the callback the binding installed.
TLockingCb NetloomStubLockingCallback() {
  return StubLockingCallback;
}
#endif

} // extern "C"
