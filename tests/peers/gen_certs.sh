#!/usr/bin/env bash
# The test certificates: a test CA and the server certificates the TLS tests and test servers
# present. Nothing is added to the system's trust store; clients trust the CA through a CA file
# (or SSL_CERT_FILE for OpenSSL's default verify paths).
#
#   gen_certs.sh OUTDIR        (OUTDIR is created; about 1.5 s)
#
# Writes into OUTDIR:
#   ca.pem / ca.key                 the test CA ("/CN=Test CA")
#   localhost.pem / .key            CA-issued, RSA; SAN DNS:localhost, IP:127.0.0.1, IP:::1
#   wrong.pem / .key                CA-issued for DNS:wrong.example only
#   selfsigned.pem / .key           the right names, but not issued by the CA
#   expired.pem / .key              CA-issued, the right names, valid 2020-01-01..2020-01-02
#   named.pem / .key                CA-issued, right names, serial 4660, subject
#                                   /C=CZ/O=Netloom Test/CN=localhost/emailAddress=postmaster@localhost
#   wildcard.pem / .key             CA-issued for DNS:*.wild.test only
#   partial.pem / .key              CA-issued for DNS:f*.partial.test only (a partial wildcard)
#   notify.pem / .key               CA-issued for DNS:notify-api.line.me, the notification
#                                   poster's constant endpoint, served on loopback in a namespace
#   localhost.der / localhost.key.der       the good leaf and its key (PKCS#1) in DER form
#   localhost-enc.key               the good leaf's key, PEM, encrypted with the password "secret"
#   localhost.p12                   the good leaf and its key as PKCS#12, password "secret"
#   localhost-chain.pem             the good leaf followed by the CA certificate
# Keys are left readable by everyone: they protect nothing, and servers that drop root
# (Dovecot) read them as another user.
set -euo pipefail
CERTS=$1
mkdir -p "$CERTS"
cd "$CERTS"
q() { "$@" 2>/dev/null || { echo "gen_certs.sh: failed: $*" >&2; exit 1; }; } # openssl is chatty

# The CA: critical basicConstraints and keyUsage plus a key identifier, so that strict verifiers
# accept the chains too.
q openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
  -keyout ca.key -out ca.pem -subj "/CN=Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -addext "subjectKeyIdentifier=hash"

# Extensions of a server certificate: $1 = SAN list, $2 = key usage (RSA keys also encipher).
leafext() {
  printf '%s\n' "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,${2:-digitalSignature}" \
    "extendedKeyUsage=serverAuth" "subjectKeyIdentifier=hash" \
    "authorityKeyIdentifier=keyid" "subjectAltName=$1"
}
leafext "DNS:localhost,IP:127.0.0.1,IP:::1" "digitalSignature,keyEncipherment" >localhost.ext
leafext "DNS:localhost,IP:127.0.0.1,IP:::1" >localhost-ec.ext
leafext "DNS:wrong.example" >wrong.ext
leafext "DNS:*.wild.test" >wildcard.ext
leafext "DNS:f*.partial.test" >partial.ext
leafext "DNS:notify-api.line.me" >notify.ext

# The good leaf has an RSA key (servers and the RSA-only key loaders need one); the others get
# P-256 keys, which are made in a fraction of the time.
EC=(-newkey ec -pkeyopt ec_paramgen_curve:P-256)
RSA=(-newkey rsa:2048)

issue() { # NAME SUBJECT EXTFILE KEYTYPE [openssl x509 options...]: a CA-issued NAME.pem / .key
  local name=$1 subject=$2 ext=$3 keytype=$4
  shift 4
  local -n key="$keytype"
  q openssl req "${key[@]}" -nodes -keyout "$name.key" -out "$name.csr" -subj "$subject"
  q openssl x509 -req -sha256 -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
    -days 825 -extfile "$ext" -out "$name.pem" "$@"
}
issue localhost /CN=localhost localhost.ext RSA
issue wrong /CN=wrong.example wrong.ext EC
issue wildcard "/CN=*.wild.test" wildcard.ext EC
issue partial "/CN=f*.partial.test" partial.ext EC
issue notify /CN=notify-api.line.me notify.ext EC
issue named "/C=CZ/O=Netloom Test/CN=localhost/emailAddress=postmaster@localhost" \
  localhost-ec.ext EC -set_serial 4660

# Self-signed: the right names, but no CA vouches for it.
q openssl req -x509 "${EC[@]}" -nodes -sha256 -days 825 \
  -keyout selfsigned.key -out selfsigned.pem -subj /CN=localhost \
  -addext "basicConstraints=critical,CA:FALSE" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"

# Expired: 'openssl x509' cannot set an explicit validity window, 'openssl ca' can.
cat >ca.cnf <<CNF
[ca]
default_ca = tca
[tca]
database = $CERTS/index.txt
new_certs_dir = $CERTS
serial = $CERTS/ca.srl
certificate = $CERTS/ca.pem
private_key = $CERTS/ca.key
default_md = sha256
policy = pol
unique_subject = no
[pol]
commonName = supplied
CNF
: >index.txt
q openssl req "${EC[@]}" -nodes -keyout expired.key -out expired.csr -subj /CN=localhost
q openssl ca -batch -notext -config ca.cnf -in expired.csr -out expired.pem \
  -startdate 20200101000000Z -enddate 20200102000000Z -extfile localhost-ec.ext

# Other encodings of the good leaf, for loading own certificates and keys.
q openssl x509 -in localhost.pem -outform DER -out localhost.der
q openssl rsa -in localhost.key -traditional -outform DER -out localhost.key.der
q openssl pkey -in localhost.key -aes256 -passout pass:secret -out localhost-enc.key
q openssl pkcs12 -export -in localhost.pem -inkey localhost.key -certfile ca.pem \
  -passout pass:secret -out localhost.p12
cat localhost.pem ca.pem >localhost-chain.pem

rm -f ./*.csr
chmod 644 ./*.key ./*.key.der ./*.p12
