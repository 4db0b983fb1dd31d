#!/bin/sh
# Test certificates in folder $1: a CA (ca.crt), a certificate it signs for
# 127.0.0.1 and localhost (local.*), one it signs for another name only
# (other.*), and a self-signed one for 127.0.0.1 (self.*).
set -e
cd "$1"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Corvid Test CA" \
  -keyout ca.key -out ca.crt
sign() {
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$2" -keyout "$1.key" -out "$1.csr"
  printf 'subjectAltName=%s\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
    -extfile "$1.ext" -out "$1.crt"
}
sign local 127.0.0.1 "IP:127.0.0.1,DNS:localhost"
sign other other.invalid "DNS:other.invalid"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" -keyout self.key -out self.crt
