/*
 * Checks the state message in its two roles: an empty request addressed to a callback, and a
 * report carrying session, tunnel and network state. Reports are built with setters, compared as
 * hex or parsed back through a received frame, and then read with the getters. Tunnel values are
 * repeated attributes of one type, so the order of the add calls decides which index a tunnel
 * gets. Several tests feed hand-written payloads to pin how getters treat values of unexpected
 * width, and whether the caller's variable is left alone when nothing can be read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Common/TLV/StateTlv.h"
#include "include/ResultCodes.h"
#include "support/FrameBytes.h"
#include "support/MessageBytes.h"

namespace {

// Puts a report header in front of a payload given as hex. The caller supplies the payload length
// as four little-endian hex digits, and it must match: 18 bytes are "1200". The eight zero bytes
// stand where a request carries its callback token, and the final 04 and 0F are the type and id
// the parser insists on.
std::string Report(const char* payloadLengthLE, const std::string& payload)
{
    return std::string(
               "524D4C56"
               "1A00") +
           payloadLengthLE +
           "0000000000000000"
           "00000000"
           "00000000"
           "04"
           "0F" +
           payload;
}

}  // namespace

TEST(StateTlv, RequestIsAnEmptyMessageForTheMainCallback)
{
    long rc = -1;
    // Passing the token makes this a request: the eight bytes after the payload length become FF,
    // and the payload length is 0 because no attribute is added.
    CStateTlv request(rc, CIpcResponseInfo::MainCallbackToken());
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(msgbytes::FrameHexOf(request),
              "524D4C56"
              "1A00"
              "0000"
              "FFFFFFFFFFFFFFFF"
              "00000000"
              "00000000"
              "04"
              "0F");
    // The cast selects the constructor taking a callback pointer. A null callback is reported
    // through rc.
    CStateTlv nullCb(rc, static_cast<IIpcResponseCB*>(nullptr));
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
}

TEST(StateTlv, ReportBytesAndTunnelsByIndex)
{
    long rc = -1;
    CStateTlv report(rc);
    ASSERT_EQ(rc, 0);
    // The calls run in the order the attributes are expected in the bytes. The tunnel count is an
    // attribute of its own, set separately from the tunnels added after it.
    report.setSessionState(STATE_CONNECTED);
    report.setTunnelCount(2);
    report.addTunnelState(STATE_CONNECTED);
    report.addTunnelProtocolVersion(PROTOCOL_VERSION_TLS_1_2);
    report.addTunnelProtocolCipher(static_cast<ProtocolCipher>(5));
    report.addTunnelComprAlgorithm(COMPR_LZS);
    // Begins the second tunnel. It reuses attribute types 4 to 7, and nothing in the frame marks
    // the boundary; only the position among equal types links these four values.
    report.addTunnelState(STATE_RECONNECTING);
    report.addTunnelProtocolVersion(PROTOCOL_VERSION_DTLS_1_2);
    report.addTunnelProtocolCipher(static_cast<ProtocolCipher>(62));
    report.addTunnelComprAlgorithm(COMPR_DEFLATE);
    report.setNetEnvState(NETENV_CAPTIVE_PORTAL);
    ASSERT_EQ(report.SetKWNHostAddr("h"), 0);
    report.setSessionSubState(VPNCON_SUBSTATE_USER_TUNNEL_ACTIVE);
    report.setUserTunnelStateOnly(true);
    ASSERT_EQ(report.setMgmtTunSGHostName("m"), 0);
    report.setQZBrowserForCPRemediation(false);

    std::string hex = msgbytes::FrameHexOf(report);
    // The payload is 118 bytes (7600). Numbers and enums take 4 little-endian bytes, so cipher 62
    // appears as 3E000000; flags take a single byte, and host texts include their NUL.
    EXPECT_EQ(hex, Report("7600",
                          "00010004"
                          "01000000"
                          "00020004"
                          "02000000"
                          "00040004"
                          "01000000"
                          "00050004"
                          "07000000"
                          "00060004"
                          "05000000"
                          "00070004"
                          "02000000"
                          "00040004"
                          "02000000"
                          "00050004"
                          "08000000"
                          "00060004"
                          "3E000000"
                          "00070004"
                          "01000000"
                          "00090004"
                          "08000000"
                          "000D0002"
                          "6800"
                          "000E0004"
                          "10000000"
                          "00110001"
                          "01"
                          "00120002"
                          "6D00"
                          "00130001"
                          "00"));

    framebytes::ReceivedFrame received(framebytes::Hex(hex));
    CStateTlv parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    STATE state = STATE_DISCONNECTED;
    ProtocolVersion version = PROTOCOL_VERSION_SSL;
    ProtocolCipher cipher = static_cast<ProtocolCipher>(0);
    COMPR_ALGORITHM compression = static_cast<COMPR_ALGORITHM>(0);
    // Index 1 means the second occurrence of the type, counted from 0, so the state comes from the
    // second attribute 4, whose value is 02000000.
    EXPECT_EQ(parsed.getTunnelState(1, state), 0);
    EXPECT_EQ(parsed.getTunnelProtocolVersion(1, version), 0);
    EXPECT_EQ(parsed.getTunnelProtocolCipher(1, cipher), 0);
    EXPECT_EQ(parsed.getTunnelComprAlgorithm(1, compression), 0);
    EXPECT_EQ(state, STATE_RECONNECTING);
    EXPECT_EQ(version, PROTOCOL_VERSION_DTLS_1_2);
    EXPECT_EQ(cipher, 62u);
    EXPECT_EQ(compression, COMPR_DEFLATE);
    // Only two tunnels were added, so index 2 finds nothing and the output must keep the value
    // from the previous read.
    EXPECT_EQ(parsed.getTunnelState(2, state), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(state, STATE_RECONNECTING);

    unsigned int count = 0;
    VPNCON_SUBSTATE subState = VPNCON_SUBSTATE_NONE;
    NETENV_STATE netEnv = NETENV_ACCESSIBLE;
    bool userOnly = false, browser = true;
    std::string host, mgmtHost;
    // Reuses the variable that still holds the reconnecting state, so the later check for
    // connected proves that this call wrote it.
    EXPECT_EQ(parsed.getSessionState(state), 0);
    EXPECT_EQ(parsed.getTunnelCount(count), 0);
    EXPECT_EQ(parsed.getSessionSubState(subState), 0);
    EXPECT_EQ(parsed.getNetEnvState(netEnv), 0);
    EXPECT_EQ(parsed.getUserTunnelStateOnly(userOnly), 0);
    EXPECT_EQ(parsed.getQZBrowserForCPRemediation(browser), 0);
    EXPECT_EQ(parsed.GetKWNHostAddr(host), 0);
    EXPECT_EQ(parsed.getMgmtTunSGHostName(mgmtHost), 0);
    EXPECT_EQ(state, STATE_CONNECTED);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(subState, VPNCON_SUBSTATE_USER_TUNNEL_ACTIVE);
    EXPECT_EQ(netEnv, NETENV_CAPTIVE_PORTAL);
    EXPECT_TRUE(userOnly);
    EXPECT_FALSE(browser);
    EXPECT_EQ(host, "h");
    EXPECT_EQ(mgmtHost, "m");

    // An arbitrary start value. No active tunnel was set, and the getter must report that without
    // touching the 9.
    unsigned int index = 9;
    EXPECT_EQ(parsed.getActiveTunnelIndex(index), TLV_ERROR_NO_ATTRIBUTE);
    EXPECT_EQ(index, 9u);
}

TEST(StateTlv, RemainingAttributesRoundTrip)
{
    long rc = -1;
    CStateTlv report(rc);
    ASSERT_EQ(rc, 0);
    report.setActiveTunnelIndex(1);
    report.setAggregateTunnelState(STATE_PAUSED);
    report.setNetCtrlState(NETCTRL_BLOCKED);
    report.setNetType(NETWORK_TYPE_UNTRUSTED);
    report.SetKWNStatus(KWN_STATUS_DISABLED);
    report.setMgmtTunSessionState(STATE_AUTHENTICATING);
    report.setMgmtTunSessionSubState(VPNCON_SUBSTATE_OPTIMIZING_CONNECTION);

    framebytes::ReceivedFrame received(framebytes::Hex(msgbytes::FrameHexOf(report)));
    CStateTlv parsed(rc, received.get());
    ASSERT_EQ(rc, 0);
    // The outputs below start at values different from those sent, so a getter that returned 0
    // without writing would be caught.
    unsigned int index = 0;
    STATE aggregate = STATE_CONNECTING, mgmt = STATE_CONNECTING;
    NETCTRL_STATE netCtrl = NETCTRL_AVAILABLE;
    NETWORK_TYPE netType = NETWORK_TYPE_TRUSTED;
    KWN_STATUS kwn = KWN_STATUS_ENABLED;
    VPNCON_SUBSTATE mgmtSub = VPNCON_SUBSTATE_NONE;
    EXPECT_EQ(parsed.getActiveTunnelIndex(index), 0);
    EXPECT_EQ(parsed.getAggregateTunnelState(aggregate), 0);
    EXPECT_EQ(parsed.getNetCtrlState(netCtrl), 0);
    EXPECT_EQ(parsed.getNetType(netType), 0);
    EXPECT_EQ(parsed.GetKWNStatus(kwn), 0);
    EXPECT_EQ(parsed.getMgmtTunSessionState(mgmt), 0);
    EXPECT_EQ(parsed.getMgmtTunSessionSubState(mgmtSub), 0);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(aggregate, STATE_PAUSED);
    EXPECT_EQ(netCtrl, NETCTRL_BLOCKED);
    EXPECT_EQ(netType, NETWORK_TYPE_UNTRUSTED);
    EXPECT_EQ(kwn, KWN_STATUS_DISABLED);
    EXPECT_EQ(mgmt, STATE_AUTHENTICATING);
    EXPECT_EQ(mgmtSub, VPNCON_SUBSTATE_OPTIMIZING_CONNECTION);
}

// Getters copy what the frame holds, not what a setter would have written. Too few bytes are
// accepted, too many are refused, and a basic value is not a usable source for a 4-byte field.
TEST(StateTlv, ValueWidthsAsReceived)
{
    // attr 1 holds one byte; attr 8 five bytes; attr 9 a basic value.
    framebytes::ReceivedFrame received(framebytes::Hex(Report("1200",
                                                              "00010001"
                                                              "05"
                                                              "00080005"
                                                              "0102030405"
                                                              "80090002")));
    long rc = -1;
    CStateTlv parsed(rc, received.get());
    ASSERT_EQ(rc, 0);

    // Four distinct bytes show exactly which are overwritten. The one received byte 05 replaces
    // the low 44 and the other three survive, so a caller should initialise the variable before
    // reading.
    STATE state = static_cast<STATE>(0x11223344);
    EXPECT_EQ(parsed.getSessionState(state), 0);
    EXPECT_EQ(static_cast<uint32_t>(state), 0x11223305u) << "only the lowest byte is filled";

    STATE aggregate = STATE_PAUSED;
    // Five bytes do not fit the 4-byte output. Nothing is copied, not even a truncated part, so
    // the paused state remains.
    EXPECT_EQ(parsed.getAggregateTunnelState(aggregate), TLV_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(aggregate, STATE_PAUSED);

    NETENV_STATE netEnv = NETENV_ACCESSIBLE;
    // Type 8009 has its high bit set, so the 0002 after it is the value itself and there is no
    // value field to copy from.
    EXPECT_EQ(parsed.getNetEnvState(netEnv), TLV_ERROR_NOT_TLV_FIELD);
}

TEST(StateTlv, EmptyHostTextsAreRefused)
{
    long rc = -1;
    CStateTlv report(rc);
    ASSERT_EQ(rc, 0);
    // Unlike the gateway URL of the start parameters, an empty host is an error here and is not
    // stored as a lone NUL.
    EXPECT_EQ(report.SetKWNHostAddr(""), TLV_ERROR_BAD_PARAMETER);
    EXPECT_EQ(report.setMgmtTunSGHostName(""), TLV_ERROR_BAD_PARAMETER);
    // With its NUL this text would need 65536 bytes, one more than a 16-bit length can express.
    EXPECT_EQ(report.SetKWNHostAddr(std::string(65535, 'k')), TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
    EXPECT_EQ(report.GetAttributeCount(), 0u);
}

// An empty payload does not excuse a wrong header: type 03 and id 10 are each refused although the
// rest of the frame is well formed.
TEST(StateTlv, WrongIdOrTypeIsRefused)
{
    long rc = -1;
    framebytes::ReceivedFrame wrongType(
        framebytes::Hex("524D4C56 1A00 0000 0000000000000000 00000000 00000000 03 0F"));
    CStateTlv byType(rc, wrongType.get());
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    framebytes::ReceivedFrame wrongId(
        framebytes::Hex("524D4C56 1A00 0000 0000000000000000 00000000 00000000 04 10"));
    CStateTlv byId(rc, wrongId.get());
    EXPECT_EQ(rc, TLV_ERROR_BAD_PARAMETER);
    // A reply frame (response bit set) of the right type is a state message.
    framebytes::ReceivedFrame reply(
        framebytes::Hex("524D4C56 1A00 0000 FFFFFFFFFFFFFFFF 01000000 00000000 84 0F"));
    CStateTlv fromReply(rc, reply.get());
    EXPECT_EQ(rc, 0);
}

// A 1-byte flag getter only writes its output: a caller's uninitialised bool
// (here a byte that is no valid bool) is never read, and stays as it was
// whenever no flag byte is read.
TEST(StateTlv, ByteFlagGetterNeverReadsItsOutput)
{
    struct Case {
        const char* name;
        const char* attribute;  // attribute 17 as hex, or "" when absent
        long rc;
        int written;  // the byte the getter leaves: 0 or 1, or -1 for unchanged
    };
    // A non-zero byte such as FF is stored as exactly 1, so the result is a valid bool. The empty
    // value is the odd one: the call returns 0 yet writes nothing, so success alone does not prove
    // that the flag was filled.
    const Case cases[] = {
        {"set", "0011000101", 0, 1},        {"non-zero byte", "00110001FF", 0, 1},
        {"clear", "0011000100", 0, 0},      {"absent", "", TLV_ERROR_NO_ATTRIBUTE, -1},
        {"empty value", "00110000", 0, -1}, {"too long", "001100020101", TLV_ERROR_INSUFFICIENT_BUFFER, -1},
    };
    // Differs from both 0 and 1, so an untouched byte cannot be mistaken for a written flag.
    const unsigned char garbage = 0xA5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A session state comes first so that the frame has a payload even when the flag is
        // absent. It contributes 8 bytes; with a 5-byte flag attribute the total is 13, sent as
        // 0D00.
        const std::string payload = std::string("00010004") + "01000000" + c.attribute;
        // Four hex digits and the terminator. The high length byte is fixed at 00, which limits
        // this helper code to payloads of up to 255 bytes; the longest here is 14.
        char lengthLE[5];
        snprintf(lengthLE, sizeof(lengthLE), "%02X00", static_cast<unsigned int>(payload.size() / 2));
        framebytes::ReceivedFrame received(framebytes::Hex(Report(lengthLE, payload)));
        long rc = -1;
        CStateTlv parsed(rc, received.get());
        ASSERT_EQ(rc, 0);

        // Raw bytes with the alignment of a bool. The test inspects them as unsigned char, because
        // loading a bool from a byte that is neither 0 nor 1 is undefined behaviour.
        alignas(bool) unsigned char storage[sizeof(bool)];
        memset(storage, garbage, sizeof(storage));
        bool* flag = reinterpret_cast<bool*>(storage);
        EXPECT_EQ(parsed.getUserTunnelStateOnly(*flag), c.rc);
        EXPECT_EQ(storage[0], c.written < 0 ? garbage : static_cast<unsigned char>(c.written));
    }
}

// The getters answer the same whether a value lies in the list or is held
// as an object (GetSingleTLV): the first and second tunnel, a fixed value, a
// flag and a text.
TEST(StateTlv, GettersAnswerAlikeOnceAValueIsHeldAsAnObject)
{
    long rc = -1;
    CStateTlv report(rc);
    ASSERT_EQ(rc, 0);
    // The results are combined with OR, so a single non-zero code makes the sum of them non-zero
    // and stops the test before a half-filled report is sent.
    ASSERT_EQ(report.setSessionState(STATE_CONNECTED) | report.addTunnelState(STATE_CONNECTING) |
                  report.addTunnelProtocolCipher(static_cast<ProtocolCipher>(17)) |
                  report.addTunnelState(STATE_RECONNECTING) |
                  report.addTunnelProtocolCipher(static_cast<ProtocolCipher>(18)) |
                  report.setUserTunnelStateOnly(true) | report.setMgmtTunSGHostName("gw.example.net"),
              0);
    framebytes::ReceivedFrame received(framebytes::Hex(msgbytes::FrameHexOf(report)));
    CStateTlv parsed(rc, received.get());
    ASSERT_EQ(rc, 0);

    // Captures the parsed message by reference, so each call reads its current state. The combined
    // result code is part of the returned text, which means a getter that starts to fail changes
    // the string even if its output happens to look right.
    auto readAll = [&parsed]() {
        STATE session = STATE_DISCONNECTED;
        STATE tunnels[2] = {STATE_DISCONNECTED, STATE_DISCONNECTED};
        ProtocolCipher ciphers[2] = {};
        bool only = false;
        std::string host;
        long result = parsed.getSessionState(session) | parsed.getTunnelState(0, tunnels[0]) |
                      parsed.getTunnelState(1, tunnels[1]) | parsed.getTunnelProtocolCipher(0, ciphers[0]) |
                      parsed.getTunnelProtocolCipher(1, ciphers[1]) | parsed.getUserTunnelStateOnly(only) |
                      parsed.getMgmtTunSGHostName(host);
        char text[160];
        snprintf(text, sizeof(text), "%ld %d %d %d %d %d %d %s", result, session, tunnels[0], tunnels[1],
                 ciphers[0], ciphers[1], only ? 1 : 0, host.c_str());
        return std::string(text);
    };
    // The baseline has to be taken before the first GetSingleTLV call, while the values still lie
    // in the list. It is checked against literal expectations first, so later comparisons are not
    // made with a wrong answer.
    const std::string inList = readAll();
    EXPECT_EQ(inList, "0 " + std::to_string(STATE_CONNECTED) + " " + std::to_string(STATE_CONNECTING) + " " +
                          std::to_string(STATE_RECONNECTING) + " 17 18 1 gw.example.net");
    // The same message is used throughout, so later passes run after several values have been
    // requested as objects. Reading everything again each time also shows that holding one
    // attribute does not disturb its neighbours or shift the tunnel indexes.
    for (unsigned int index : {0u, 3u, 5u}) {
        CSingleTLV* held = nullptr;
        ASSERT_EQ(parsed.GetSingleTLV(index, &held), 0);
        EXPECT_EQ(readAll(), inList) << "attribute " << index << " held";
    }
}
