#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the certificates the TLS tests and the https end-to-end run use, into this folder:
#
#   ca.pem         the test CA (trusted only where a test adds it itself)
#   server.key     the one key of every server certificate below
#   good.pem       127.0.0.1, ::1 and localhost, issued by the test CA
#   wronghost.pem  issued by the test CA for another host name only
#   expired.pem    127.0.0.1, issued by the test CA, expired in 2001
#   stranger.pem   127.0.0.1, issued by a CA nobody trusts (its key is thrown away)
#
# The files are kept in the repository so that tests need no openssl at run time (the
# Windows build runs them where there is none). The valid ones last until 2066; run this
# again only to change them.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# One signing setup for both CAs: fixed dates, extensions from the named section.
cat >ca.cnf <<'CNF'
[ca]
default_ca = test_ca
[test_ca]
dir = .
database = $dir/index-$ENV::CA.txt
serial = $dir/serial-$ENV::CA
new_certs_dir = $dir
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = $ENV::SAN
CNF

valid_from=20260101000000Z
valid_until=20660101000000Z
export SAN=DNS:unused

# make_ca NAME SUBJECT: a self-signed CA in NAME.pem with its key in NAME.key.
make_ca() {
    export CA=$1
    : >"index-$CA.txt"
    echo 1000 >"serial-$CA"
    openssl genrsa -out "$CA.key" 2048 2>/dev/null
    openssl req -new -key "$CA.key" -subj "/CN=$2" -out "$CA.csr"
    openssl ca -batch -config ca.cnf -selfsign -keyfile "$CA.key" -in "$CA.csr" -out "$CA.pem" \
        -extensions ca_ext -startdate "$valid_from" -enddate "$valid_until" -notext 2>/dev/null
}

# issue CA NAME SAN FROM UNTIL: NAME.pem for server.key, issued by CA.
issue() {
    export CA=$1 SAN=$3
    openssl req -new -key server.key -subj "/CN=Kestrane test server ($2)" -out "$2.csr"
    openssl ca -batch -config ca.cnf -cert "$CA.pem" -keyfile "$CA.key" -in "$2.csr" \
        -out "$2.pem" -extensions server_ext -startdate "$4" -enddate "$5" -notext 2>/dev/null
}

make_ca ca "Kestrane test CA"
make_ca stranger-ca "Kestrane stranger CA"
openssl genrsa -out server.key 2048 2>/dev/null

loopback="IP:127.0.0.1, IP:::1, DNS:localhost"
issue ca good "$loopback" "$valid_from" "$valid_until"
issue ca wronghost "DNS:elsewhere.example" "$valid_from" "$valid_until"
issue ca expired "$loopback" 20010101000000Z 20010102000000Z
issue stranger-ca stranger "$loopback" "$valid_from" "$valid_until"

cp ca.pem server.key good.pem wronghost.pem expired.pem stranger.pem "$out/"
echo "test certificates written to $out"
