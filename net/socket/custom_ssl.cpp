/*
 * Gives the plug-in base class its behaviour without a TLS library: each handshake, closure and
 * transfer call records the same error through ReturnError and hands back its failure value, and a
 * descendant overrides what it supports. Also holds the process-wide factory, which starts out
 * making TSSLNone.
 */
#include "net/socket/custom_ssl.h"

namespace netloom {

void TCustomSSL::ReturnError() {
  FLastError = -1;
  FLastErrorDesc = "SSL/TLS support is not compiled!";
}

void TCustomSSL::Assign(const TCustomSSL& Value) {
  FUsername = Value.FUsername;
  FPassword = Value.FPassword;
  FVerifyCert = Value.FVerifyCert;
  FSSLType = Value.FSSLType;
  FMinVersion = Value.FMinVersion;
  FKeyPassword = Value.FKeyPassword;
  FCiphers = Value.FCiphers;
  FCertificateFile = Value.FCertificateFile;
  FPrivateKeyFile = Value.FPrivateKeyFile;
  // Goes through the virtual setter, not the field, so that a descendant overriding SetCertCAFile
  // sees the new name as well.
  SetCertCAFile(Value.FCertCAFile);
  FCertCA = Value.FCertCA;
  FTrustCertificate = Value.FTrustCertificate;
  FTrustCertificateFile = Value.FTrustCertificateFile;
  FCertificate = Value.FCertificate;
  FPrivateKey = Value.FPrivateKey;
  FPFX = Value.FPFX;
  FPFXfile = Value.FPFXfile;
  FCertComplianceLevel = Value.FCertComplianceLevel;
  FSNIHost = Value.FSNIHost;
}

bool TCustomSSL::Connect() {
  ReturnError();
  return false;
}

bool TCustomSSL::Accept() {
  ReturnError();
  return false;
}

bool TCustomSSL::Shutdown() {
  ReturnError();
  return false;
}

bool TCustomSSL::BiShutdown() {
  ReturnError();
  return false;
}

int TCustomSSL::SendBuffer(const void* /*Buffer*/, int /*Len*/) {
  ReturnError();
  return -1;
}

int TCustomSSL::RecvBuffer(void* /*Buffer*/, int /*Len*/) {
  ReturnError();
  return -1;
}

int TCustomSSL::WaitingData() {
  ReturnError();
  return 0;
}

bool TCustomSSL::CreateSelfSignedCert(const std::string& /*Host*/) {
  return false;
}

TSSLClass SSLNoneClass() {
  return [](TTCPBlockSocket& Value) -> std::unique_ptr<TCustomSSL> {
    return std::make_unique<TSSLNone>(Value);
  };
}

// Returned by reference, so assigning to the result replaces the factory for later sockets;
// plug-ins already made stay as they are.
TSSLClass& SSLImplementation() {
  // Set once at program start by the OpenSSL binding, before any socket exists.
  static TSSLClass implementation = SSLNoneClass();
  return implementation;
}

} // namespace netloom
