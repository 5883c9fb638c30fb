#!/bin/bash
# Makes the signers that the file-signature tests judge, into the directory
# given as $1. Each NAME gets NAME.key and NAME.pem (and NAME.der):
#   root        the anchor
#   inter       intermediate CA under root
#   signer      code signing, OU TEAM123456, under inter
#   otherteam   code signing, OU OTHERTEAM1, under inter
#   server      server authentication only, OU TEAM123456, under inter
#   noeku       no extended key usage at all, OU TEAM123456, under inter
#   stranger    code signing, OU TEAM123456, self-signed: under no anchor
#   expired     code signing, OU TEAM123456, under inter, valid in 2020 only
#   otherroot   a second root, for stores that trust more than the anchor
#   imposter    code signing, the signer's very subject, under otherroot
set -euo pipefail
cd "$1"

cat > ca.cnf <<'CNF'
[ca]
default_ca = ca_default
[ca_default]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = anything
unique_subject = no
[anything]
organizationName = optional
commonName = optional
organizationalUnitName = optional
[v3_ca]
basicConstraints = critical,CA:true
keyUsage = keyCertSign,cRLSign
[codesign]
basicConstraints = CA:false
keyUsage = digitalSignature
extendedKeyUsage = codeSigning
[server]
basicConstraints = CA:false
keyUsage = digitalSignature
extendedKeyUsage = serverAuth
[noeku]
basicConstraints = CA:false
keyUsage = digitalSignature
CNF
: > index.txt
echo 2000 > serial

q() { "$@" > /dev/null 2>&1; }
key() { q openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"; }
# leaf NAME SUBJECT EXTENSIONS [extra x509 options]
leaf() {
    local name=$1 subject=$2 ext=$3
    shift 3
    key "$name"
    q openssl req -new -key "$name.key" -out "$name.csr" -subj "$subject"
    q openssl x509 -req -in "$name.csr" -CA inter.pem -CAkey inter.key -CAcreateserial -days 30 -sha256 \
        -extfile ca.cnf -extensions "$ext" -out "$name.pem" "$@"
}

key root
q openssl req -x509 -key root.key -out root.pem -days 3650 -subj "/O=Velmora Test/CN=Velmora Test Root" \
    -addext "basicConstraints=critical,CA:true" -addext "keyUsage=keyCertSign,cRLSign"
key inter
q openssl req -new -key inter.key -out inter.csr -subj "/O=Velmora Test/CN=Velmora Test Code CA"
q openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 0x10 -days 1000 -sha256 \
    -extfile ca.cnf -extensions v3_ca -out inter.pem

leaf signer "/O=Velmora Test/OU=TEAM123456/CN=Velmora Code" codesign
leaf otherteam "/O=Other Test/OU=OTHERTEAM1/CN=Other Code" codesign
leaf server "/O=Velmora Test/OU=TEAM123456/CN=vpn.example.com" server
leaf noeku "/O=Velmora Test/OU=TEAM123456/CN=Velmora Plain" noeku

key stranger
q openssl req -x509 -key stranger.key -out stranger.pem -days 30 \
    -subj "/O=Velmora Test/OU=TEAM123456/CN=Velmora Code" \
    -addext "keyUsage=digitalSignature" -addext "extendedKeyUsage=codeSigning"

key expired
q openssl req -new -key expired.key -out expired.csr -subj "/O=Velmora Test/OU=TEAM123456/CN=Velmora Code"
q openssl ca -batch -config ca.cnf -cert inter.pem -keyfile inter.key -in expired.csr -out expired.pem \
    -startdate 20200101000000Z -enddate 20201231235959Z -extensions codesign -notext

key otherroot
q openssl req -x509 -key otherroot.key -out otherroot.pem -days 3650 -subj "/O=Other Test/CN=Other Test Root" \
    -addext "basicConstraints=critical,CA:true" -addext "keyUsage=keyCertSign,cRLSign"
key imposter
q openssl req -new -key imposter.key -out imposter.csr -subj "/O=Velmora Test/OU=TEAM123456/CN=Velmora Code"
q openssl x509 -req -in imposter.csr -CA otherroot.pem -CAkey otherroot.key -set_serial 0x20 -days 30 \
    -sha256 -extfile ca.cnf -extensions codesign -out imposter.pem

for name in root inter signer otherteam server noeku stranger expired otherroot imposter; do
    q openssl x509 -in "$name.pem" -outform DER -out "$name.der"
done
rm -f ./*.csr ./[0-9]*.pem
