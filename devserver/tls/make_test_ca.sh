#!/bin/sh
# Creates the test certificate authorities for local servers: a CA with a server
# certificate for localhost, and a second, unrelated CA with its own server certificate
# for tests that must see verification fail.
# Usage: make_test_ca.sh <output folder> [openssl program]
set -eu

out=$1
openssl=${2:-openssl}
mkdir -p "$out"
cd "$out"
umask 077

make_ca() { # name, common name
  "$openssl" req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$1.key" -out "$1.pem" -days 3650 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

make_server() { # name, issuing CA
  "$openssl" req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$1.key" -out "$1.pem" -days 3650 -subj "/CN=localhost" \
    -CA "$2.pem" -CAkey "$2.key" \
    -addext "basicConstraints=critical,CA:FALSE" \
    -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=serverAuth" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" 2>/dev/null
}

make_ca ca "Zorvan Test CA"
make_server server ca
make_ca other_ca "Zorvan Unrelated Test CA"
make_server other_server other_ca
chmod 644 ca.pem server.pem other_ca.pem other_server.pem
