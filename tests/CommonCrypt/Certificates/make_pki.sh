#!/bin/bash
# Makes the certificates the certificate tests judge, into the directory
# given as $1: a root, an intermediate, leaves of both key kinds with and
# without extensions, and odd ones (expired, weak, odd names).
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
[v3_ca]
basicConstraints = critical,CA:true
keyUsage = keyCertSign,cRLSign
[leaf]
basicConstraints = CA:false
keyUsage = digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectAltName = DNS:vpn.example.com,DNS:*.vpn.example.com,IP:10.1.2.3,IP:7f00:1::,email:ops@example.com
crlDistributionPoints = URI:http://crl.example.com/inter.crl
authorityInfoAccess = OCSP;URI:http://ocsp.example.com/
[codesign]
keyUsage = digitalSignature
extendedKeyUsage = codeSigning
[bare]
[notca]
basicConstraints = CA:false
[cdp_ca]
basicConstraints = critical,CA:true
keyUsage = keyCertSign,cRLSign
crlDistributionPoints = URI:http://crl.example.com/same.crl
[cdp_leaf]
basicConstraints = CA:false
keyUsage = digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:cdp.example.com
crlDistributionPoints = URI:http://crl.example.com/same.crl,URI:https://crl2.example.com:8443/x.crl
CNF
: > index.txt
echo 1000 > serial

q() { "$@" > /dev/null 2>&1; }

q openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 \
    -subj "/C=US/O=Acme, Inc./CN=Acme Root" -addext "basicConstraints=critical,CA:true" \
    -addext "keyUsage=keyCertSign,cRLSign"
q openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -keyout inter.key -out inter.csr \
    -subj "/O=Acme/OU=Gateways/OU=Ops & More/CN=Acme Intermediate"
q openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 0x2a -days 1000 -sha384 \
    -extfile ca.cnf -extensions v3_ca -out inter.pem
q openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key -out leaf.csr \
    -subj "/C=DE/ST=Bayern/O=Acme/OU=VPN/CN=vpn.example.com/emailAddress=ops@example.com"
q openssl x509 -req -in leaf.csr -CA inter.pem -CAkey inter.key -set_serial 0x0123456789ABCDEF01 -days 400 \
    -sha384 -extfile ca.cnf -extensions leaf -out leaf.pem
q openssl req -new -newkey rsa:2048 -nodes -keyout rsaleaf.key -out rsaleaf.csr -subj "/CN=10.1.2.3"
q openssl x509 -req -in rsaleaf.csr -CA root.pem -CAkey root.key -set_serial 7 -days 30 \
    -extfile ca.cnf -extensions bare -out rsaleaf.pem
q openssl req -new -newkey rsa:2048 -nodes -keyout codesign.key -out codesign.csr -subj "/CN=Acme Code"
q openssl x509 -req -in codesign.csr -CA root.pem -CAkey root.key -set_serial 8 -days 30 \
    -extfile ca.cnf -extensions codesign -out codesign.pem
# Expired and not yet valid, through openssl ca, which takes explicit dates.
q openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout dated.key -out dated.csr \
    -subj "/CN=dated.example.com"
q openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in dated.csr -out expired.pem \
    -startdate 20200101000000Z -enddate 20200201000000Z -extensions bare -notext
q openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in dated.csr -out future.pem \
    -startdate 20600101000000Z -enddate 20610101000000Z -extensions bare -notext
# Weak ones: a 1024-bit RSA key, an MD5 and a SHA-1 signature.
q openssl req -x509 -newkey rsa:1024 -nodes -keyout weak.key -out rsa1024.pem -days 30 -subj "/CN=weak"
q openssl req -x509 -key root.key -out md5.pem -days 30 -md5 -subj "/CN=md5 signed"
q openssl req -x509 -key root.key -out sha1.pem -days 30 -sha1 -subj "/CN=sha1 signed"
# Odd names: three common names, two attributes in one RDN, escapes, UTF-8.
q openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout odd.key -out odd.pem \
    -days 30 -utf8 -multivalue-rdn \
    -subj "/CN=first/CN=second+OU=inside/CN=third/O=Quote \"and\" back\\\\slash;semi/L=Zürich/OU= lead"
# For the collective store: an expired code-signing certificate, and two
# stand-ins with the intermediate's name and key, one self-signed and one
# that is not a CA.
q openssl req -new -key codesign.key -out oldsign.csr -subj "/CN=Acme Old Code"
q openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in oldsign.csr -out oldsign.pem \
    -startdate 20200101000000Z -enddate 20200201000000Z -extensions codesign -notext
q openssl req -x509 -key inter.key -out interself.pem -days 30 \
    -subj "/O=Acme/OU=Gateways/OU=Ops & More/CN=Acme Intermediate" \
    -addext "basicConstraints=critical,CA:true" -addext "keyUsage=keyCertSign,cRLSign"
q openssl req -new -key inter.key -out internoca.csr -subj "/O=Acme/OU=Gateways/OU=Ops & More/CN=Acme Intermediate"
q openssl x509 -req -in internoca.csr -CA root.pem -CAkey root.key -set_serial 0x2b -days 30 \
    -extfile ca.cnf -extensions notca -out internoca.pem
# A client certificate FIPS mode refuses: a 1024-bit RSA key under the root.
q openssl req -new -newkey rsa:1024 -nodes -keyout weakleaf.key -out weakleaf.csr -subj "/CN=weak client"
q openssl x509 -req -in weakleaf.csr -CA root.pem -CAkey root.key -set_serial 0x2e -days 30 \
    -extfile ca.cnf -extensions bare -out weakleaf.pem
# A chain whose two certificates name the same CRL.
q openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout cdpinter.key -out cdpinter.csr \
    -subj "/CN=Acme CDP Intermediate"
q openssl x509 -req -in cdpinter.csr -CA root.pem -CAkey root.key -set_serial 0x2c -days 30 \
    -extfile ca.cnf -extensions cdp_ca -out cdpinter.pem
q openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout cdpleaf.key -out cdpleaf.csr \
    -subj "/CN=cdp.example.com"
q openssl x509 -req -in cdpleaf.csr -CA cdpinter.pem -CAkey cdpinter.key -set_serial 0x2d -days 30 \
    -extfile ca.cnf -extensions cdp_leaf -out cdpleaf.pem
rm -f *.csr
