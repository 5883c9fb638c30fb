#!/bin/bash
# Makes the certificates the HTTPS transport's tests serve and present, into
# the directory given as $1: a root CA, the gateway "gw.test" (good, expired,
# and one from a CA nobody trusts), and client certificates with RSA and EC
# keys issued by the root.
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
copy_extensions = copy
[anything]
commonName = optional
[server]
basicConstraints = CA:false
keyUsage = digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:gw.test
[client]
basicConstraints = CA:false
keyUsage = digitalSignature
extendedKeyUsage = clientAuth
CNF
: > index.txt
echo 1000 > serial

q() { "$@" > /dev/null 2>&1; }

q openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
    -subj "/O=Test/CN=Test Gateway Root" -addext "basicConstraints=critical,CA:true" \
    -addext "keyUsage=keyCertSign,cRLSign"
q openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue.key -out rogue.pem -days 3650 \
    -subj "/O=Rogue/CN=Rogue Root" -addext "basicConstraints=critical,CA:true" \
    -addext "keyUsage=keyCertSign,cRLSign"

q openssl req -new -newkey rsa:2048 -nodes -keyout gw.key -out gw.csr -subj "/CN=gw.test"
q openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in gw.csr -out gw.pem -days 30 \
    -extensions server -notext
q openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in gw.csr -out expired.pem \
    -startdate 20200101000000Z -enddate 20200201000000Z -extensions server -notext
q openssl ca -batch -config ca.cnf -cert rogue.pem -keyfile rogue.key -in gw.csr -out unknown.pem -days 30 \
    -extensions server -notext

q openssl req -new -newkey rsa:2048 -nodes -keyout rsaclient.key -out rsaclient.csr -subj "/CN=rsa client"
q openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in rsaclient.csr -out rsaclient.pem -days 30 \
    -extensions client -notext
q openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ecclient.key -out ecclient.csr \
    -subj "/CN=ec client"
q openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in ecclient.csr -out ecclient.pem -days 30 \
    -extensions client -notext
