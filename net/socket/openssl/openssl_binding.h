// The OpenSSL libraries (libssl and libcrypto), bound at run time.
//
// Nothing here is linked against OpenSSL or needs its headers: both shared libraries are opened
// with the dynamic loader by file name (DLLSSLName, DLLUtilName) and every function is looked up
// by name into an entry-point table. Each wrapper below first makes sure the libraries are
// loaded (InitSSLInterface) and, when they are not or the entry point is absent, returns a fixed
// default instead of calling: 0 or no object unless its comment says otherwise. A wrapper without
// a result then does nothing.
//
// OpenSSL 1.1 and 3 turned several classic names into macros or renamed them (SSL_library_init,
// SSLv23_method, SSLeay_version, SSL_get_peer_certificate, X509_NAME_hash, ...). Where the
// classic name is absent, its wrapper calls the current equivalent instead, so the same code
// runs on OpenSSL 1.0, 1.1 and 3.
//
// Loading and unloading are serialised by one process-wide lock; the loaded flag is read without
// it. The opaque types and the constants are the library's published ABI, declared here by hand
// (the values are those of OpenSSL's public headers: ssl.h, tls1.h, x509_vfy.h, crypto.h, evp.h,
// asn1.h, bio.h, prov_ssl.h); the names carry our own spelling so that they can never collide
// with OpenSSL's macros should both be included in one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace netloom {

// --- opaque library objects (only ever handed back to the library) ---
namespace openssl_abi {
struct SSL;
struct SSL_CTX;
struct SSL_METHOD;
struct SSL_CIPHER;
struct X509;
struct X509_NAME;
struct X509_VERIFY_PARAM;
struct EVP_PKEY;
struct EVP_MD;
struct BIO;
struct BIO_METHOD;
struct PKCS12;
struct RSA;
struct ASN1_STRING; // ASN1_TIME, ASN1_UTCTIME and ASN1_INTEGER are all this type
struct STACK;       // STACK_OF(X509) and every other OpenSSL stack
} // namespace openssl_abi

using PSSL = openssl_abi::SSL*;
using PSSL_CTX = openssl_abi::SSL_CTX*;
using PSSL_METHOD = const openssl_abi::SSL_METHOD*;
using PSSL_CIPHER = const openssl_abi::SSL_CIPHER*;
using PX509 = openssl_abi::X509*;
using PX509_NAME = openssl_abi::X509_NAME*;
using PX509_VERIFY_PARAM = openssl_abi::X509_VERIFY_PARAM*;
using PEVP_PKEY = openssl_abi::EVP_PKEY*;
using PEVP_MD = const openssl_abi::EVP_MD*;
using PBIO = openssl_abi::BIO*;
using PBIO_METHOD = const openssl_abi::BIO_METHOD*;
using PBIO_METHOD_OWN = openssl_abi::BIO_METHOD*; // one made with BioMethNew
using PPKCS12 = openssl_abi::PKCS12*;
using PRSA = openssl_abi::RSA*;
using PASN1_TIME = openssl_abi::ASN1_STRING*;
using PASN1_UTCTIME = openssl_abi::ASN1_STRING*;
using PASN1_INTEGER = openssl_abi::ASN1_STRING*;
using PSTACK = openssl_abi::STACK*;

// DES_cblock and DES_key_schedule (16 rounds of 8 bytes).
using TDesCblock = unsigned char[8];
struct TDesKeySchedule {
  alignas(4) unsigned char Data[128];
};

// pem_password_cb: fills buf (size bytes) with the password, returns its length.
using TPemPasswordCb = int (*)(char* buf, int size, int rwflag, void* userdata);
// The verification callback of SSL_CTX_set_verify (X509_STORE_CTX is opaque).
using TSslVerifyCb = int (*)(int preverify_ok, void* x509_store_ctx);
// The locking callback of OpenSSL 1.0: mode bit 0 set = take lock n, clear = release it.
using TSslLockingCb = void (*)(int mode, int n, const char* file, int line);

// --- constants of the library's ABI ---
// SSL_get_error results (ssl.h).
inline constexpr int SslErrorNone = 0;
inline constexpr int SslErrorSsl = 1;
inline constexpr int SslErrorWantRead = 2;
inline constexpr int SslErrorWantWrite = 3;
inline constexpr int SslErrorWantX509Lookup = 4;
inline constexpr int SslErrorSyscall = 5;
inline constexpr int SslErrorZeroReturn = 6;
// SSL_ctrl / SSL_CTX_ctrl commands (ssl.h) and their arguments (tls1.h, prov_ssl.h).
inline constexpr int SslCtrlSetTlsextHostname = 55; // SSL_CTRL_SET_TLSEXT_HOSTNAME
inline constexpr int TlsextNametypeHostName = 0;    // TLSEXT_NAMETYPE_host_name
inline constexpr int SslCtrlSetMinProtoVersion = 123;
inline constexpr int SslCtrlSetMaxProtoVersion = 124;
inline constexpr int Ssl3Version = 0x0300;
inline constexpr int Tls1Version = 0x0301;
inline constexpr int Tls1_1Version = 0x0302;
inline constexpr int Tls1_2Version = 0x0303;
inline constexpr int Tls1_3Version = 0x0304;
// SSL_CTX_set_verify modes (ssl.h).
inline constexpr int SslVerifyNone = 0;
inline constexpr int SslVerifyPeer = 1;
// SSL_FILETYPE_PEM / SSL_FILETYPE_ASN1 (x509.h).
inline constexpr int SslFiletypePem = 1;
inline constexpr int SslFiletypeAsn1 = 2;
// X509_V_OK and X509_V_ERR_APPLICATION_VERIFICATION (x509_vfy.h).
inline constexpr long X509VOk = 0;
inline constexpr long X509VErrApplicationVerification = 50;
// EVP_PKEY_RSA = NID_rsaEncryption (obj_mac.h); MBSTRING_ASC (asn1.h).
inline constexpr int EvpPkeyRsa = 6;
inline constexpr int MbstringAsc = 0x1001;
// OpenSSL_version / SSLeay_version type for the version text (crypto.h).
inline constexpr int OpenSSLVersionText = 0;
// OPENSSL_init_ssl / OPENSSL_init_crypto options (crypto.h, ssl.h).
inline constexpr uint64_t OpenSSLInitLoadCryptoStrings = 0x00000002;
inline constexpr uint64_t OpenSSLInitAddAllCiphers = 0x00000004;
inline constexpr uint64_t OpenSSLInitAddAllDigests = 0x00000008;
inline constexpr uint64_t OpenSSLInitLoadSslStrings = 0x00200000;
// CRYPTO_LOCK, bit 0 of the locking callback's mode (crypto.h).
inline constexpr int CryptoLock = 1;

// --- loading ---
// File names handed to the dynamic loader unchanged (its search path decides which file is
// found). Defaults "libssl.so" and "libcrypto.so". Set them before the first load.
std::string& DLLSSLName();
std::string& DLLUtilName();
// "libssl.so" and "libcrypto.so" exist only where the development package is installed. When a
// configured name does not load, the versioned names of the run-time package are tried in turn
// (".so.3", then ".so.1.1"). On by default; tests switch it off to simulate a missing library.
bool& SSLVersionedFallback();
// Full paths of the loaded files (empty while nothing is loaded).
std::string SSLLibFile();
std::string SSLUtilFile();

// Loads both libraries, looks up every entry point and initialises the library, once; true when
// both are loaded. Safe to call repeatedly and from any thread.
bool InitSSLInterface();
// Releases the library state and unloads both files; always true.
bool DestroySSLInterface();
// Both libraries are loaded and initialised.
bool IsSSLloaded();
// Whether the entry point of that exact name was found in the loaded libraries (diagnostics).
bool SSLEntryPointFound(std::string_view Name);

// --- libssl ---
int SslGetError(PSSL s, int ret_code); // 1 when absent
int SslLibraryInit();                  // 1 when absent
void SslLoadErrorStrings();
int SslCtxSetCipherList(PSSL_CTX ctx, const std::string& str);
PSSL_CTX SslCtxNew(PSSL_METHOD method);
void SslCtxFree(PSSL_CTX ctx);
int SslSetFd(PSSL s, int fd);
PSSL_METHOD SslMethodV2();
PSSL_METHOD SslMethodV3();
PSSL_METHOD SslMethodTLSV1();
PSSL_METHOD SslMethodTLSV11();
PSSL_METHOD SslMethodTLSV12();
PSSL_METHOD SslMethodV23();
PSSL_METHOD SslMethodTLS();
int SslCtxUsePrivateKey(PSSL_CTX ctx, PEVP_PKEY pkey);
int SslCtxUsePrivateKeyASN1(int pk, PSSL_CTX ctx, const std::string& d);
int SslCtxUseRSAPrivateKeyFile(PSSL_CTX ctx, const std::string& file, int type);
int SslCtxUseCertificate(PSSL_CTX ctx, PX509 x);
int SslCtxUseCertificateASN1(PSSL_CTX ctx, const std::string& d);
int SslCtxUseCertificateFile(PSSL_CTX ctx, const std::string& file, int type);
int SslCtxUseCertificateChainFile(PSSL_CTX ctx, const std::string& file);
int SslCtxCheckPrivateKey(PSSL_CTX ctx);
void SslCtxSetDefaultPasswdCb(PSSL_CTX ctx, TPemPasswordCb cb);
void SslCtxSetDefaultPasswdCbUserdata(PSSL_CTX ctx, void* u);
// CApath is not used when empty.
int SslCtxLoadVerifyLocations(PSSL_CTX ctx, const std::string& CAfile, const std::string& CApath);
long SslCtxCtrl(PSSL_CTX ctx, int cmd, long larg, void* parg);
PSSL SslNew(PSSL_CTX ctx);
void SslFree(PSSL s);
int SslAccept(PSSL s);                          // -1 when absent
int SslConnect(PSSL s);                         // -1 when absent
int SslShutdown(PSSL s);                        // -1 when absent
int SslRead(PSSL s, void* buf, int num);        // -1 when absent
int SslPeek(PSSL s, void* buf, int num);        // -1 when absent
int SslWrite(PSSL s, const void* buf, int num); // -1 when absent
int SslPending(PSSL s);
// A reference the caller releases with X509Free.
PX509 SslGetPeerCertificate(PSSL s);
std::string SslGetVersion(PSSL s); // empty when absent
void SslCtxSetVerify(PSSL_CTX ctx, int mode, TSslVerifyCb cb);
PSSL_CIPHER SslGetCurrentCipher(PSSL s);
std::string SslCipherGetName(PSSL_CIPHER c); // empty when absent
int SslCipherGetBits(PSSL_CIPHER c, int& alg_bits);
long SslGetVerifyResult(PSSL s);                      // 50 when absent
long SslCtrl(PSSL s, int cmd, long larg, void* parg); // 50 when absent
// Beyond the classic table: what verification needs.
int SslCtxSetDefaultVerifyPaths(PSSL_CTX ctx);
PX509_VERIFY_PARAM SslGet0Param(PSSL s);
// The host name the peer's certificate must match (RFC 6125 rules, the library's own check,
// partial wildcards refused).
int SslSet1Host(PSSL s, const std::string& hostname);
// The IP address (dotted or colon form) the peer's certificate must carry as an address entry.
int SslSet1IpAsc(PSSL s, const std::string& ip);

// --- libcrypto ---
PX509 X509New();
void X509Free(PX509 x);
// The one-line form of the name, at most size - 1 characters; empty when absent.
std::string X509NameOneline(PX509_NAME a, int size);
PX509_NAME X509GetSubjectName(PX509 a);
PX509_NAME X509GetIssuerName(PX509 a);
unsigned long X509NameHash(PX509_NAME x);
int X509Digest(PX509 data, PEVP_MD type, unsigned char* md, unsigned int* len);
int X509Print(PBIO b, PX509 a);
int X509SetVersion(PX509 x, long version);
int X509SetPubkey(PX509 x, PEVP_PKEY pkey);
int X509SetIssuerName(PX509 x, PX509_NAME name);
int X509NameAddEntryByTxt(PX509_NAME name, const std::string& field, int type,
                          const std::string& bytes, int loc, int set);
int X509Sign(PX509 x, PEVP_PKEY pkey, PEVP_MD md);
PASN1_TIME X509GmtimeAdj(PASN1_TIME s, long adj);
int X509SetNotBefore(PX509 x, PASN1_TIME tm);
int X509SetNotAfter(PX509 x, PASN1_TIME tm);
PASN1_INTEGER X509GetSerialNumber(PX509 x);
PEVP_PKEY EvpPkeyNew();
void EvpPkeyFree(PEVP_PKEY pk);
int EvpPkeyAssign(PEVP_PKEY pkey, int type, void* key);
void EvpCleanup();
PEVP_MD EvpGetDigestByName(const std::string& name);
std::string SSLeayVersion(int t); // empty when absent
void ErrErrorStringN(unsigned long e, char* buf, size_t len);
unsigned long ErrGetError(); // 1 when absent
void ErrClearError();
void ErrFreeStrings();
void ErrRemoveState(unsigned long pid);
void OpenSSLAddAllAlgorithms(); // OPENSSL_add_all_algorithms_noconf
void CryptoCleanupAllExData();
void RandScreen();
PBIO BioNew(PBIO_METHOD b);
void BioFreeAll(PBIO b);
PBIO_METHOD BioSMem();
size_t BioCtrlPending(PBIO b);
int BioRead(PBIO b, void* buf, int len);        // -2 when absent
int BioWrite(PBIO b, const void* buf, int len); // -2 when absent
PPKCS12 D2iPKCS12Bio(PBIO b, PPKCS12* p12);
int PKCS12Parse(PPKCS12 p12, const std::string& pass, PEVP_PKEY& pkey, PX509& cert, PSTACK& ca);
void PKCS12Free(PPKCS12 p12);
PRSA RsaGenerateKey(int bits, unsigned long e, void* callback, void* cb_arg);
PASN1_UTCTIME Asn1UtctimeNew();
void Asn1UtctimeFree(PASN1_UTCTIME a);
int Asn1IntegerSet(PASN1_INTEGER a, long v);
long Asn1IntegerGet(PASN1_INTEGER a);
int I2dX509Bio(PBIO b, PX509 x);
PX509 D2iX509Bio(PBIO b, PX509* x);
PX509 PEMReadBioX509(PBIO b, PX509* x, TPemPasswordCb cb, void* u);
// Frees a STACK_OF(X509) and every certificate in it.
void SkX509PopFree(PSTACK st);
int I2dPrivateKeyBio(PBIO b, PEVP_PKEY pkey);
void DesSetOddParity(TDesCblock* key);
int DesSetKeyChecked(const TDesCblock* key, TDesKeySchedule* schedule); // -1 when absent
void DesEcbEncrypt(const TDesCblock* Input, TDesCblock* output, TDesKeySchedule* ks, int enc);
int CryptoNumLocks();
void CryptoSetLockingCallback(TSslLockingCb cb);
// Beyond the classic table.
// A BIO type of the caller's own (OpenSSL 1.1 and later): null when the library lacks any of
// the calls it and its use need (the BIO calls below and SslSetBio).
using TBioWriteCb = int (*)(PBIO, const char*, int);
using TBioReadCb = int (*)(PBIO, char*, int);
using TBioCtrlCb = long (*)(PBIO, int, long, void*);
PBIO_METHOD_OWN BioMethNew(int type, const char* name, TBioWriteCb write, TBioReadCb read,
                           TBioCtrlCb ctrl);
void BioMethFree(PBIO_METHOD_OWN method);
void BioSetData(PBIO b, void* data);
void* BioGetData(PBIO b);
void BioSetInit(PBIO b, int init);
void BioSetFlags(PBIO b, int flags);
void BioClearFlags(PBIO b, int flags);
// Both directions through one BIO: SSL_set_bio(s, bio, bio) takes over that one reference.
void SslSetBio(PSSL s, PBIO rbio, PBIO wbio);
int X509VerifyParamSet1Host(PX509_VERIFY_PARAM param, const std::string& name);
int X509VerifyParamSet1IpAsc(PX509_VERIFY_PARAM param, const std::string& ipasc);
void X509VerifyParamSetHostflags(PX509_VERIFY_PARAM param, unsigned flags);
// A new RSA key pair of that size with the public exponent 65537: RSA_generate_key where the
// library still has it, else EVP_PKEY_Q_keygen (OpenSSL 3). The caller frees it.
PEVP_PKEY EvpGenerateRsaKey(int bits);

} // namespace netloom
