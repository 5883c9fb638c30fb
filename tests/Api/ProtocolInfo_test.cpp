// Tunnel entries of the statistics: the four labels filled from the agent's
// numbers, and copies.

#include "Api/ProtocolInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds one connected and one idle tunnel entry and reads each label back through
// getProtocolValue, then checks that a copy matches its source.
TEST(ProtocolInfoTest, FillsTheFourLabelsFromTheTunnelsNumbers)
{
    ProtocolInfo tunnel(STATE_CONNECTED, PROTOCOL_VERSION_TLS_1_2, static_cast<ProtocolCipher>(0),
                        COMPR_DEFLATE, true);
    EXPECT_TRUE(tunnel.isActive());
    EXPECT_EQ("Connected", tunnel.getProtocolValue(ProtocolInfo::State));
    // The expected text comes from the translator itself, so rewording a protocol name there does
    // not break this check; the label only has to pass it through.
    EXPECT_EQ(CProtocolTranslator::ProtocolVersionToString(PROTOCOL_VERSION_TLS_1_2),
              tunnel.getProtocolValue(ProtocolInfo::Protocol));
    // Cipher number 0 has no name of its own, so it takes the fall-back text.
    EXPECT_EQ("Unknown", tunnel.getProtocolValue(ProtocolInfo::Cipher));
    EXPECT_EQ(CProtocolTranslator::CompressionToString(COMPR_DEFLATE),
              tunnel.getProtocolValue(ProtocolInfo::Compression));
    // A key that is not one of the labels yields an empty string.
    EXPECT_EQ("", tunnel.getProtocolValue("Protocol State:"));

    // Authenticating counts as disconnected; unknown numbers give the
    // translator's fall-backs.
    ProtocolInfo idle(STATE_AUTHENTICATING, static_cast<ProtocolVersion>(99),
                      static_cast<ProtocolCipher>(999), static_cast<COMPR_ALGORITHM>(9), false);
    EXPECT_FALSE(idle.isActive());
    EXPECT_EQ("Disconnected", idle.getProtocolValue(ProtocolInfo::State));
    EXPECT_EQ("Unknown", idle.getProtocolValue(ProtocolInfo::Protocol));
    // The fall-back differs by label: compression 9 reads "None", whereas protocol 99 reads
    // "Unknown".
    EXPECT_EQ("None", idle.getProtocolValue(ProtocolInfo::Compression));

    ProtocolInfo copy(&tunnel);
    EXPECT_TRUE(copy.isActive());
    // Comparing whole maps covers all labels at once.
    EXPECT_EQ(tunnel.getProtocolMap(), copy.getProtocolMap());
}

TEST(ProtocolInfoTest, StringTableListsTheLabelsThenNull)
{
    const char* const* table = ProtocolInfo::getProtocolInfoStringTable();
    EXPECT_EQ(ProtocolInfo::State, table[0]);
    EXPECT_EQ(ProtocolInfo::Protocol, table[1]);
    EXPECT_EQ(ProtocolInfo::Cipher, table[2]);
    EXPECT_EQ(ProtocolInfo::Compression, table[3]);
    // The null entry ends the table, so a caller can walk it without a count.
    EXPECT_EQ(nullptr, table[4]);
}

}  // namespace
