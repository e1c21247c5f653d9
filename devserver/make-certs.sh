#!/usr/bin/env bash
# Makes the development CA and a localhost certificate signed by it, when missing or about
# to expire. Usage: make-certs.sh [data dir]  (default: devserver/.data)
# Trust <data dir>/ca.pem in development builds and browser tests; never in a release.
set -euo pipefail
dir="${1:-$(cd "$(dirname "$0")" && pwd)/.data}"
mkdir -p "$dir"
chmod 755 "$dir"
umask 077

# Several servers may start at once (parallel test workers): one makes the files.
exec 9>"$dir/.certs.lock"
flock 9

valid() { [ -s "$1" ] && openssl x509 -in "$1" -noout -checkend 86400 >/dev/null 2>&1; }

if ! valid "$dir/ca.pem" || [ ! -s "$dir/ca.key" ]; then
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/ca.key.new" 2>/dev/null
  openssl req -x509 -new -key "$dir/ca.key.new" -sha256 -days 3650 \
    -subj "/O=Orvane Hub development/CN=Orvane Hub development CA" \
    -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" \
    -out "$dir/ca.pem.new"
  mv "$dir/ca.key.new" "$dir/ca.key"
  mv "$dir/ca.pem.new" "$dir/ca.pem"
  rm -f "$dir/localhost.pem"
fi

# A leaf that another CA signed (the CA was remade) is remade as well.
if ! valid "$dir/localhost.pem" || [ ! -s "$dir/localhost.key" ] ||
  ! openssl verify -CAfile "$dir/ca.pem" "$dir/localhost.pem" >/dev/null 2>&1; then
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/localhost.key.new" 2>/dev/null
  openssl req -new -key "$dir/localhost.key.new" -subj "/CN=localhost" -out "$dir/localhost.csr"
  cat >"$dir/localhost.ext" <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EXT
  openssl x509 -req -in "$dir/localhost.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -CAcreateserial -CAserial "$dir/ca.srl" -sha256 -days 365 \
    -extfile "$dir/localhost.ext" -out "$dir/localhost.pem.new" 2>/dev/null
  rm -f "$dir/localhost.csr" "$dir/localhost.ext"
  mv "$dir/localhost.key.new" "$dir/localhost.key"
  mv "$dir/localhost.pem.new" "$dir/localhost.pem"
fi
# The CA certificate is public; let other users of this machine (test runners) read it.
chmod 644 "$dir/ca.pem"
