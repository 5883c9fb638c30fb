/*
 * Pins the display texts that CProtocolTranslator gives for protocol families, protocol versions,
 * ciphers and compression methods. Numbers are cast to the enum types, so values on both sides of
 * the valid range can be tried as well as valid ones. Values outside it must give a fixed fallback
 * text.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Common/Utility/ProtocolTranslator.h"

namespace {

TEST(ProtocolTranslatorTest, ProtocolFamilyAndVersionNames)
{
    EXPECT_EQ("SSL", CProtocolTranslator::ProtocolVersionToString(PROTOCOL_TYPE_SSL));
    EXPECT_EQ("IPsec", CProtocolTranslator::ProtocolVersionToString(PROTOCOL_TYPE_IPSEC));
    // The argument's enum type picks the overload: 3 is unknown as a ConnectProtocolType but
    // DTLSv1.0 as a ProtocolVersion.
    EXPECT_EQ("Unknown", CProtocolTranslator::ProtocolVersionToString(static_cast<ConnectProtocolType>(0)));
    EXPECT_EQ("Unknown", CProtocolTranslator::ProtocolVersionToString(static_cast<ConnectProtocolType>(3)));

    // Version v is named by entry v - 1, so the order matters: v = 4 must give IKEv2/IPsec.
    const char* const names[] = {"TLSv1.0", "SSL",     "DTLSv1.0", "IKEv2/IPsec", "IKEv2/IPsec NAT-T",
                                 "TLSv1.1", "TLSv1.2", "DTLSv1.2", "TLSv1.3"};
    for (unsigned int v = 1; v <= 9; ++v) {
        EXPECT_EQ(names[v - 1],
                  CProtocolTranslator::ProtocolVersionToString(static_cast<ProtocolVersion>(v)));
    }
    EXPECT_EQ("Unknown", CProtocolTranslator::ProtocolVersionToString(static_cast<ProtocolVersion>(0)));
    EXPECT_EQ("Unknown", CProtocolTranslator::ProtocolVersionToString(static_cast<ProtocolVersion>(10)));
    EXPECT_EQ("Unknown",
              CProtocolTranslator::ProtocolVersionToString(static_cast<ProtocolVersion>(0xFFFFFFFFu)));
}

TEST(ProtocolTranslatorTest, CipherNames)
{
    const std::pair<unsigned int, const char*> spots[] = {
        {1, "RSA_RC4_128_MD5"},
        {7, "ENC_NULL_MD5"},
        {24, "AES_128"},
        {42, "AEAD_AES_128_GCM"},
        {49, "ECDHE_ECDSA_AES256_GCM_SHA384"},
        {52, "AES256_GCM_SHA384"},
        {58, "AES128_GCM_SHA256"},
        {61, "DHE_RSA_AES256_SHA"},
        {62, "DHE_RSA_AES128_SHA"},
    };
    for (const auto& s : spots) {
        EXPECT_EQ(s.second,
                  CProtocolTranslator::ProtocolCipherToString(static_cast<ProtocolCipher>(s.first)));
    }
    // The set drops duplicates, so 62 entries after 62 inserts prove that no two ciphers share a
    // name, including those not spelled out above.
    std::set<std::string> distinct;
    for (unsigned int c = 1; c <= 62; ++c) {
        std::string name = CProtocolTranslator::ProtocolCipherToString(static_cast<ProtocolCipher>(c));
        EXPECT_NE("Unknown", name);
        distinct.insert(name);
    }
    EXPECT_EQ(62u, distinct.size());
    EXPECT_EQ("Unknown", CProtocolTranslator::ProtocolCipherToString(static_cast<ProtocolCipher>(0)));
    EXPECT_EQ("Unknown", CProtocolTranslator::ProtocolCipherToString(static_cast<ProtocolCipher>(63)));
}

TEST(ProtocolTranslatorTest, CompressionNames)
{
    EXPECT_EQ("Deflate", CProtocolTranslator::CompressionToString(COMPR_DEFLATE));
    EXPECT_EQ("LZS", CProtocolTranslator::CompressionToString(COMPR_LZS));
    // Compression has a fallback of its own, None, for 0 and for 3 alike.
    EXPECT_EQ("None", CProtocolTranslator::CompressionToString(static_cast<COMPR_ALGORITHM>(0)));
    EXPECT_EQ("None", CProtocolTranslator::CompressionToString(static_cast<COMPR_ALGORITHM>(3)));
}

}  // namespace
