#!/usr/bin/env bash
# Makes a throwaway certificate authority and a server certificate for 127.0.0.1 and
# localhost, signed by it, in DIR (created; must not hold them yet): ca.pem (what a client
# trusts), portal.crt and portal.key (kelp-portal --tls-dir DIR). The keys are made here at
# test time, valid for two days, and never leave DIR; ca.key is kept only so that a test may
# sign more. Nothing is added to any trust store.
set -euo pipefail
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dir=$1
mkdir -p -- "$dir"
for file in ca.pem ca.key portal.crt portal.key; do
  if [ -e "$dir/$file" ]; then
    echo "$0: $dir/$file exists already" >&2
    exit 1
  fi
done
umask 077
cd -- "$dir"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=Kelp test CA (throwaway)" -keyout ca.key -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout portal.key -out portal.csr 2>/dev/null
printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=critical,CA:FALSE" \
  "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >portal.ext
openssl x509 -req -in portal.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile portal.ext -out portal.crt 2>/dev/null
rm -f portal.csr portal.ext ca.srl
chmod 644 ca.pem portal.crt
