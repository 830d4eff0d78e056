// TSSLOpenSSL: the TLS plug-in over OpenSSL, and TSSLOpenSSLUnit, the program-start object that
// loads the library and makes this plug-in the one every new TCP socket gets.
//
// The plug-in runs the handshake, reads and writes on its socket's descriptor through the
// run-time binding (openssl_binding.h). Verification is on by default: the peer's chain against
// the system's trust store (or CertCAFile) and its name against SNIHost, which is also sent as
// the server name indication (RFC 6066 section 3) unless it is an IP address; an address is
// matched against the certificate's IP address entries instead (RFC 6125 section 1.7.2).
#pragma once

#include <cstdint>
#include <string>

#include "net/socket/custom_ssl.h"
#include "net/socket/openssl/openssl_binding.h"
#include "net/socket/wait_clock.h"

namespace netloom {

class TSSLOpenSSL : public TCustomSSL {
public:
  explicit TSSLOpenSSL(TTCPBlockSocket& Value);
  ~TSSLOpenSSL() override;

  // The library's version text, empty when it does not offer one.
  std::string LibVersion() override;
  std::string LibName() override { return "ssl_openssl"; }

  // Client handshake on the owner's connected descriptor: a fresh context per SSLType, the own
  // keys (SetSslKeys), SNIHost as server name and name to verify; with LT_all, MinVersion as the
  // oldest version agreed on. Every wait for the peer is bounded by the owner's
  // ConnectionTimeout (60 s when it is 0), and the whole handshake by it when the owner's
  // InterPacketTimeout is off. False with LastError / LastErrorDesc from the library on a failed
  // handshake; false without an error for LT_SSHv2, a failed verification result or a refusing
  // OnVerifyCert.
  bool Connect() override;
  // Server handshake on the owner's (accepted) descriptor; without own certificate or PFX, a
  // self-signed certificate is made for the peer's address first.
  bool Accept() override;
  // Sends the closure alert once and tears the TLS state down; true.
  bool Shutdown() override;
  // Sends the closure alert, half-closes the TCP connection and waits (bounded) for the peer's
  // alert; tears down; true.
  bool BiShutdown() override;
  // The count written; 0 with no error when the peer closed the TLS connection or when there is
  // no room for the record yet (PendingWait SW_Write); below 0 with the library's error kind
  // (SslErrorSsl, SslErrorSyscall, ...) in LastError and an empty text. Never waits.
  int SendBuffer(const void* Buffer, int Len) override;
  // The count read; 0 with no error when the peer closed the TLS connection or when no whole
  // record has arrived yet (PendingWait SW_Read); below 0 as SendBuffer. Never waits.
  int RecvBuffer(void* Buffer, int Len) override;
  // Decrypted bytes the library already holds.
  int WaitingData() override;

  // The negotiated protocol as the library names it ("TLSv1.2"); empty without a connection.
  std::string GetSSLVersion() override;
  // The peer certificate's subject / issuer in the one-line form "/C=CZ/CN=host".
  std::string GetPeerSubject() override;
  std::string GetPeerIssuer() override;
  // -1 without a certificate, and for a serial number that does not fit 32 bits.
  int32_t GetPeerSerialNo() override;
  // The subject's common name: after "/CN=" up to the next "/", trimmed.
  std::string GetPeerName() override;
  uint32_t GetPeerNameHash() override;
  std::string GetPeerFingerprint() override;
  // The library's printed form of the certificate, lines ended with CR LF.
  std::string GetCertInfo() override;
  std::string GetCipherName() override;
  int GetCipherBits() override;
  int GetCipherAlgBits() override;
  int GetVerifyCert() override;

  // A self-signed RSA 2048 certificate for Host (subject and issuer /C=CZ/CN=Host, serial 0,
  // valid from a day ago for 60 days, SHA-1 signature) into Certificate / PrivateKey (DER).
  bool CreateSelfSignedCert(const std::string& Host) override;
  // None of CertificateFile, Certificate, PFXfile, PFX is set.
  virtual bool NeedSigningCertificate();
  // Loads the own certificate, key, trusted CAs and PKCS#12 bundle into the context; true when
  // nothing is configured, false at the first step that fails.
  virtual bool SetSslKeys();

private:
  // Records the oldest queued library error (0 when none) with its text and clears the queue.
  bool SSLCheck();
  bool Init();
  void DeInit();
  bool Prepare();
  // The context for SSLType, null when there is none.
  PSSL_CTX NewContext();
  bool LoadPFX(const std::string& Data);
  // How long a handshake or closure may wait for the peer.
  TWaitClock HandshakeClock() const;
  // Runs the library operation (handshake, accept) with non-blocking reads and
  // writes underneath (our socket BIO, else the descriptor switched for the call), waiting for
  // readiness whenever the library asks to be called again; gives up when a wait fails. Returns the
  // last result; Error gets its error kind.
  template <typename TOperation>
  int RunBounded(TOperation Operation, const TWaitClock& Clock, int& Error);
  // One read or write of application data, without waiting: the count; 0 for the peer's
  // closure, or with PendingWait set when the library needs the descriptor readable or
  // writable first; else the library's result with its error kind in LastError.
  template <typename TOperation>
  int Transfer(TOperation Operation);
  // Records why a handshake failed: the library's queued error, else a text of our own for a
  // wait that ran out or a connection that ended.
  void HandshakeFailed(int Error);
  // The peer certificate (a reference to release with X509Free), null without one.
  PX509 PeerCertificate();

  static int PasswordCallback(char* buf, int size, int rwflag, void* userdata);
  // Gives the session the descriptor: through a socket BIO of our own where the library can
  // make one, else its own socket BIO. False when the library refuses.
  bool AttachSocket(int Fd);

public:
  // What the socket BIO of our own works on (its callbacks live in ssl_openssl.cpp).
  struct TSocketBioState {
    int Fd = -1;
    bool Eof = false; // a read found the peer's end of the stream
  };

private:
  bool FServer = false;
  PSSL FSsl = nullptr;
  PSSL_CTX FCtx = nullptr;
  int FSysError = 0; // errno right after the last library call of RunBounded
  // Null while the session uses the library's socket BIO (or has none).
  PBIO_METHOD_OWN FBioMethod = nullptr;
  TSocketBioState FBioState;
};

// Creates TSSLOpenSSL plug-ins.
TSSLClass SSLOpenSSLClass();

// Program start and end: create one in main before any socket. The constructor loads the
// libraries once and, when both load, makes TSSLOpenSSL the plug-in of every TCP socket
// created afterwards; the destructor restores TSSLNone and unloads the libraries.
class TSSLOpenSSLUnit {
public:
  TSSLOpenSSLUnit();
  ~TSSLOpenSSLUnit();
  TSSLOpenSSLUnit(const TSSLOpenSSLUnit&) = delete;
  TSSLOpenSSLUnit& operator=(const TSSLOpenSSLUnit&) = delete;
  // Whether the libraries loaded (and TSSLOpenSSL was installed).
  bool Loaded() const { return FLoaded; }

private:
  bool FLoaded;
};

} // namespace netloom
