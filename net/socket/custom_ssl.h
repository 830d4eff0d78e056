// The TLS plug-in interface owned by every TCP socket: TCustomSSL with its settings, TSSLNone
// (the plug-in that can do nothing) and SSLImplementation, the factory every new TCP socket takes
// its plug-in from. The OpenSSL plug-in lives in net/socket/openssl/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace netloom {

class TTCPBlockSocket;
class TCustomSSL;

enum TSSLType : int {
  LT_all,
  LT_SSLv2,
  LT_SSLv3,
  LT_TLSv1,
  LT_TLSv1_1,
  LT_TLSv1_2,
  LT_TLSv1_3,
  LT_SSHv2
};

// What a SendBuffer or RecvBuffer that moved nothing and failed with nothing waits for: the
// descriptor readable or writable before the same call is made again (the library needs more of
// a record, or room for one), or nothing: the peer has closed the TLS connection.
enum TSSLWait : int { SW_None, SW_Read, SW_Write };

// Extra acceptance test of the peer certificate: true accepts it.
using THookVerifyCert = std::function<bool(TCustomSSL& Sender)>;

// A class reference to TCustomSSL or a descendant: makes a plug-in for its owning socket.
using TSSLClass = std::function<std::unique_ptr<TCustomSSL>(TTCPBlockSocket& Value)>;

class TCustomSSL {
public:
  explicit TCustomSSL(TTCPBlockSocket& Value) : FSocket(&Value) {}
  virtual ~TCustomSSL() = default;
  TCustomSSL(const TCustomSSL&) = delete;
  TCustomSSL& operator=(const TCustomSSL&) = delete;

  // Copies the settings (not the hook, the socket or the SSH fields) from another plug-in.
  virtual void Assign(const TCustomSSL& Value);

  virtual std::string LibVersion() { return {}; }
  virtual std::string LibName() { return {}; }

  // Client / server handshake on the owner's descriptor. The base class fails ("SSL/TLS support
  // is not compiled!").
  virtual bool Connect();
  virtual bool Accept();
  // One-way / two-way TLS closure; the TCP connection stays open.
  virtual bool Shutdown();
  virtual bool BiShutdown();
  // Count transferred; 0 without an error when the call must wait (see PendingWait) or the
  // peer has closed the TLS connection; a value <= 0 with LastError set on a failure. Neither
  // waits for the peer: the owning socket does the waiting, within its caller's time-out.
  virtual int SendBuffer(const void* Buffer, int Len);
  virtual int RecvBuffer(void* Buffer, int Len);
  // Decrypted bytes the library already holds for reading.
  virtual int WaitingData();

  virtual std::string GetSSLVersion() { return {}; }
  virtual std::string GetPeerSubject() { return {}; }
  virtual int32_t GetPeerSerialNo() { return -1; }
  virtual std::string GetPeerIssuer() { return {}; }
  virtual std::string GetPeerName() { return {}; }
  virtual uint32_t GetPeerNameHash() { return 0; }
  // MD5 of the peer certificate, 16 raw bytes.
  virtual std::string GetPeerFingerprint() { return {}; }
  virtual std::string GetCertInfo() { return {}; }
  virtual std::string GetCipherName() { return {}; }
  virtual int GetCipherBits() { return 0; }
  virtual int GetCipherAlgBits() { return 0; }
  // The library's verification result of the peer certificate, 0 = verified.
  virtual int GetVerifyCert() { return 1; }
  virtual bool CreateSelfSignedCert(const std::string& Host);

  // The OnVerifyCert hook's answer, true when it is unassigned.
  bool DoVerifyCert() { return FOnVerifyCert ? FOnVerifyCert(*this) : true; }

  // --- properties ---
  const THookVerifyCert& OnVerifyCert() const { return FOnVerifyCert; }
  void SetOnVerifyCert(THookVerifyCert Value) { FOnVerifyCert = std::move(Value); }
  bool SSLEnabled() const { return FSSLEnabled; }
  // Why the last SendBuffer / RecvBuffer moved nothing without an error.
  TSSLWait PendingWait() const { return FPendingWait; }
  int LastError() const { return FLastError; }
  const std::string& LastErrorDesc() const { return FLastErrorDesc; }
  TSSLType SSLType() const { return FSSLType; }
  void SetSSLType(TSSLType Value) { FSSLType = Value; }
  // The oldest protocol version that LT_all may agree on (LT_TLSv1 up to LT_TLSv1_3); LT_all,
  // the default, leaves the library's own floor. A version-specific SSLType pins its one version
  // and ignores this.
  TSSLType MinVersion() const { return FMinVersion; }
  void SetMinVersion(TSSLType Value) { FMinVersion = Value; }
  const std::string& KeyPassword() const { return FKeyPassword; }
  void SetKeyPassword(std::string Value) { FKeyPassword = std::move(Value); }
  const std::string& Ciphers() const { return FCiphers; }
  void SetCiphers(std::string Value) { FCiphers = std::move(Value); }
  const std::string& CertificateFile() const { return FCertificateFile; }
  void SetCertificateFile(std::string Value) { FCertificateFile = std::move(Value); }
  const std::string& PrivateKeyFile() const { return FPrivateKeyFile; }
  void SetPrivateKeyFile(std::string Value) { FPrivateKeyFile = std::move(Value); }
  const std::string& Certificate() const { return FCertificate; }
  void SetCertificate(std::string Value) { FCertificate = std::move(Value); }
  const std::string& PrivateKey() const { return FPrivateKey; }
  void SetPrivateKey(std::string Value) { FPrivateKey = std::move(Value); }
  const std::string& PFX() const { return FPFX; }
  void SetPFX(std::string Value) { FPFX = std::move(Value); }
  const std::string& PFXfile() const { return FPFXfile; }
  void SetPFXfile(std::string Value) { FPFXfile = std::move(Value); }
  const std::string& CertCA() const { return FCertCA; }
  void SetCertCA(std::string Value) { FCertCA = std::move(Value); }
  const std::string& CertCAFile() const { return FCertCAFile; }
  virtual void SetCertCAFile(const std::string& Value) { FCertCAFile = Value; }
  const std::string& TrustCertificate() const { return FTrustCertificate; }
  void SetTrustCertificate(std::string Value) { FTrustCertificate = std::move(Value); }
  const std::string& TrustCertificateFile() const { return FTrustCertificateFile; }
  void SetTrustCertificateFile(std::string Value) { FTrustCertificateFile = std::move(Value); }
  bool VerifyCert() const { return FVerifyCert; }
  void SetVerifyCert(bool Value) { FVerifyCert = Value; }
  const std::string& Username() const { return FUsername; }
  void SetUsername(std::string Value) { FUsername = std::move(Value); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(std::string Value) { FPassword = std::move(Value); }
  const std::string& SSHChannelType() const { return FSSHChannelType; }
  void SetSSHChannelType(std::string Value) { FSSHChannelType = std::move(Value); }
  const std::string& SSHChannelArg1() const { return FSSHChannelArg1; }
  void SetSSHChannelArg1(std::string Value) { FSSHChannelArg1 = std::move(Value); }
  const std::string& SSHChannelArg2() const { return FSSHChannelArg2; }
  void SetSSHChannelArg2(std::string Value) { FSSHChannelArg2 = std::move(Value); }
  int CertComplianceLevel() const { return FCertComplianceLevel; }
  void SetCertComplianceLevel(int Value) { FCertComplianceLevel = Value; }
  const std::string& SNIHost() const { return FSNIHost; }
  void SetSNIHost(std::string Value) { FSNIHost = std::move(Value); }

protected:
  // LastError -1, "SSL/TLS support is not compiled!".
  void ReturnError();

  THookVerifyCert FOnVerifyCert;
  TTCPBlockSocket* FSocket; // the owner; never null
  bool FSSLEnabled = false;
  TSSLWait FPendingWait = SW_None;
  int FLastError = 0;
  std::string FLastErrorDesc;
  TSSLType FSSLType = LT_all;
  TSSLType FMinVersion = LT_all;
  std::string FKeyPassword;
  std::string FCiphers;
  std::string FCertificateFile;
  std::string FPrivateKeyFile;
  std::string FCertificate;
  std::string FPrivateKey;
  std::string FPFX;
  std::string FPFXfile;
  std::string FCertCA;
  std::string FCertCAFile;
  std::string FTrustCertificate;
  std::string FTrustCertificateFile;
  bool FVerifyCert = true;
  std::string FUsername;
  std::string FPassword;
  std::string FSSHChannelType;
  std::string FSSHChannelArg1;
  std::string FSSHChannelArg2;
  int FCertComplianceLevel = -1;
  std::string FSNIHost;
};

// The plug-in without TLS: every operation fails with "SSL/TLS support is not compiled!".
class TSSLNone : public TCustomSSL {
public:
  using TCustomSSL::TCustomSSL;
  std::string LibVersion() override { return "Without SSL support"; }
  std::string LibName() override { return "ssl_none"; }
};

// The factory every TCP socket created from now on takes its plug-in from. TSSLNone until the
// OpenSSL binding loads at program start and installs its own.
TSSLClass& SSLImplementation();
// The factory of TSSLNone, to restore the default.
TSSLClass SSLNoneClass();

} // namespace netloom
