#pragma once
// Display names of the tunnel protocol family, protocol version, cipher
// suite and compression algorithm shown in the statistics. Values outside
// the lists are legal input and give "Unknown" (or "None" for compression).

#include <string>

// Each has a fixed underlying type so that any number read from a message
// is a valid value of the enumeration.

enum ConnectProtocolType : unsigned int
{
    PROTOCOL_TYPE_SSL = 1,
    PROTOCOL_TYPE_IPSEC = 2
};

// Protocol versions 1 to 9; see ProtocolVersionToString for their names.
enum ProtocolVersion : unsigned int
{
    PROTOCOL_VERSION_TLS_1_0 = 1,
    PROTOCOL_VERSION_SSL = 2,
    PROTOCOL_VERSION_DTLS_1_0 = 3,
    PROTOCOL_VERSION_IKEV2_IPSEC = 4,
    PROTOCOL_VERSION_IKEV2_IPSEC_NAT_T = 5,
    PROTOCOL_VERSION_TLS_1_1 = 6,
    PROTOCOL_VERSION_TLS_1_2 = 7,
    PROTOCOL_VERSION_DTLS_1_2 = 8,
    PROTOCOL_VERSION_TLS_1_3 = 9
};

// Cipher-suite numbers 1 to 62; see ProtocolCipherToString for their names.
enum ProtocolCipher : unsigned int
{
    PROTOCOL_CIPHER_FIRST = 1,
    PROTOCOL_CIPHER_LAST = 62
};

enum COMPR_ALGORITHM : unsigned int
{
    COMPR_DEFLATE = 1,
    COMPR_LZS = 2
};

class CProtocolTranslator {
public:
    static std::string ProtocolVersionToString(ConnectProtocolType type);
    static std::string ProtocolVersionToString(ProtocolVersion version);
    static std::string ProtocolCipherToString(ProtocolCipher cipher);
    static std::string CompressionToString(COMPR_ALGORITHM algorithm);
};
