#!/usr/bin/env bash
# make-signing-cert.sh DIR
# Makes a certificate authority and a code-signing certificate issued by it
# into DIR (ca.pem; publisher.pem with publisher.key), for one test run; each
# run makes new ones. Valid for two days.
set -euo pipefail
dir=$1
mkdir -p "$dir"
rm -f "$dir"/*
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=Mirel(s) test CA $(date -u +%Y%m%dT%H%M%S)" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout publisher.key -out publisher.csr \
  -subj "/CN=Mirel(s) test publisher" 2>/dev/null
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=codeSigning" >publisher.ext
openssl x509 -req -in publisher.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile publisher.ext -out publisher.pem 2>/dev/null
# The CA's key is not needed once the certificate is issued.
rm -f ca.key ca.srl publisher.csr publisher.ext
chmod 600 publisher.key
