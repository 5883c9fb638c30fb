/*
 * Turns numeric protocol, cipher and compression values into display text. Small enumerations go
 * through a switch, while protocol versions and ciphers index constant tables whose row order is
 * the numbering itself. Each lookup checks the range before it subtracts one to reach the row, and
 * a number outside the range gets a fallback text instead of an error. The functions keep no state
 * and need no call order.
 */
#include "Common/Utility/ProtocolTranslator.h"

namespace {

// Row order is the contract: version n is read from index n - 1, so version 4 gives "IKEv2/IPsec".
// A new version goes at the end.
const char* const kProtocolVersionNames[] = {
    "TLSv1.0", "SSL",     "DTLSv1.0", "IKEv2/IPsec", "IKEv2/IPsec NAT-T",
    "TLSv1.1", "TLSv1.2", "DTLSv1.2", "TLSv1.3",
};

// Index i holds the name of cipher i + 1. The older entries write "AES_128"
// with an underscore, the newer ones "AES128" without.
const char* const kCipherNames[] = {
    "RSA_RC4_128_MD5",
    "RSA_RC4_128_SHA1",
    "RSA_DES_56_SHA1",
    "RSA_3DES_168_SHA1",
    "RSA_AES_128_SHA1",
    "RSA_AES_256_SHA1",
    "ENC_NULL_MD5",
    "ENC_NULL_SHA1",
    "RC4_128",
    "RC4_128_MD5",
    "RC4_128_SHA1",
    "DES_56",
    "DES_56_MD5",
    "DES_56_SHA1",
    "DES_56_SHA256",
    "DES_56_SHA384",
    "DES_56_SHA512",
    "3DES_168",
    "3DES_168_MD5",
    "3DES_168_SHA1",
    "3DES_168_SHA256",
    "3DES_168_SHA384",
    "3DES_168_SHA512",
    "AES_128",
    "AES_128_MD5",
    "AES_128_SHA1",
    "AES_128_SHA256",
    "AES_128_SHA384",
    "AES_128_SHA512",
    "AES_192",
    "AES_192_MD5",
    "AES_192_SHA1",
    "AES_192_SHA256",
    "AES_192_SHA384",
    "AES_192_SHA512",
    "AES_256",
    "AES_256_MD5",
    "AES_256_SHA1",
    "AES_256_SHA256",
    "AES_256_SHA384",
    "AES_256_SHA512",
    "AEAD_AES_128_GCM",
    "AEAD_AES_192_GCM",
    "AEAD_AES_256_GCM",
    "RSA_AES_128_SHA256",
    "RSA_AES_256_SHA256",
    "DHE_RSA_AES_128_SHA256",
    "DHE_RSA_AES_256_SHA256",
    "ECDHE_ECDSA_AES256_GCM_SHA384",
    "ECDHE_RSA_AES256_GCM_SHA384",
    "DHE_RSA_AES256_GCM_SHA384",
    "AES256_GCM_SHA384",
    "ECDHE_ECDSA_AES256_SHA384",
    "ECDHE_RSA_AES256_SHA384",
    "ECDHE_ECDSA_AES128_GCM_SHA256",
    "ECDHE_RSA_AES128_GCM_SHA256",
    "DHE_RSA_AES128_GCM_SHA256",
    "AES128_GCM_SHA256",
    "ECDHE_ECDSA_AES128_SHA256",
    "ECDHE_RSA_AES128_SHA256",
    "DHE_RSA_AES256_SHA",
    "DHE_RSA_AES128_SHA",
};

static_assert(sizeof(kProtocolVersionNames) / sizeof(kProtocolVersionNames[0]) == 9,
              "protocol versions are numbered 1 to 9");
// Ties the table length to the upper bound tested in ProtocolCipherToString, so a missing row
// fails the build instead of letting the lookup read past the array. It checks the count only: two
// swapped rows would still compile.
static_assert(sizeof(kCipherNames) / sizeof(kCipherNames[0]) == PROTOCOL_CIPHER_LAST,
              "cipher suites are numbered 1 to 62");

}  // namespace

std::string CProtocolTranslator::ProtocolVersionToString(ConnectProtocolType type)
{
    switch (type) {
        case PROTOCOL_TYPE_SSL:
            return "SSL";
        case PROTOCOL_TYPE_IPSEC:
            return "IPsec";
    }
    // Reached by any number without a case, since the enumeration can hold values it does not
    // name.
    return "Unknown";
}

std::string CProtocolTranslator::ProtocolVersionToString(ProtocolVersion version)
{
    // Compared as unsigned so that any value of the underlying type is safe.
    unsigned int v = static_cast<unsigned int>(version);
    // Zero is refused first, so v - 1 cannot wrap around. The top value 9 reads index 8,
    // "TLSv1.3".
    if (v >= 1 && v <= 9) {
        return kProtocolVersionNames[v - 1];
    }
    return "Unknown";
}

std::string CProtocolTranslator::ProtocolCipherToString(ProtocolCipher cipher)
{
    unsigned int v = static_cast<unsigned int>(cipher);
    // Cipher 62 reads index 61, the last row; 0 and 63 fall through to "Unknown".
    if (v >= PROTOCOL_CIPHER_FIRST && v <= PROTOCOL_CIPHER_LAST) {
        return kCipherNames[v - 1];
    }
    return "Unknown";
}

std::string CProtocolTranslator::CompressionToString(COMPR_ALGORITHM algorithm)
{
    switch (algorithm) {
        case COMPR_DEFLATE:
            return "Deflate";
        case COMPR_LZS:
            return "LZS";
    }
    return "None";
}
