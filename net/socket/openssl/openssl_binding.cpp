/*
 * Binds OpenSSL at run time instead of at link time: the first wrapper call opens libcrypto and
 * libssl, looks up a fixed list of names and keeps the addresses in one process-wide table. A
 * wrapper fetches its entry with Find, which loads on demand, and falls back to a fixed result
 * when the name is absent; where OpenSSL renamed a call, a second lookup tries the newer name.
 * Loading and unloading hold one mutex but wrappers read the table without it, so
 * DestroySSLInterface must run only when no other thread is using the library.
 */
#include "net/socket/openssl/openssl_binding.h"

#include <array>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <memory>
#include <mutex>

namespace netloom {
namespace {

// The classic entry-point table: 43 names from libssl, 55 from libcrypto, each looked up by its
// exact name. A name the library lacks stays absent.
#define NETLOOM_SSL_ENTRIES(X)                                                                     \
  X(SSL_get_error)                                                                                 \
  X(SSL_library_init)                                                                              \
  X(SSL_load_error_strings)                                                                        \
  X(SSL_CTX_set_cipher_list)                                                                       \
  X(SSL_CTX_new)                                                                                   \
  X(SSL_CTX_free)                                                                                  \
  X(SSL_set_fd)                                                                                    \
  X(SSLv2_method)                                                                                  \
  X(SSLv3_method)                                                                                  \
  X(TLSv1_method)                                                                                  \
  X(TLSv1_1_method)                                                                                \
  X(TLSv1_2_method)                                                                                \
  X(SSLv23_method)                                                                                 \
  X(TLS_method)                                                                                    \
  X(SSL_CTX_use_PrivateKey)                                                                        \
  X(SSL_CTX_use_PrivateKey_ASN1)                                                                   \
  X(SSL_CTX_use_RSAPrivateKey_file)                                                                \
  X(SSL_CTX_use_certificate)                                                                       \
  X(SSL_CTX_use_certificate_ASN1)                                                                  \
  X(SSL_CTX_use_certificate_file)                                                                  \
  X(SSL_CTX_use_certificate_chain_file)                                                            \
  X(SSL_CTX_check_private_key)                                                                     \
  X(SSL_CTX_set_default_passwd_cb)                                                                 \
  X(SSL_CTX_set_default_passwd_cb_userdata)                                                        \
  X(SSL_CTX_load_verify_locations)                                                                 \
  X(SSL_CTX_ctrl)                                                                                  \
  X(SSL_new)                                                                                       \
  X(SSL_free)                                                                                      \
  X(SSL_accept)                                                                                    \
  X(SSL_connect)                                                                                   \
  X(SSL_shutdown)                                                                                  \
  X(SSL_read)                                                                                      \
  X(SSL_peek)                                                                                      \
  X(SSL_write)                                                                                     \
  X(SSL_pending)                                                                                   \
  X(SSL_get_peer_certificate)                                                                      \
  X(SSL_get_version)                                                                               \
  X(SSL_CTX_set_verify)                                                                            \
  X(SSL_get_current_cipher)                                                                        \
  X(SSL_CIPHER_get_name)                                                                           \
  X(SSL_CIPHER_get_bits)                                                                           \
  X(SSL_get_verify_result)                                                                         \
  X(SSL_ctrl)

// The list a name stands in decides where it is searched: names here and in the extra crypto list
// are looked up in libcrypto, so a libssl name added here would stay absent.
#define NETLOOM_CRYPTO_ENTRIES(X)                                                                  \
  X(X509_new)                                                                                      \
  X(X509_free)                                                                                     \
  X(X509_NAME_oneline)                                                                             \
  X(X509_get_subject_name)                                                                         \
  X(X509_get_issuer_name)                                                                          \
  X(X509_NAME_hash)                                                                                \
  X(X509_digest)                                                                                   \
  X(X509_print)                                                                                    \
  X(X509_set_version)                                                                              \
  X(X509_set_pubkey)                                                                               \
  X(X509_set_issuer_name)                                                                          \
  X(X509_NAME_add_entry_by_txt)                                                                    \
  X(X509_sign)                                                                                     \
  X(X509_gmtime_adj)                                                                               \
  X(X509_set_notBefore)                                                                            \
  X(X509_set_notAfter)                                                                             \
  X(X509_get_serialNumber)                                                                         \
  X(EVP_PKEY_new)                                                                                  \
  X(EVP_PKEY_free)                                                                                 \
  X(EVP_PKEY_assign)                                                                               \
  X(EVP_cleanup)                                                                                   \
  X(EVP_get_digestbyname)                                                                          \
  X(SSLeay_version)                                                                                \
  X(ERR_error_string_n)                                                                            \
  X(ERR_get_error)                                                                                 \
  X(ERR_clear_error)                                                                               \
  X(ERR_free_strings)                                                                              \
  X(ERR_remove_state)                                                                              \
  X(OPENSSL_add_all_algorithms_noconf)                                                             \
  X(CRYPTO_cleanup_all_ex_data)                                                                    \
  X(RAND_screen)                                                                                   \
  X(BIO_new)                                                                                       \
  X(BIO_free_all)                                                                                  \
  X(BIO_s_mem)                                                                                     \
  X(BIO_ctrl_pending)                                                                              \
  X(BIO_read)                                                                                      \
  X(BIO_write)                                                                                     \
  X(d2i_PKCS12_bio)                                                                                \
  X(PKCS12_parse)                                                                                  \
  X(PKCS12_free)                                                                                   \
  X(RSA_generate_key)                                                                              \
  X(ASN1_UTCTIME_new)                                                                              \
  X(ASN1_UTCTIME_free)                                                                             \
  X(ASN1_INTEGER_set)                                                                              \
  X(ASN1_INTEGER_get)                                                                              \
  X(i2d_X509_bio)                                                                                  \
  X(d2i_X509_bio)                                                                                  \
  X(PEM_read_bio_X509)                                                                             \
  X(SK_X509_POP_FREE)                                                                              \
  X(i2d_PrivateKey_bio)                                                                            \
  X(DES_set_odd_parity)                                                                            \
  X(DES_set_key_checked)                                                                           \
  X(DES_ecb_encrypt)                                                                               \
  X(CRYPTO_num_locks)                                                                              \
  X(CRYPTO_set_locking_callback)

// Looked up the same way: the current names that stand in for classic ones the library no
// longer exports, and what certificate verification needs beyond the classic table.
#define NETLOOM_SSL_EXTRA_ENTRIES(X)                                                               \
  X(OPENSSL_init_ssl)                                                                              \
  X(SSL_get1_peer_certificate)                                                                     \
  X(SSL_CTX_use_PrivateKey_file)                                                                   \
  X(SSL_CTX_set_default_verify_paths)                                                              \
  X(SSL_get0_param)                                                                                \
  X(SSL_set1_host)                                                                                 \
  X(SSL_set_bio)

#define NETLOOM_CRYPTO_EXTRA_ENTRIES(X)                                                            \
  X(OPENSSL_init_crypto)                                                                           \
  X(OpenSSL_version)                                                                               \
  X(X509_NAME_hash_ex)                                                                             \
  X(X509_set1_notBefore)                                                                           \
  X(X509_set1_notAfter)                                                                            \
  X(OPENSSL_sk_pop_free)                                                                           \
  X(sk_pop_free)                                                                                   \
  X(RSA_free)                                                                                      \
  X(EVP_PKEY_Q_keygen)                                                                             \
  X(X509_VERIFY_PARAM_set1_host)                                                                   \
  X(X509_VERIFY_PARAM_set1_ip_asc)                                                                 \
  X(X509_VERIFY_PARAM_set_hostflags)                                                               \
  X(BIO_meth_new)                                                                                  \
  X(BIO_meth_free)                                                                                 \
  X(BIO_meth_set_write)                                                                            \
  X(BIO_meth_set_read)                                                                             \
  X(BIO_meth_set_ctrl)                                                                             \
  X(BIO_set_data)                                                                                  \
  X(BIO_get_data)                                                                                  \
  X(BIO_set_init)                                                                                  \
  X(BIO_set_flags)                                                                                 \
  X(BIO_clear_flags)

// Each list is expanded twice, once to constants and once to strings, so that one added X line
// keeps number and name in step: X(SSL_new) gives EP_SSL_new and "SSL_new".
#define NETLOOM_ENTRY_ENUM(name) EP_##name,
#define NETLOOM_ENTRY_NAME(name) #name,

// Index into both EntryNames and TBinding::Entries. The 43 classic and 7 extra libssl names take 0
// to 49, so EP_FirstCrypto is 50; the 55 and 22 libcrypto names take 50 to 126, which makes
// EP_Count 127.
enum TEntry : int {
  NETLOOM_SSL_ENTRIES(NETLOOM_ENTRY_ENUM) NETLOOM_SSL_EXTRA_ENTRIES(NETLOOM_ENTRY_ENUM)
      EP_FirstCrypto,
  // Steps back by one because an enumerator without a value is the previous one plus one:
  // EP_FirstCrypto is 50, this is 49, and EP_X509_new becomes 50 again. Without it the crypto
  // constants would be one ahead of their places in EntryNames.
  EP_CryptoBase = EP_FirstCrypto - 1,
  NETLOOM_CRYPTO_ENTRIES(NETLOOM_ENTRY_ENUM) NETLOOM_CRYPTO_EXTRA_ENTRIES(NETLOOM_ENTRY_ENUM)
      EP_Count
};

// The four lists must come in the same order as in TEntry, since the loader stores the address of
// EntryNames[i] in Entries[i]. A swapped pair would make wrappers call the wrong function through
// the wrong type.
constexpr std::array<const char*, EP_Count> EntryNames = {
    NETLOOM_SSL_ENTRIES(NETLOOM_ENTRY_NAME) NETLOOM_SSL_EXTRA_ENTRIES(NETLOOM_ENTRY_NAME)
        NETLOOM_CRYPTO_ENTRIES(NETLOOM_ENTRY_NAME)
            NETLOOM_CRYPTO_EXTRA_ENTRIES(NETLOOM_ENTRY_NAME)};

#undef NETLOOM_ENTRY_ENUM
#undef NETLOOM_ENTRY_NAME

// The single state of the binding. Lock guards loading, unloading and the two file paths, while
// wrappers check Loaded and then read Entries without it. Outside a load or unload both handles
// are set or both are null.
struct TBinding {
  std::mutex Lock; // the loading lock
  std::string SSLName = "libssl.so";
  std::string UtilName = "libcrypto.so";
  bool VersionedFallback = true;
  void* SSLHandle = nullptr;
  void* UtilHandle = nullptr;
  std::string SSLFile;
  std::string UtilFile;
  // Null for a name the library lacks, and null throughout before a load and after an unload.
  std::array<void*, EP_Count> Entries{};
  // The locks handed to OpenSSL 1.0 through its locking callback.
  std::unique_ptr<std::mutex[]> Locks;
  // Stays 0 while Locks is empty, so the range check in LockingCallback also keeps it from
  // indexing a null array.
  int LockCount = 0;
  // Set only once the table is complete, cleared before the libraries are unloaded.
  std::atomic<bool> Loaded{false};
};

// A function-local static is built on first use, thread-safely, so even a wrapper called from a
// static initialiser elsewhere finds it ready.
TBinding& Binding() {
  static TBinding Instance;
  return Instance;
}

// The entry point without any loading: for the loader itself and the wrappers below, which
// call InitSSLInterface first.
template <typename TFn>
TFn Raw(TEntry e) {
  // TFn must match the C signature of the entry: the table holds plain addresses and nothing
  // checks the cast.
  return reinterpret_cast<TFn>(Binding().Entries[e]);
}

// The entry point after making sure the libraries are loaded; null when they are not or the
// name is absent.
template <typename TFn>
TFn Find(TEntry e) {
  // Once the libraries are in, the check costs one atomic load. Do not use Find inside the load
  // itself: Loaded is still false there, and the nested InitSSLInterface would lock the same
  // non-recursive mutex again.
  return InitSSLInterface() ? Raw<TFn>(e) : nullptr;
}

// Turns an empty string into null, the form in which OpenSSL takes an argument that is not given.
// The pointer is valid only while Value lives unchanged.
const char* CStr(const std::string& Value) {
  return Value.empty() ? nullptr : Value.c_str();
}

// Building a std::string from null is undefined, so a null answer becomes an empty string. The
// copy also makes the result independent of the library's memory.
std::string Text(const char* Value) {
  return Value ? std::string(Value) : std::string();
}

// Opens Name; when that fails and the fallback is on, the run-time package's versioned names of
// Base, the suffix of the other library first so that both come from one OpenSSL.
void* OpenLibrary(const std::string& Name, const char* Base, std::string& Suffix) {
  if (!Name.empty()) {
    // RTLD_NOW resolves the library's own references here, so an unusable file fails now, when
    // another name can still be tried, and not later inside a call. RTLD_LOCAL keeps its symbols
    // out of the global scope, which is why entries are looked up through the handle.
    if (void* handle = dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  }
  if (!Binding().VersionedFallback) return nullptr;
  std::array<std::string, 2> suffixes = {".3", ".1.1"};
  // Suffix is what the first library settled on. If libcrypto.so.1.1 was opened, ".1.1" moves to
  // the front and libssl.so.1.1 is tried before libssl.so.3; an empty Suffix leaves the order
  // ".3", ".1.1".
  if (Suffix == suffixes[1]) std::swap(suffixes[0], suffixes[1]);
  for (const std::string& suffix : suffixes) {
    const std::string file = std::string(Base) + suffix;
    if (void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      Suffix = suffix;
      return handle;
    }
  }
  return nullptr;
}

// Asks the dynamic linker which file is behind the handle, since a bare name like libssl.so does
// not tell which copy was found. Empty when it cannot say.
std::string LoadedPath(void* Handle) {
  link_map* map = nullptr;
  if (dlinfo(Handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  return map->l_name;
}

// OpenSSL 1.0 calls this to take or release its lock N. Only the lock bit of Mode is looked at, so
// a read lock is exclusive here too; an index outside 0 to LockCount - 1 is ignored.
void LockingCallback(int Mode, int N, const char* /*File*/, int /*Line*/) {
  TBinding& b = Binding();
  if (N < 0 || N >= b.LockCount) return;
  if (Mode & CryptoLock)
    b.Locks[N].lock();
  else
    b.Locks[N].unlock();
}

// --- the start-up calls, shared by the loader and their wrappers ---
using TInitSslFn = int (*)(uint64_t, const void*);

// This and the next two functions run inside the load, so they must stay with Raw. With neither
// name present there is nothing to run, and 1, OpenSSL's success value, is returned.
int LibraryInitRaw() {
  if (auto fn = Raw<int (*)()>(EP_SSL_library_init)) return fn();
  // OpenSSL 1.1+: SSL_library_init became a macro over OPENSSL_init_ssl.
  if (auto fn = Raw<TInitSslFn>(EP_OPENSSL_init_ssl)) return fn(0, nullptr);
  return 1;
}

void LoadErrorStringsRaw() {
  if (auto fn = Raw<void (*)()>(EP_SSL_load_error_strings)) return fn();
  if (auto fn = Raw<TInitSslFn>(EP_OPENSSL_init_ssl))
    fn(OpenSSLInitLoadSslStrings | OpenSSLInitLoadCryptoStrings, nullptr);
}

// Registers ciphers and digests by name; in OpenSSL 1.0 EvpGetDigestByName finds nothing without
// it.
void AddAllAlgorithmsRaw() {
  if (auto fn = Raw<void (*)()>(EP_OPENSSL_add_all_algorithms_noconf)) return fn();
  if (auto fn = Raw<TInitSslFn>(EP_OPENSSL_init_crypto))
    fn(OpenSSLInitAddAllCiphers | OpenSSLInitAddAllDigests, nullptr);
}

bool Found(TEntry e) {
  return Binding().Entries[e] != nullptr;
}

} // namespace

// --- loading -----------------------------------------------------------------------------

std::string& DLLSSLName() {
  // A reference into the binding, handed out without the lock, so assign it before another thread
  // may start a load. The name is read only during a load: with the libraries already open, a
  // change needs DestroySSLInterface first.
  return Binding().SSLName;
}

std::string& DLLUtilName() {
  return Binding().UtilName;
}

bool& SSLVersionedFallback() {
  return Binding().VersionedFallback;
}

// Copies under the lock because a load or unload in another thread rewrites the string. Empty
// until a load succeeds; asking does not start one.
std::string SSLLibFile() {
  TBinding& b = Binding();
  std::lock_guard<std::mutex> guard(b.Lock);
  return b.SSLFile;
}

std::string SSLUtilFile() {
  TBinding& b = Binding();
  std::lock_guard<std::mutex> guard(b.Lock);
  return b.UtilFile;
}

// Loads both libraries once and tells whether they are there. The first test needs no lock; the
// second, under the lock, serves a thread that waited while another finished the load. A failure
// is not remembered, so the next call tries to open the files again.
bool InitSSLInterface() {
  TBinding& b = Binding();
  if (b.Loaded.load(std::memory_order_acquire)) return true;
  std::lock_guard<std::mutex> guard(b.Lock);
  if (b.Loaded.load(std::memory_order_relaxed)) return true;

  std::string suffix;
  // libcrypto goes first because libssl depends on it, and the suffix found here steers the choice
  // for libssl.
  void* util = OpenLibrary(b.UtilName, "libcrypto.so", suffix);
  void* ssl = OpenLibrary(b.SSLName, "libssl.so", suffix);
  if (!util || !ssl) {
    // Half a library is no library: nothing stays open.
    if (ssl) dlclose(ssl);
    if (util) dlclose(util);
    return false;
  }
  b.UtilHandle = util;
  b.SSLHandle = ssl;
  // Indexes 0 to 49 are looked up through libssl, 50 and up through libcrypto. A missing name does
  // not fail the load; its slot becomes null and the wrapper deals with it.
  for (int i = 0; i < EP_Count; ++i)
    b.Entries[i] = dlsym(i < EP_FirstCrypto ? ssl : util, EntryNames[i]);
  b.SSLFile = LoadedPath(ssl);
  b.UtilFile = LoadedPath(util);

  // The table is filled but Loaded is still false, so other threads wait at the mutex until the
  // library has been initialised.
  LibraryInitRaw();
  LoadErrorStringsRaw();
  AddAllAlgorithmsRaw();
  if (auto fn = Raw<void (*)()>(EP_RAND_screen)) fn();

  // OpenSSL 1.0 needs its locks from the application; 1.1 and later have none of these names.
  // No thread-identity callback: the library's default (the thread's errno address) serves.
  if (Found(EP_CRYPTO_num_locks) && Found(EP_CRYPTO_set_locking_callback)) {
    // The array and LockCount must be in place before the callback is installed, since the library
    // may use it at once. With a count of 0 the callback is still installed but ignores every
    // index.
    const int count = Raw<int (*)()>(EP_CRYPTO_num_locks)();
    if (count > 0) {
      b.Locks = std::make_unique<std::mutex[]>(static_cast<size_t>(count));
      b.LockCount = count;
    }
    Raw<void (*)(TSslLockingCb)>(EP_CRYPTO_set_locking_callback)(&LockingCallback);
  }

  // Pairs with the acquire load at the top: a thread that sees true also sees the filled table and
  // the locks. Set any earlier, it would let wrappers call into a library that is not yet
  // initialised.
  b.Loaded.store(true, std::memory_order_release);
  return true;
}

// Undoes a load and returns true even when nothing was loaded. Free contexts, sessions and
// certificates before calling it: a wrapper called later loads the libraries anew through Find and
// would hand them a pointer from the old copy.
bool DestroySSLInterface() {
  TBinding& b = Binding();
  std::lock_guard<std::mutex> guard(b.Lock);
  if (b.Loaded.load(std::memory_order_relaxed)) {
    if (Found(EP_CRYPTO_num_locks) && Found(EP_CRYPTO_set_locking_callback)) {
      // Taken out first, so that the library cannot reach LockingCallback once its mutexes are
      // gone.
      Raw<void (*)(TSslLockingCb)>(EP_CRYPTO_set_locking_callback)(nullptr);
      b.Locks.reset();
      b.LockCount = 0;
    }
    // Only the classic clean-up calls: OpenSSL 1.1+ cleans up by itself at exit, and its
    // OPENSSL_cleanup would leave the library unusable for a later load in this process.
    if (auto fn = Raw<void (*)()>(EP_EVP_cleanup)) fn();
    if (auto fn = Raw<void (*)()>(EP_CRYPTO_cleanup_all_ex_data)) fn();
    // 0 stands for the calling thread; the error queues of other threads are not touched.
    if (auto fn = Raw<void (*)(unsigned long)>(EP_ERR_remove_state)) fn(0);
  }
  // Cleared before the handles close, so that a wrapper call starting now goes to the mutex and
  // waits instead of using an address about to vanish.
  b.Loaded.store(false, std::memory_order_release);
  if (b.SSLHandle) dlclose(b.SSLHandle);
  if (b.UtilHandle) dlclose(b.UtilHandle);
  b.SSLHandle = nullptr;
  b.UtilHandle = nullptr;
  b.SSLFile.clear();
  b.UtilFile.clear();
  // Raw tells absence by null alone, so no stale address may remain.
  b.Entries.fill(nullptr);
  return true;
}

// Looks only at the flag and, unlike the wrappers, does not start a load.
bool IsSSLloaded() {
  return Binding().Loaded.load(std::memory_order_acquire);
}

// Searches the names of the table, so an unlisted name yields false even if the library exports
// it. Nothing is loaded for the question: before a load a listed name yields false too.
bool SSLEntryPointFound(std::string_view Name) {
  TBinding& b = Binding();
  std::lock_guard<std::mutex> guard(b.Lock);
  for (int i = 0; i < EP_Count; ++i)
    if (Name == EntryNames[i]) return b.Entries[i] != nullptr;
  return false;
}

// --- libssl ------------------------------------------------------------------------------

int SslGetError(PSSL s, int ret_code) {
  auto fn = Find<int (*)(PSSL, int)>(EP_SSL_get_error);
  return fn ? fn(s, ret_code) : 1;
}

// Repeats a step the load has already done. The result is 1 even when the libraries cannot be
// loaded, so ask InitSSLInterface whether they are there.
int SslLibraryInit() {
  return InitSSLInterface() ? LibraryInitRaw() : 1;
}

void SslLoadErrorStrings() {
  if (InitSSLInterface()) LoadErrorStringsRaw();
}

// Governs the suites up to TLS 1.2; OpenSSL sets those of TLS 1.3 through a separate call. 0 means
// failure or an absent entry.
int SslCtxSetCipherList(PSSL_CTX ctx, const std::string& str) {
  auto fn = Find<int (*)(PSSL_CTX, const char*)>(EP_SSL_CTX_set_cipher_list);
  return fn ? fn(ctx, str.c_str()) : 0;
}

// The caller owns the context and returns it with SslCtxFree. Sessions made from it hold their own
// reference, so it may be freed before them.
PSSL_CTX SslCtxNew(PSSL_METHOD method) {
  auto fn = Find<PSSL_CTX (*)(PSSL_METHOD)>(EP_SSL_CTX_new);
  return fn ? fn(method) : nullptr;
}

void SslCtxFree(PSSL_CTX ctx) {
  if (auto fn = Find<void (*)(PSSL_CTX)>(EP_SSL_CTX_free)) fn(ctx);
}

// OpenSSL uses the descriptor without taking it over: SslFree leaves the socket open and its owner
// must close it.
int SslSetFd(PSSL s, int fd) {
  auto fn = Find<int (*)(PSSL, int)>(EP_SSL_set_fd);
  return fn ? fn(s, fd) : 0;
}

namespace {
// Null means that this OpenSSL has no entry for the protocol version, which is normal for old ones
// such as SSLv2; check for it before making a context.
PSSL_METHOD Method(TEntry e) {
  auto fn = Find<PSSL_METHOD (*)()>(e);
  return fn ? fn() : nullptr;
}
} // namespace

PSSL_METHOD SslMethodV2() {
  return Method(EP_SSLv2_method);
}

PSSL_METHOD SslMethodV3() {
  return Method(EP_SSLv3_method);
}

PSSL_METHOD SslMethodTLSV1() {
  return Method(EP_TLSv1_method);
}

PSSL_METHOD SslMethodTLSV11() {
  return Method(EP_TLSv1_1_method);
}

PSSL_METHOD SslMethodTLSV12() {
  return Method(EP_TLSv1_2_method);
}

// Despite its name the method is not tied to SSL 2 or 3: it negotiates the highest version both
// sides allow.
PSSL_METHOD SslMethodV23() {
  // OpenSSL 1.1+: SSLv23_method became a macro for TLS_method.
  if (PSSL_METHOD m = Method(EP_SSLv23_method)) return m;
  return Method(EP_TLS_method);
}

// Has no second name to try, so it gives null on OpenSSL 1.0; SslMethodV23 covers both
// generations.
PSSL_METHOD SslMethodTLS() {
  return Method(EP_TLS_method);
}

// On success the context takes its own reference, so the caller still frees pkey with EvpPkeyFree.
// The certificate in SslCtxUseCertificate is treated the same way.
int SslCtxUsePrivateKey(PSSL_CTX ctx, PEVP_PKEY pkey) {
  auto fn = Find<int (*)(PSSL_CTX, PEVP_PKEY)>(EP_SSL_CTX_use_PrivateKey);
  return fn ? fn(ctx, pkey) : 0;
}

// d is binary DER and may contain zero bytes, hence data and size instead of c_str. pk is the key
// type, such as EvpPkeyRsa.
int SslCtxUsePrivateKeyASN1(int pk, PSSL_CTX ctx, const std::string& d) {
  auto fn =
      Find<int (*)(int, PSSL_CTX, const unsigned char*, long)>(EP_SSL_CTX_use_PrivateKey_ASN1);
  return fn ? fn(pk, ctx, reinterpret_cast<const unsigned char*>(d.data()),
                 static_cast<long>(d.size()))
            : 0;
}

int SslCtxUseRSAPrivateKeyFile(PSSL_CTX ctx, const std::string& file, int type) {
  using TFn = int (*)(PSSL_CTX, const char*, int);
  // Find has already tried the load. If that failed, the table is all null, so the Raw lookup
  // below yields null as well and the result is 0. The other wrappers with a second name rely on
  // this too.
  if (auto fn = Find<TFn>(EP_SSL_CTX_use_RSAPrivateKey_file)) return fn(ctx, file.c_str(), type);
  // A library built without the deprecated RSA-only call loads any key type instead.
  if (auto fn = Raw<TFn>(EP_SSL_CTX_use_PrivateKey_file)) return fn(ctx, file.c_str(), type);
  return 0;
}

int SslCtxUseCertificate(PSSL_CTX ctx, PX509 x) {
  auto fn = Find<int (*)(PSSL_CTX, PX509)>(EP_SSL_CTX_use_certificate);
  return fn ? fn(ctx, x) : 0;
}

int SslCtxUseCertificateASN1(PSSL_CTX ctx, const std::string& d) {
  // The length comes before the data here, the reverse of the private-key call above.
  auto fn = Find<int (*)(PSSL_CTX, int, const unsigned char*)>(EP_SSL_CTX_use_certificate_ASN1);
  return fn ? fn(ctx, static_cast<int>(d.size()), reinterpret_cast<const unsigned char*>(d.data()))
            : 0;
}

int SslCtxUseCertificateFile(PSSL_CTX ctx, const std::string& file, int type) {
  auto fn = Find<int (*)(PSSL_CTX, const char*, int)>(EP_SSL_CTX_use_certificate_file);
  return fn ? fn(ctx, file.c_str(), type) : 0;
}

// The PEM file must start with the endpoint's own certificate, followed by the intermediates.
int SslCtxUseCertificateChainFile(PSSL_CTX ctx, const std::string& file) {
  auto fn = Find<int (*)(PSSL_CTX, const char*)>(EP_SSL_CTX_use_certificate_chain_file);
  return fn ? fn(ctx, file.c_str()) : 0;
}

// Compares the private key with the certificate in ctx, so load both first; 1 means they belong
// together.
int SslCtxCheckPrivateKey(PSSL_CTX ctx) {
  auto fn = Find<int (*)(PSSL_CTX)>(EP_SSL_CTX_check_private_key);
  return fn ? fn(ctx) : 0;
}

// Set this and its user data before loading an encrypted key, because OpenSSL asks for the
// password during that load.
void SslCtxSetDefaultPasswdCb(PSSL_CTX ctx, TPemPasswordCb cb) {
  if (auto fn = Find<void (*)(PSSL_CTX, TPemPasswordCb)>(EP_SSL_CTX_set_default_passwd_cb))
    fn(ctx, cb);
}

// Only the pointer is kept, so what u points to must live as long as the context may ask for a
// password.
void SslCtxSetDefaultPasswdCbUserdata(PSSL_CTX ctx, void* u) {
  if (auto fn = Find<void (*)(PSSL_CTX, void*)>(EP_SSL_CTX_set_default_passwd_cb_userdata))
    fn(ctx, u);
}

// An empty name is passed as null: "ca.pem" with an empty CApath becomes ("ca.pem", null). With
// both empty OpenSSL has nothing to load and reports 0.
int SslCtxLoadVerifyLocations(PSSL_CTX ctx, const std::string& CAfile, const std::string& CApath) {
  auto fn = Find<int (*)(PSSL_CTX, const char*, const char*)>(EP_SSL_CTX_load_verify_locations);
  return fn ? fn(ctx, CStr(CAfile), CStr(CApath)) : 0;
}

// Many OpenSSL settings are macros over this one function and have no entry of their own; cmd
// selects the setting and decides what larg, parg and the result mean.
long SslCtxCtrl(PSSL_CTX ctx, int cmd, long larg, void* parg) {
  auto fn = Find<long (*)(PSSL_CTX, int, long, void*)>(EP_SSL_CTX_ctrl);
  return fn ? fn(ctx, cmd, larg, parg) : 0;
}

// The session takes over the context's settings at this moment, so set verification, certificates
// and ciphers on ctx beforehand.
PSSL SslNew(PSSL_CTX ctx) {
  auto fn = Find<PSSL (*)(PSSL_CTX)>(EP_SSL_new);
  return fn ? fn(ctx) : nullptr;
}

// Also releases the BIOs that SslSetFd or SslSetBio attached.
void SslFree(PSSL s) {
  if (auto fn = Find<void (*)(PSSL)>(EP_SSL_free)) fn(s);
}

// 1 is a finished handshake. On a non-blocking transport -1 may just mean that more data is
// needed: ask SslGetError and repeat the call. The same goes for SslConnect.
int SslAccept(PSSL s) {
  auto fn = Find<int (*)(PSSL)>(EP_SSL_accept);
  return fn ? fn(s) : -1;
}

int SslConnect(PSSL s) {
  auto fn = Find<int (*)(PSSL)>(EP_SSL_connect);
  return fn ? fn(s) : -1;
}

// 0 is not a failure: the closing message has been sent but the peer's has not arrived, and a
// further call can complete the two-way closure. 1 means both have passed.
int SslShutdown(PSSL s) {
  auto fn = Find<int (*)(PSSL)>(EP_SSL_shutdown);
  return fn ? fn(s) : -1;
}

// A result of 0 or less says little by itself; SslGetError tells a closed connection from one that
// must wait.
int SslRead(PSSL s, void* buf, int num) {
  auto fn = Find<int (*)(PSSL, void*, int)>(EP_SSL_read);
  return fn ? fn(s, buf, num) : -1;
}

int SslPeek(PSSL s, void* buf, int num) {
  auto fn = Find<int (*)(PSSL, void*, int)>(EP_SSL_peek);
  return fn ? fn(s, buf, num) : -1;
}

// When OpenSSL asks for a retry, repeat the call with the same data and length, since the record
// may already be partly sent.
int SslWrite(PSSL s, const void* buf, int num) {
  auto fn = Find<int (*)(PSSL, const void*, int)>(EP_SSL_write);
  return fn ? fn(s, buf, num) : -1;
}

// Counts decrypted bytes held inside the library. Polling the descriptor does not show them, so
// test this before waiting for it to become readable.
int SslPending(PSSL s) {
  auto fn = Find<int (*)(PSSL)>(EP_SSL_pending);
  return fn ? fn(s) : 0;
}

// The caller owns the returned reference and releases it with X509Free. Null is also the answer
// when the peer sent no certificate.
PX509 SslGetPeerCertificate(PSSL s) {
  if (auto fn = Find<PX509 (*)(PSSL)>(EP_SSL_get_peer_certificate)) return fn(s);
  // OpenSSL 3: the same reference-taking call under its new name.
  if (auto fn = Raw<PX509 (*)(PSSL)>(EP_SSL_get1_peer_certificate)) return fn(s);
  return nullptr;
}

std::string SslGetVersion(PSSL s) {
  auto fn = Find<const char* (*)(PSSL)>(EP_SSL_get_version);
  return fn ? Text(fn(s)) : std::string();
}

void SslCtxSetVerify(PSSL_CTX ctx, int mode, TSslVerifyCb cb) {
  if (auto fn = Find<void (*)(PSSL_CTX, int, TSslVerifyCb)>(EP_SSL_CTX_set_verify))
    fn(ctx, mode, cb);
}

// The cipher belongs to the library and must not be freed; null before one has been agreed.
PSSL_CIPHER SslGetCurrentCipher(PSSL s) {
  auto fn = Find<PSSL_CIPHER (*)(PSSL)>(EP_SSL_get_current_cipher);
  return fn ? fn(s) : nullptr;
}

std::string SslCipherGetName(PSSL_CIPHER c) {
  auto fn = Find<const char* (*)(PSSL_CIPHER)>(EP_SSL_CIPHER_get_name);
  return fn ? Text(fn(c)) : std::string();
}

// Without the entry alg_bits keeps the caller's value, so set it before the call.
int SslCipherGetBits(PSSL_CIPHER c, int& alg_bits) {
  auto fn = Find<int (*)(PSSL_CIPHER, int*)>(EP_SSL_CIPHER_get_bits);
  return fn ? fn(c, &alg_bits) : 0;
}

// 0 would mean verified, so the fallback has to be an error code. OpenSSL also reports 0 when the
// peer presented no certificate, so check SslGetPeerCertificate as well.
long SslGetVerifyResult(PSSL s) {
  auto fn = Find<long (*)(PSSL)>(EP_SSL_get_verify_result);
  return fn ? fn(s) : X509VErrApplicationVerification;
}

// The session's counterpart of SslCtxCtrl; setting the server name for SNI, for example, is a
// macro over it.
long SslCtrl(PSSL s, int cmd, long larg, void* parg) {
  auto fn = Find<long (*)(PSSL, int, long, void*)>(EP_SSL_ctrl);
  return fn ? fn(s, cmd, larg, parg) : 50;
}

int SslCtxSetDefaultVerifyPaths(PSSL_CTX ctx) {
  auto fn = Find<int (*)(PSSL_CTX)>(EP_SSL_CTX_set_default_verify_paths);
  return fn ? fn(ctx) : 0;
}

// Points into the session: do not free it, and do not use it after SslFree.
PX509_VERIFY_PARAM SslGet0Param(PSSL s) {
  auto fn = Find<PX509_VERIFY_PARAM (*)(PSSL)>(EP_SSL_get0_param);
  return fn ? fn(s) : nullptr;
}

// Makes verification also compare the peer certificate with hostname, so call it before
// SslConnect. 1 means the name was set, not that it matched; the match shows in the handshake and
// in SslGetVerifyResult.
int SslSet1Host(PSSL s, const std::string& hostname) {
  PX509_VERIFY_PARAM param = SslGet0Param(s);
  // RFC 9525 section 6.3: a wildcard stands for the whole left-most label, never part of one
  // ("f*.example.test" matches nothing). The library accepts partial ones unless told.
  constexpr unsigned kNoPartialWildcards = 0x4; // X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS
  if (param) X509VerifyParamSetHostflags(param, kNoPartialWildcards);
  if (auto fn = Find<int (*)(PSSL, const char*)>(EP_SSL_set1_host)) return fn(s, hostname.c_str());
  // OpenSSL 1.0.2 has the check but not this shortcut.
  return param ? X509VerifyParamSet1Host(param, hostname) : 0;
}

// An address is compared with the certificate's IP entries and not with its DNS names, so a
// literal address belongs here and not in SslSet1Host. On 0 no check has been set.
int SslSet1IpAsc(PSSL s, const std::string& ip) {
  PX509_VERIFY_PARAM param = SslGet0Param(s);
  return param ? X509VerifyParamSet1IpAsc(param, ip) : 0;
}

// --- libcrypto ---------------------------------------------------------------------------

PX509 X509New() {
  auto fn = Find<PX509 (*)()>(EP_X509_new);
  return fn ? fn() : nullptr;
}

void X509Free(PX509 x) {
  if (auto fn = Find<void (*)(PX509)>(EP_X509_free)) fn(x);
}

std::string X509NameOneline(PX509_NAME a, int size) {
  auto fn = Find<char* (*)(PX509_NAME, char*, int)>(EP_X509_NAME_oneline);
  // A negative size would turn into a huge length in the cast below.
  if (!fn || size <= 0) return {};
  std::string buffer(static_cast<size_t>(size), '\0');
  if (!fn(a, buffer.data(), size)) return {};
  // Cuts the string at the terminator the library wrote: with size 256 and the name
  // "/CN=example.test" it shrinks from 256 to 16 characters.
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

// The name is part of the certificate: do not free it, and do not use it after X509Free. The
// issuer name below follows the same rule.
PX509_NAME X509GetSubjectName(PX509 a) {
  auto fn = Find<PX509_NAME (*)(PX509)>(EP_X509_get_subject_name);
  return fn ? fn(a) : nullptr;
}

PX509_NAME X509GetIssuerName(PX509 a) {
  auto fn = Find<PX509_NAME (*)(PX509)>(EP_X509_get_issuer_name);
  return fn ? fn(a) : nullptr;
}

unsigned long X509NameHash(PX509_NAME x) {
  if (auto fn = Find<unsigned long (*)(PX509_NAME)>(EP_X509_NAME_hash)) return fn(x);
  // OpenSSL 3: X509_NAME_hash is a macro over the library-context variant.
  if (auto fn = Raw<unsigned long (*)(PX509_NAME, void*, const char*, int*)>(EP_X509_NAME_hash_ex))
    return fn(x, nullptr, nullptr, nullptr);
  return 0;
}

// md must have room for the digest of the chosen type, for example 16 bytes for MD5 or 32 for
// SHA-256. The library stores the length in len; on 0 read neither.
int X509Digest(PX509 data, PEVP_MD type, unsigned char* md, unsigned int* len) {
  auto fn = Find<int (*)(PX509, PEVP_MD, unsigned char*, unsigned int*)>(EP_X509_digest);
  return fn ? fn(data, type, md, len) : 0;
}

int X509Print(PBIO b, PX509 a) {
  auto fn = Find<int (*)(PBIO, PX509)>(EP_X509_print);
  return fn ? fn(b, a) : 0;
}

// Versions count from zero: 2 makes an X.509 version 3 certificate.
int X509SetVersion(PX509 x, long version) {
  auto fn = Find<int (*)(PX509, long)>(EP_X509_set_version);
  return fn ? fn(x, version) : 0;
}

int X509SetPubkey(PX509 x, PEVP_PKEY pkey) {
  auto fn = Find<int (*)(PX509, PEVP_PKEY)>(EP_X509_set_pubkey);
  return fn ? fn(x, pkey) : 0;
}

// The name is copied, so a self-signed certificate can pass its own X509GetSubjectName result
// here.
int X509SetIssuerName(PX509 x, PX509_NAME name) {
  auto fn = Find<int (*)(PX509, PX509_NAME)>(EP_X509_set_issuer_name);
  return fn ? fn(x, name) : 0;
}

// bytes travels with its length and needs no terminator. A loc of -1 with set 0 appends the field
// as a new component of the name.
int X509NameAddEntryByTxt(PX509_NAME name, const std::string& field, int type,
                          const std::string& bytes, int loc, int set) {
  auto fn = Find<int (*)(PX509_NAME, const char*, int, const unsigned char*, int, int, int)>(
      EP_X509_NAME_add_entry_by_txt);
  return fn ? fn(name, field.c_str(), type, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<int>(bytes.size()), loc, set)
            : 0;
}

// Covers the certificate as it stands, so set version, names, dates, serial number and key first.
// Success is the length of the signature, not 1; 0 is failure.
int X509Sign(PX509 x, PEVP_PKEY pkey, PEVP_MD md) {
  auto fn = Find<int (*)(PX509, PEVP_PKEY, PEVP_MD)>(EP_X509_sign);
  return fn ? fn(x, pkey, md) : 0;
}

// Sets s to the current time plus adj seconds: 86400 gives the same time tomorrow.
PASN1_TIME X509GmtimeAdj(PASN1_TIME s, long adj) {
  auto fn = Find<PASN1_TIME (*)(PASN1_TIME, long)>(EP_X509_gmtime_adj);
  return fn ? fn(s, adj) : nullptr;
}

// The certificate copies tm, so the caller still has to free it; the same holds for
// X509SetNotAfter.
int X509SetNotBefore(PX509 x, PASN1_TIME tm) {
  using TFn = int (*)(PX509, PASN1_TIME);
  if (auto fn = Find<TFn>(EP_X509_set_notBefore)) return fn(x, tm);
  // OpenSSL 1.1+: a macro over the copying setter.
  if (auto fn = Raw<TFn>(EP_X509_set1_notBefore)) return fn(x, tm);
  return 0;
}

int X509SetNotAfter(PX509 x, PASN1_TIME tm) {
  using TFn = int (*)(PX509, PASN1_TIME);
  if (auto fn = Find<TFn>(EP_X509_set_notAfter)) return fn(x, tm);
  if (auto fn = Raw<TFn>(EP_X509_set1_notAfter)) return fn(x, tm);
  return 0;
}

// Returns the number inside the certificate, so Asn1IntegerSet on it changes x directly. It must
// not be freed.
PASN1_INTEGER X509GetSerialNumber(PX509 x) {
  auto fn = Find<PASN1_INTEGER (*)(PX509)>(EP_X509_get_serialNumber);
  return fn ? fn(x) : nullptr;
}

PEVP_PKEY EvpPkeyNew() {
  auto fn = Find<PEVP_PKEY (*)()>(EP_EVP_PKEY_new);
  return fn ? fn() : nullptr;
}

void EvpPkeyFree(PEVP_PKEY pk) {
  if (auto fn = Find<void (*)(PEVP_PKEY)>(EP_EVP_PKEY_free)) fn(pk);
}

// On 1 pkey takes over key, and EvpPkeyFree then frees both; on 0 the caller keeps key and has to
// free it.
int EvpPkeyAssign(PEVP_PKEY pkey, int type, void* key) {
  auto fn = Find<int (*)(PEVP_PKEY, int, void*)>(EP_EVP_PKEY_assign);
  return fn ? fn(pkey, type, key) : 0;
}

void EvpCleanup() {
  // Absent from OpenSSL 1.1+, which cleans up by itself.
  if (auto fn = Find<void (*)()>(EP_EVP_cleanup)) fn();
}

// The result is a shared constant that must not be freed; null for an unknown name.
PEVP_MD EvpGetDigestByName(const std::string& name) {
  auto fn = Find<PEVP_MD (*)(const char*)>(EP_EVP_get_digestbyname);
  return fn ? fn(name.c_str()) : nullptr;
}

std::string SSLeayVersion(int t) {
  using TFn = const char* (*)(int);
  if (auto fn = Find<TFn>(EP_SSLeay_version)) return Text(fn(t));
  // OpenSSL 1.1+ renamed it.
  if (auto fn = Raw<TFn>(EP_OpenSSL_version)) return Text(fn(t));
  return {};
}

// Without the entry buf stays as it was, so put a terminator in it before the call.
void ErrErrorStringN(unsigned long e, char* buf, size_t len) {
  if (auto fn = Find<void (*)(unsigned long, char*, size_t)>(EP_ERR_error_string_n))
    fn(e, buf, len);
}

unsigned long ErrGetError() {
  auto fn = Find<unsigned long (*)()>(EP_ERR_get_error);
  return fn ? fn() : 1;
}

// Old entries in the thread's queue can make SslGetError misjudge the next operation, so clear the
// queue before a TLS call.
void ErrClearError() {
  if (auto fn = Find<void (*)()>(EP_ERR_clear_error)) fn();
}

void ErrFreeStrings() {
  if (auto fn = Find<void (*)()>(EP_ERR_free_strings)) fn();
}

void ErrRemoveState(unsigned long pid) {
  if (auto fn = Find<void (*)(unsigned long)>(EP_ERR_remove_state)) fn(pid);
}

void OpenSSLAddAllAlgorithms() {
  if (InitSSLInterface()) AddAllAlgorithmsRaw();
}

void CryptoCleanupAllExData() {
  if (auto fn = Find<void (*)()>(EP_CRYPTO_cleanup_all_ex_data)) fn();
}

void RandScreen() {
  if (auto fn = Find<void (*)()>(EP_RAND_screen)) fn();
}

PBIO BioNew(PBIO_METHOD b) {
  auto fn = Find<PBIO (*)(PBIO_METHOD)>(EP_BIO_new);
  return fn ? fn(b) : nullptr;
}

// Frees the whole chain that starts at b, not just one BIO.
void BioFreeAll(PBIO b) {
  if (auto fn = Find<void (*)(PBIO)>(EP_BIO_free_all)) fn(b);
}

PBIO_METHOD BioSMem() {
  auto fn = Find<PBIO_METHOD (*)()>(EP_BIO_s_mem);
  return fn ? fn() : nullptr;
}

size_t BioCtrlPending(PBIO b) {
  auto fn = Find<size_t (*)(PBIO)>(EP_BIO_ctrl_pending);
  return fn ? fn(b) : 0;
}

// -2 is OpenSSL's own answer for an operation that a BIO does not support, so an absent entry
// looks the same to the caller.
int BioRead(PBIO b, void* buf, int len) {
  auto fn = Find<int (*)(PBIO, void*, int)>(EP_BIO_read);
  return fn ? fn(b, buf, len) : -2;
}

int BioWrite(PBIO b, const void* buf, int len) {
  auto fn = Find<int (*)(PBIO, const void*, int)>(EP_BIO_write);
  return fn ? fn(b, buf, len) : -2;
}

// Builds a method table around the caller's own transport callbacks. The caller frees it with
// BioMethFree once no BIO uses it any more. Null on OpenSSL 1.0, which has no BIO_meth_ calls.
PBIO_METHOD_OWN BioMethNew(int type, const char* name, TBioWriteCb write, TBioReadCb read,
                           TBioCtrlCb ctrl) {
  auto create = Find<PBIO_METHOD_OWN (*)(int, const char*)>(EP_BIO_meth_new);
  auto setWrite = Raw<int (*)(PBIO_METHOD_OWN, TBioWriteCb)>(EP_BIO_meth_set_write);
  auto setRead = Raw<int (*)(PBIO_METHOD_OWN, TBioReadCb)>(EP_BIO_meth_set_read);
  auto setCtrl = Raw<int (*)(PBIO_METHOD_OWN, TBioCtrlCb)>(EP_BIO_meth_set_ctrl);
  // Every call the BIO's callbacks and its attachment make must be there, or none is used.
  if (!create || !setWrite || !setRead || !setCtrl || !Raw<void*>(EP_BIO_meth_free) ||
      !Raw<void*>(EP_BIO_set_data) || !Raw<void*>(EP_BIO_get_data) ||
      !Raw<void*>(EP_BIO_set_init) || !Raw<void*>(EP_BIO_set_flags) ||
      !Raw<void*>(EP_BIO_clear_flags) || !Raw<void*>(EP_SSL_set_bio))
    return nullptr;
  PBIO_METHOD_OWN method = create(type, name);
  // Each setter answers 1 on success. A partly filled method must not get out, so one failure
  // frees it.
  if (method &&
      (setWrite(method, write) != 1 || setRead(method, read) != 1 || setCtrl(method, ctrl) != 1)) {
    BioMethFree(method);
    return nullptr;
  }
  return method;
}

void BioMethFree(PBIO_METHOD_OWN method) {
  if (auto fn = Find<void (*)(PBIO_METHOD_OWN)>(EP_BIO_meth_free)) fn(method);
}

// The BIO keeps just the pointer, for the callbacks to fetch with BioGetData; the object behind it
// must outlive their use.
void BioSetData(PBIO b, void* data) {
  if (auto fn = Find<void (*)(PBIO, void*)>(EP_BIO_set_data)) fn(b, data);
}

void* BioGetData(PBIO b) {
  auto fn = Find<void* (*)(PBIO)>(EP_BIO_get_data);
  return fn ? fn(b) : nullptr;
}

// OpenSSL refuses to read or write through a BIO whose init is 0, so a custom BIO needs this set
// to 1.
void BioSetInit(PBIO b, int init) {
  if (auto fn = Find<void (*)(PBIO, int)>(EP_BIO_set_init)) fn(b, init);
}

// A callback that cannot proceed sets the retry flags here, and SslGetError derives from them
// whether to wait for reading or writing. BioClearFlags takes them away before the next attempt.
void BioSetFlags(PBIO b, int flags) {
  if (auto fn = Find<void (*)(PBIO, int)>(EP_BIO_set_flags)) fn(b, flags);
}

void BioClearFlags(PBIO b, int flags) {
  if (auto fn = Find<void (*)(PBIO, int)>(EP_BIO_clear_flags)) fn(b, flags);
}

// Ownership passes to s, and SslFree releases the BIOs. One BIO given as both rbio and wbio uses
// up one reference, not two.
void SslSetBio(PSSL s, PBIO rbio, PBIO wbio) {
  if (auto fn = Find<void (*)(PSSL, PBIO, PBIO)>(EP_SSL_set_bio)) fn(s, rbio, wbio);
}

PPKCS12 D2iPKCS12Bio(PBIO b, PPKCS12* p12) {
  auto fn = Find<PPKCS12 (*)(PBIO, PPKCS12*)>(EP_d2i_PKCS12_bio);
  return fn ? fn(b, p12) : nullptr;
}

// The caller owns what comes back: pkey goes to EvpPkeyFree, cert to X509Free and ca to
// SkX509PopFree. Set all three to null first, since OpenSSL adds to an existing stack and the
// fallback leaves them untouched.
int PKCS12Parse(PPKCS12 p12, const std::string& pass, PEVP_PKEY& pkey, PX509& cert, PSTACK& ca) {
  auto fn = Find<int (*)(PPKCS12, const char*, PEVP_PKEY*, PX509*, PSTACK*)>(EP_PKCS12_parse);
  return fn ? fn(p12, pass.c_str(), &pkey, &cert, &ca) : 0;
}

void PKCS12Free(PPKCS12 p12) {
  if (auto fn = Find<void (*)(PPKCS12)>(EP_PKCS12_free)) fn(p12);
}

PRSA RsaGenerateKey(int bits, unsigned long e, void* callback, void* cb_arg) {
  auto fn = Find<PRSA (*)(int, unsigned long, void*, void*)>(EP_RSA_generate_key);
  return fn ? fn(bits, e, callback, cb_arg) : nullptr;
}

PASN1_UTCTIME Asn1UtctimeNew() {
  auto fn = Find<PASN1_UTCTIME (*)()>(EP_ASN1_UTCTIME_new);
  return fn ? fn() : nullptr;
}

void Asn1UtctimeFree(PASN1_UTCTIME a) {
  if (auto fn = Find<void (*)(PASN1_UTCTIME)>(EP_ASN1_UTCTIME_free)) fn(a);
}

int Asn1IntegerSet(PASN1_INTEGER a, long v) {
  auto fn = Find<int (*)(PASN1_INTEGER, long)>(EP_ASN1_INTEGER_set);
  return fn ? fn(a, v) : 0;
}

// Serial numbers can be up to 20 bytes long, more than a long holds, so the result cannot
// represent each of them.
long Asn1IntegerGet(PASN1_INTEGER a) {
  auto fn = Find<long (*)(PASN1_INTEGER)>(EP_ASN1_INTEGER_get);
  return fn ? fn(a) : 0;
}

int I2dX509Bio(PBIO b, PX509 x) {
  auto fn = Find<int (*)(PBIO, PX509)>(EP_i2d_X509_bio);
  return fn ? fn(b, x) : 0;
}

// Reads one binary DER certificate, which the caller then owns; the text form goes through
// PEMReadBioX509.
PX509 D2iX509Bio(PBIO b, PX509* x) {
  auto fn = Find<PX509 (*)(PBIO, PX509*)>(EP_d2i_X509_bio);
  return fn ? fn(b, x) : nullptr;
}

// Reads the next certificate and leaves b behind it, so repeated calls walk through a bundle until
// the result is null.
PX509 PEMReadBioX509(PBIO b, PX509* x, TPemPasswordCb cb, void* u) {
  auto fn = Find<PX509 (*)(PBIO, PX509*, TPemPasswordCb, void*)>(EP_PEM_read_bio_X509);
  return fn ? fn(b, x, cb, u) : nullptr;
}

void SkX509PopFree(PSTACK st) {
  // A PKCS#12 file without extra certificates can leave the stack null.
  if (!InitSSLInterface() || !st) return;
  if (auto fn = Raw<void (*)(PSTACK)>(EP_SK_X509_POP_FREE)) return fn(st);
  // sk_X509_pop_free is a macro in every OpenSSL: the generic stack call with X509_free.
  using TFreeFn = void (*)(void*);
  using TPopFreeFn = void (*)(PSTACK, TFreeFn);
  // The generic calls run this on each element. Without it the certificates could not be released,
  // so neither call is tried.
  auto x509Free = Raw<TFreeFn>(EP_X509_free);
  if (!x509Free) return;
  if (auto fn = Raw<TPopFreeFn>(EP_OPENSSL_sk_pop_free)) return fn(st, x509Free);
  if (auto fn = Raw<TPopFreeFn>(EP_sk_pop_free)) fn(st, x509Free);
}

// Writes the key as unencrypted DER, so the content of b must be kept secret.
int I2dPrivateKeyBio(PBIO b, PEVP_PKEY pkey) {
  auto fn = Find<int (*)(PBIO, PEVP_PKEY)>(EP_i2d_PrivateKey_bio);
  return fn ? fn(b, pkey) : 0;
}

// Adjusts the low bit of each of the eight bytes until its count of one bits is odd: 0x03 becomes
// 0x02, while 0x02 stays. Run it before DesSetKeyChecked, which rejects wrong parity.
void DesSetOddParity(TDesCblock* key) {
  if (auto fn = Find<void (*)(TDesCblock*)>(EP_DES_set_odd_parity)) fn(key);
}

// 0 is success. The fallback -1 equals OpenSSL's code for wrong parity, so an absent entry also
// counts as a rejected key.
int DesSetKeyChecked(const TDesCblock* key, TDesKeySchedule* schedule) {
  auto fn = Find<int (*)(const TDesCblock*, TDesKeySchedule*)>(EP_DES_set_key_checked);
  return fn ? fn(key, schedule) : -1;
}

// Handles one block of eight bytes with a schedule from DesSetKeyChecked; a non-zero enc encrypts,
// 0 decrypts. Without the entry output is not written.
void DesEcbEncrypt(const TDesCblock* Input, TDesCblock* output, TDesKeySchedule* ks, int enc) {
  if (auto fn =
          Find<void (*)(const TDesCblock*, TDesCblock*, TDesKeySchedule*, int)>(EP_DES_ecb_encrypt))
    fn(Input, output, ks, enc);
}

int CryptoNumLocks() {
  auto fn = Find<int (*)()>(EP_CRYPTO_num_locks);
  return fn ? fn() : 0;
}

// On OpenSSL 1.0 this replaces the LockingCallback that the load installed, and null leaves the
// library without locks.
void CryptoSetLockingCallback(TSslLockingCb cb) {
  if (auto fn = Find<void (*)(TSslLockingCb)>(EP_CRYPTO_set_locking_callback)) fn(cb);
}

int X509VerifyParamSet1Host(PX509_VERIFY_PARAM param, const std::string& name) {
  auto fn = Find<int (*)(PX509_VERIFY_PARAM, const char*, size_t)>(EP_X509_VERIFY_PARAM_set1_host);
  return fn ? fn(param, name.c_str(), name.size()) : 0;
}

void X509VerifyParamSetHostflags(PX509_VERIFY_PARAM param, unsigned flags) {
  auto fn = Find<void (*)(PX509_VERIFY_PARAM, unsigned)>(EP_X509_VERIFY_PARAM_set_hostflags);
  if (fn) fn(param, flags);
}

int X509VerifyParamSet1IpAsc(PX509_VERIFY_PARAM param, const std::string& ipasc) {
  auto fn = Find<int (*)(PX509_VERIFY_PARAM, const char*)>(EP_X509_VERIFY_PARAM_set1_ip_asc);
  return fn ? fn(param, ipasc.c_str()) : 0;
}

// Makes an RSA key pair that the caller frees with EvpPkeyFree, or null on failure. The classic
// route is taken only if its three main entries were found, so it cannot stop halfway for lack of
// a name.
PEVP_PKEY EvpGenerateRsaKey(int bits) {
  if (!InitSSLInterface()) return nullptr;
  constexpr unsigned long exponent = 65537;
  if (Found(EP_RSA_generate_key) && Found(EP_EVP_PKEY_new) && Found(EP_EVP_PKEY_assign)) {
    PRSA rsa = RsaGenerateKey(bits, exponent, nullptr, nullptr);
    if (!rsa) return nullptr;
    PEVP_PKEY pkey = EvpPkeyNew();
    if (pkey && EvpPkeyAssign(pkey, EvpPkeyRsa, rsa) == 1) return pkey; // pkey owns rsa now
    // The assignment did not succeed, so pkey does not own rsa and the two have to be freed
    // separately.
    if (pkey) EvpPkeyFree(pkey);
    if (auto fn = Raw<void (*)(PRSA)>(EP_RSA_free)) fn(rsa);
    return nullptr;
  }
  // OpenSSL 3 without the deprecated call: EVP_RSA_gen is a macro over this variadic function,
  // whose one extra argument for "RSA" is the size as size_t; the exponent defaults to 65537.
  using TKeygenFn = PEVP_PKEY (*)(void*, const char*, const char*, ...);
  // The cast is needed because a variadic call converts nothing: the function reads a size_t, and
  // a plain int of 2048 would be the wrong width.
  if (auto fn = Raw<TKeygenFn>(EP_EVP_PKEY_Q_keygen))
    return fn(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
  return nullptr;
}

} // namespace netloom
