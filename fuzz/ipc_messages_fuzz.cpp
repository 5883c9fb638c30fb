// Every message class's parse constructor, then every getter, on a payload
// under the header that class accepts. The first input byte picks the class
// (low five bits) and, for the classes that take one, whether the values pass
// through the real value encryptor under a fixed session key (bit 7); the
// second byte is the message id for the classes that accept several. Any
// message that parses rebuilds its own payload byte for byte.
//
// Session-info messages have their own target (session_info).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Common/ExtensibleStats.h"
#include "Common/TLV/Acknowledge.h"
#include "Common/TLV/ApiCommandTlv.h"
#include "Common/TLV/CertificateInfoTlv.h"
#include "Common/TLV/ConnectFailureTlv.h"
#include "Common/TLV/ConnectIfcDataTLV.h"
#include "Common/TLV/DnldrArgsTlv.h"
#include "Common/TLV/IPCTLV.h"
#include "Common/TLV/IpcClosingTlv.h"
#include "Common/TLV/KeyExchangeTlv.h"
#include "Common/TLV/LocalLAN.h"
#include "Common/TLV/MessageTypeBitmapTlv.h"
#include "Common/TLV/NotifyAgentPreTunnelTlv.h"
#include "Common/TLV/NotifyAgentTlv.h"
#include "Common/TLV/PreferenceUpdateTlv.h"
#include "Common/TLV/ProxyAuthentication.h"
#include "Common/TLV/RedirectTlv.h"
#include "Common/TLV/SCEPTlv.h"
#include "Common/TLV/SessionCommandTlv.h"
#include "Common/TLV/StateTlv.h"
#include "Common/TLV/StatisticsTlv.h"
#include "Common/TLV/TerminateTlv.h"
#include "Common/TLV/UserAuthenticationTlv.h"
#include "Common/TLV/UserMessageTlv.h"
#include "CommonCrypt/DataCrypt.h"
#include "include/ResultCodes.h"
#include "include/startparameters/StartParameters.h"
#include "support/FuzzSupport.h"

namespace {

// Calls a getter with value-initialised outputs.
template <typename C, typename R, typename... A>
void Call(const C& m, R (C::*getter)(A...) const)
{
    // The output types come from the getter's own signature. std::decay_t strips references and
    // const, so a std::string& parameter gets a std::string of its own. The empty braces zero
    // numbers, null pointers and leave strings empty, so a getter that gives up early leaves
    // defined values behind. A getter without parameters yields an empty tuple. Since C is deduced
    // from both arguments, the getter must be declared in the message's own class: a pointer to an
    // inherited method names the base, and deduction fails.
    std::tuple<std::decay_t<A>...> outputs{};
    // The tuple elements arrive as lvalues, which is what lets them bind to non-const reference
    // parameters. The return code is dropped on purpose: an arbitrary payload often lacks an
    // attribute, so a failing getter is an ordinary outcome here. What this looks for is a crash
    // or a bad memory access inside the getter.
    std::apply([&](auto&... out) { (void)(m.*getter)(out...); }, outputs);
}

// Byte getters that take a room: the size query, a read with exactly the
// room needed, and one with too little.
template <typename Get>
void ReadBytes(Get get)
{
    // The getter reports the needed size through this reference. If it fails and leaves it alone,
    // length stays 0 and the later reads run with no room at all.
    unsigned int length = 0;
    get(static_cast<unsigned char*>(nullptr), length);
    // The extra byte keeps data() usable when length is 0. An empty vector may return a null
    // pointer, which would turn the next call into a second size query instead of a read into an
    // empty room.
    std::vector<unsigned char> buffer(length + 1);
    // room is a copy because the getter takes it by reference and may change it, while length is
    // still needed below to work out the short read.
    unsigned int room = length;
    get(buffer.data(), room);
    // Only a length of 2 or more can be halved into a room that is neither empty nor large enough.
    // A length of 1 would give 0, and 0 has nothing smaller.
    if (length > 1) {
        // Integer division keeps the room between 1 and length - 1: a length of 5 offers 2 bytes,
        // a length of 2 offers 1. The buffer is larger than the room stated, so the getter is
        // judged on how it copes with the number it is told.
        room = length / 2;
        get(buffer.data(), room);
    }
}

// Serialises a parsed message again and holds the result against the bytes it was parsed from.
// Only the payload is compared; the header fields of the rebuilt frame are not looked at. The
// comparison is with the fuzzer's own input, not with the frame that was parsed, so a parser that
// altered its source frame could not hide the change.
void Rebuilds(const CIPCTLV& message, const uint8_t* payload, size_t size)
{
    // getIpcMessage hands its frame back through this pointer, and the caller has to release it.
    CIpcMessage* frame = nullptr;
    // A message that parsed must also serialise, so a failure here is a finding and not an input
    // to skip.
    if (message.getIpcMessage(frame) != 0) {
        abort();
    }
    // The smart pointer takes over the frame at once, so it is freed on return. Otherwise each
    // input that parses would leak one frame over a long run.
    fuzzsupport::FramePtr owned(frame);
    // The length test comes first, so memcmp runs only when both sides hold size bytes. An empty
    // payload is settled by the length alone, and the size test keeps memcmp from being handed
    // pointers to nothing.
    if (frame->getPayloadLength() != size || (size != 0 && memcmp(frame->getPayload(), payload, size) != 0)) {
        abort();
    }
}

// The base's generic readers over every attribute.
void ReadAll(const CIPCTLV& m)
{
    // The count comes from the parsed payload, so the input controls it. The loop below stops at
    // 64 attributes to bound the work for one input; with 200 attributes, positions 0 to 63 are
    // read and the rest are left to the rebuild check.
    unsigned int count = m.GetAttributeCount();
    for (unsigned int i = 0; i < count && i < 64; ++i) {
        unsigned short type = 0;
        // The position is turned into a type here because the string and vector readers look up by
        // type, not by position. When a type occurs more than once, those readers are therefore
        // given the same arguments on each of its positions.
        m.GetType(i, type);
        std::string text;
        std::wstring wide;
        std::vector<unsigned char> bytes;
        // The same attribute is read as narrow text, wide text and raw bytes, whatever its real
        // format is. Each reader has to cope with content meant for another, such as an odd number
        // of bytes read as wide text.
        m.getStringValue(type, text);
        m.getStringValue(type, wide);
        m.getVectorValue(type, bytes);
        unsigned short value = 0;
        // Unlike the readers above, this one gets the position as well as the type, so repeated
        // types are told apart. The two-byte output is offered even when the attribute has another
        // length.
        m.GetAttribute(i, type, value);
    }
}

// This and the functions below that take one message are the class-specific readers. The entry
// point passes them to Parse, which runs them only on a message whose constructor reported
// success. They check no values; they exist to drive each getter over whatever the payload held.
void Acknowledge(const CAcknowledge& m)
{
    Call(m, &CAcknowledge::getAckValue);
    Call(m, &CAcknowledge::getSystemErrorValue);
}

// Calls the getters without regard to which attributes are present. A new getter on the class has
// to be added here by hand, since nothing lists them automatically.
void ConnectData(const CConnectIfcDataTLV& m)
{
    Call(m, &CConnectIfcDataTLV::GetLastConnectError);
    Call(m, &CConnectIfcDataTLV::GetConfigCookie);
    Call(m, &CConnectIfcDataTLV::GetAuthCookie);
    Call(m, &CConnectIfcDataTLV::GetResponseString);
    Call(m, &CConnectIfcDataTLV::GetCertMatchPattern);
    Call(m, &CConnectIfcDataTLV::GetEnrollmentCAHref);
    Call(m, &CConnectIfcDataTLV::GetServerCertThumbprint);
    Call(m, &CConnectIfcDataTLV::GetClientCertThumbprint);
    Call(m, &CConnectIfcDataTLV::GetProxyHost);
    Call(m, &CConnectIfcDataTLV::GetProxyPort);
    Call(m, &CConnectIfcDataTLV::GetProxyRealm);
    Call(m, &CConnectIfcDataTLV::GetProxyMessage);
    Call(m, &CConnectIfcDataTLV::GetPeerUrl);
    Call(m, &CConnectIfcDataTLV::GetOrigPeerUrl);
    Call(m, &CConnectIfcDataTLV::GetDestFilePath);
    Call(m, &CConnectIfcDataTLV::GetRVDToken);
    Call(m, &CConnectIfcDataTLV::GetRVDTicket);
    Call(m, &CConnectIfcDataTLV::GetRVDStubUrl);
    Call(m, &CConnectIfcDataTLV::GetRVDStartUrl);
    Call(m, &CConnectIfcDataTLV::GetGroupURLCookie);
    Call(m, &CConnectIfcDataTLV::GetIKEIdentity);
    Call(m, &CConnectIfcDataTLV::GetAggAuthRequest);
    Call(m, &CConnectIfcDataTLV::GetAggAuthFlag);
    Call(m, &CConnectIfcDataTLV::GetProxyString);
    Call(m, &CConnectIfcDataTLV::GetPeerPrimaryIPAddress);
    Call(m, &CConnectIfcDataTLV::GetPeerSecondaryIPAddress);
    // The bound is fixed rather than taken from GetCredentialsCount, so occurrences that do not
    // exist are asked for too. With one credential in the payload, occurrence 0 can be found while
    // 1 and 2 test the lookup past the end.
    for (unsigned int occurrence = 0; occurrence < 3; ++occurrence) {
        std::string text;
        m.GetCredentialsName(text, occurrence);
        // text goes in still holding whatever the name lookup left there, so this getter also
        // meets an output that is not empty.
        m.GetCredentialsValue(text, occurrence);
    }
    Call(m, &CConnectIfcDataTLV::GetStrapPubKey);
    Call(m, &CConnectIfcDataTLV::GetStrapDHPubKey);
    Call(m, &CConnectIfcDataTLV::GetSGFriendlyHostName);
    Call(m, &CConnectIfcDataTLV::GetConnectMessageType);
    Call(m, &CConnectIfcDataTLV::GetResponseType);
    Call(m, &CConnectIfcDataTLV::GetOpCode);
    Call(m, &CConnectIfcDataTLV::GetProxyType);
    Call(m, &CConnectIfcDataTLV::GetCredentialsCount);
    Call(m, &CConnectIfcDataTLV::GetContentType);
    Call(m, &CConnectIfcDataTLV::GetProtocolType);
    Call(m, &CConnectIfcDataTLV::GetIKEAuthMethod);
    Call(m, &CConnectIfcDataTLV::GetProtocolVersion);
    Call(m, &CConnectIfcDataTLV::GetVpnTunnelScope);
    Call(m, &CConnectIfcDataTLV::GetConnectMessageResult);
    Call(m, &CConnectIfcDataTLV::GetPID);
    Call(m, &CConnectIfcDataTLV::GetRVDTokenVerified);
    Call(m, &CConnectIfcDataTLV::GetProcessedRVDData);
    Call(m, &CConnectIfcDataTLV::GetRVDEventFired);
    Call(m, &CConnectIfcDataTLV::GetVerifyRVDTokenOnly);
    Call(m, &CConnectIfcDataTLV::GetClientCertStoreType);
    Call(m, &CConnectIfcDataTLV::GetIsSBL);
    Call(m, &CConnectIfcDataTLV::GetClientAuthCertNeeded);
    Call(m, &CConnectIfcDataTLV::GetUsePeerPrimaryIPAddress);
    // These getters take the length first and the buffer second, while ReadBytes calls with the
    // buffer first. The lambda swaps the two; the key exchange getters further down already have
    // the order that ReadBytes uses.
    ReadBytes([&](unsigned char* b, unsigned int& l) { return m.GetProxyEnPrincipal(l, b); });
    ReadBytes([&](unsigned char* b, unsigned int& l) { return m.GetProxyEnPassword(l, b); });
    ReadBytes([&](unsigned char* b, unsigned int& l) { return m.GetProxyEnAuthority(l, b); });
    ReadBytes([&](unsigned char* b, unsigned int& l) { return m.GetDataBlobBuffer(l, b); });
}

// Every output here goes through Call, including the certificate ones, so each output type must be
// default constructible for the tuple in Call to compile.
void DownloaderArgs(const CDnldrArgsTlv& m)
{
    Call(m, &CDnldrArgsTlv::GetConfigXml);
    Call(m, &CDnldrArgsTlv::GetSessionToken);
    Call(m, &CDnldrArgsTlv::GetSessionID);
    Call(m, &CDnldrArgsTlv::GetGatewayURL);
    Call(m, &CDnldrArgsTlv::GetBaseURI);
    Call(m, &CDnldrArgsTlv::GetServerCertHash);
    Call(m, &CDnldrArgsTlv::GetClientCertHash);
    Call(m, &CDnldrArgsTlv::GetOptionalModules);
    Call(m, &CDnldrArgsTlv::GetProfileURI);
    Call(m, &CDnldrArgsTlv::GetProfileHash);
    Call(m, &CDnldrArgsTlv::GetL10nURI);
    Call(m, &CDnldrArgsTlv::GetCfgCookie);
    Call(m, &CDnldrArgsTlv::GetConnectionType);
    Call(m, &CDnldrArgsTlv::GetTunnelState);
    Call(m, &CDnldrArgsTlv::GetOperatingMode);
    Call(m, &CDnldrArgsTlv::GetDetermineProxy);
    Call(m, &CDnldrArgsTlv::GetProxyType);
    Call(m, &CDnldrArgsTlv::GetUsingSmartcard);
    Call(m, &CDnldrArgsTlv::GetProxyString);
    Call(m, &CDnldrArgsTlv::GetProxyHost);
    Call(m, &CDnldrArgsTlv::GetProxyPort);
    Call(m, &CDnldrArgsTlv::GetProxyRealm);
    Call(m, &CDnldrArgsTlv::GetProxyMessage);
    Call(m, &CDnldrArgsTlv::GetProxyUser);
    Call(m, &CDnldrArgsTlv::GetProxyPassword);
    Call(m, &CDnldrArgsTlv::GetProxyAuthority);
    Call(m, &CDnldrArgsTlv::GetGatewayPrimaryIPAddress);
    Call(m, &CDnldrArgsTlv::GetGatewaySecondaryIPAddress);
    Call(m, &CDnldrArgsTlv::GetSGFriendlyHostName);
    Call(m, &CDnldrArgsTlv::GetExternalSSOLogoutUrl);
    Call(m, &CDnldrArgsTlv::GetCertificateInfo);
    Call(m, &CDnldrArgsTlv::GetAggAuthCertificateInfo);
    Call(m, &CDnldrArgsTlv::HasCertificateInfo);
    Call(m, &CDnldrArgsTlv::HasAggAuthCertificateInfo);
}

void KeyExchange(const CKeyExchangeTLV& m)
{
    // The lambda is needed although the argument order already matches, because ReadBytes expects
    // something it can call with just a buffer and a length, and a member function also needs its
    // object.
    ReadBytes([&](unsigned char* b, unsigned int& l) { return m.GetPublicKey(b, l); });
    ReadBytes([&](unsigned char* b, unsigned int& l) { return m.GetEncryptedKey(b, l); });
    Call(m, &CKeyExchangeTLV::GetVpnTunnelScope);
}

void TypeBitmap(const CMessageTypeBitmapTlv& m)
{
    Call(m, &CMessageTypeBitmapTlv::GetMessageTypeBitmap);
    Call(m, &CMessageTypeBitmapTlv::GetApplicationName);
    Call(m, &CMessageTypeBitmapTlv::GetNotificationFlag);
    Call(m, &CMessageTypeBitmapTlv::GetPID);
    Call(m, &CMessageTypeBitmapTlv::GetAppOperatingMode);
    Call(m, &CMessageTypeBitmapTlv::GetActiveClientPolicy);
    Call(m, &CMessageTypeBitmapTlv::GetNumSameAppRegistration);
    Call(m, &CMessageTypeBitmapTlv::GetToken);
}

void PreTunnel(const CNotifyAgentPreTunnelTlv& m)
{
    Call(m, &CNotifyAgentPreTunnelTlv::GetHostAddress);
    Call(m, &CNotifyAgentPreTunnelTlv::GetHostProtocol);
    Call(m, &CNotifyAgentPreTunnelTlv::GetProfileName);
    Call(m, &CNotifyAgentPreTunnelTlv::GetPrimaryHostIPAddress);
    Call(m, &CNotifyAgentPreTunnelTlv::GetSecondaryHostIPAddress);
    Call(m, &CNotifyAgentPreTunnelTlv::GetProxyString);
    Call(m, &CNotifyAgentPreTunnelTlv::GetDeviceUniqueID);
    Call(m, &CNotifyAgentPreTunnelTlv::GetPlatformVersion);
    Call(m, &CNotifyAgentPreTunnelTlv::GetDeviceType);
    Call(m, &CNotifyAgentPreTunnelTlv::GetDeviceName);
    Call(m, &CNotifyAgentPreTunnelTlv::GetDeviceGlobalUniqueID);
    Call(m, &CNotifyAgentPreTunnelTlv::GetStrapPublicKey);
    Call(m, &CNotifyAgentPreTunnelTlv::GetStrapDHPublicKey);
    Call(m, &CNotifyAgentPreTunnelTlv::GetEncodedSSOToken);
    Call(m, &CNotifyAgentPreTunnelTlv::GetDecodedSSOToken);
    Call(m, &CNotifyAgentPreTunnelTlv::GetUIProcessPID);
    Call(m, &CNotifyAgentPreTunnelTlv::GetConnectStopReason);
    Call(m, &CNotifyAgentPreTunnelTlv::GetVpnTunnelScope);
    Call(m, &CNotifyAgentPreTunnelTlv::GetConnectContinue);
    Call(m, &CNotifyAgentPreTunnelTlv::GetDetermineProxy);
    Call(m, &CNotifyAgentPreTunnelTlv::GetHostRequiresProxyWithAlwaysOn);
    Call(m, &CNotifyAgentPreTunnelTlv::GetHostMightRequireProxyWithAlwaysOn);
    Call(m, &CNotifyAgentPreTunnelTlv::GetMacAddresses);
}

void PreferenceUpdate(const CPreferenceUpdateTlv& m)
{
    Call(m, &CPreferenceUpdateTlv::getPreferenceCount);
    Call(m, &CPreferenceUpdateTlv::getAutoPreferenceCount);
    Call(m, &CPreferenceUpdateTlv::GetProfileName);
    // Indexes 0 to 3 are tried whatever the two counts say. A message with two preferences answers
    // for 0 and 1, and has to refuse 2 and 3 without reading beyond its data.
    for (unsigned int index = 0; index < 4; ++index) {
        // The outputs are declared inside the loop so that each index starts from zeroed ids, with
        // nothing carried over from the index before.
        PreferenceId id{};
        AutoPreferenceId autoId{};
        std::string value;
        m.getPreferenceSetting(index, id, value);
        // Plain and automatic preferences are numbered separately but share the loop index, so one
        // list can run out while the other still has entries.
        m.getAutoPreferenceSetting(index, autoId, value);
    }
}

void ProxyAuthentication(const CProxyAuthentication& m)
{
    Call(m, &CProxyAuthentication::GetServerName);
    Call(m, &CProxyAuthentication::GetRealm);
    Call(m, &CProxyAuthentication::GetScheme);
    Call(m, &CProxyAuthentication::GetErrorMessage);
    Call(m, &CProxyAuthentication::GetSGDomainName);
    ReadBytes([&](unsigned char* b, unsigned int& l) { return m.GetEnPrincipal(b, l); });
    ReadBytes([&](unsigned char* b, unsigned int& l) { return m.GetEnPassword(b, l); });
    ReadBytes([&](unsigned char* b, unsigned int& l) { return m.GetEnAuthority(b, l); });
}

void Scep(const SCEPTlv& m)
{
    Call(m, &SCEPTlv::GetMessageType);
    Call(m, &SCEPTlv::GetMessageStatus);
    Call(m, &SCEPTlv::GetInfoRequestType);
    Call(m, &SCEPTlv::GetProfileName);
    Call(m, &SCEPTlv::GetSGHost);
    Call(m, &SCEPTlv::GetNotificationID);
    Call(m, &SCEPTlv::GetDistName);
    Call(m, &SCEPTlv::GetCAPass);
    Call(m, &SCEPTlv::GetP12Data);
    Call(m, &SCEPTlv::GetP12Cookie);
    Call(m, &SCEPTlv::GetCertThumbprint);
    Call(m, &SCEPTlv::GetCertExpiry);
    Call(m, &SCEPTlv::GetCertAccessControl);
}

void State(const CStateTlv& m)
{
    Call(m, &CStateTlv::getSessionState);
    Call(m, &CStateTlv::getTunnelCount);
    Call(m, &CStateTlv::getActiveTunnelIndex);
    // Tunnels 0 to 3 are asked for regardless of getTunnelCount or the active index in the
    // payload, so a count that disagrees with the per-tunnel data is exercised from both sides.
    for (unsigned int tunnel = 0; tunnel < 4; ++tunnel) {
        STATE state{};
        ProtocolVersion version{};
        ProtocolCipher cipher{};
        COMPR_ALGORITHM algorithm{};
        m.getTunnelState(tunnel, state);
        m.getTunnelProtocolVersion(tunnel, version);
        m.getTunnelProtocolCipher(tunnel, cipher);
        m.getTunnelComprAlgorithm(tunnel, algorithm);
    }
    Call(m, &CStateTlv::getAggregateTunnelState);
    Call(m, &CStateTlv::getNetEnvState);
    Call(m, &CStateTlv::getNetCtrlState);
    Call(m, &CStateTlv::getNetType);
    Call(m, &CStateTlv::GetKWNStatus);
    Call(m, &CStateTlv::GetKWNHostAddr);
    Call(m, &CStateTlv::getSessionSubState);
    Call(m, &CStateTlv::getMgmtTunSessionState);
    Call(m, &CStateTlv::getMgmtTunSessionSubState);
    Call(m, &CStateTlv::getUserTunnelStateOnly);
    Call(m, &CStateTlv::getMgmtTunSGHostName);
    Call(m, &CStateTlv::getQZBrowserForCPRemediation);
}

void Statistics(const CStatisticsTlv& m)
{
    long result = 0;
    // The container reports failure of its constructor through result, in the same way as the
    // messages do, so result must be tested before the object is used.
    CExtensibleStats stats(result);
    // The order of the two conditions matters: short-circuiting keeps GetStatisticsInfo from being
    // given a container that failed to construct. Serialising then happens only for statistics
    // filled from the message.
    if (result == 0 && m.GetStatisticsInfo(stats) == 0) {
        unsigned char* data = nullptr;
        unsigned int length = 0;
        stats.GetSerialized(data, length);
    }
}

void UserMessage(const CUserMessageTlv& m)
{
    USER_MESSAGE_TYPE type{};
    m.getMessageType(type);
    Call(m, &CUserMessageTlv::getMessageText);
    Call(m, &CUserMessageTlv::getArgumentCount);
    Call(m, &CUserMessageTlv::GetMessageCount);
    // Arguments and messages are both indexed from 0 to 3 without consulting their counts, which
    // covers the first index past the end for any message with fewer than four of them.
    for (unsigned int index = 0; index < 4; ++index) {
        std::string text;
        bool translate = false;
        m.getMessageArg(index, text);
        // text is shared with the argument lookup above, so it may already hold a value when this
        // getter receives it.
        m.GetMessage(index, text, translate);
    }
}

// The request, response and failure getters are called no matter which kind of authentication
// message the payload holds. Most of them therefore face a message of another kind and must turn
// it down from its contents alone.
void UserAuthentication(const UserAuthenticationTlv& m)
{
    Call(m, &UserAuthenticationTlv::IsTypeAggAuth);
    Call(m, &UserAuthenticationTlv::IsTypeEapCredentials);
    Call(m, &UserAuthenticationTlv::IsTypeCertThumbprint);
    Call(m, &UserAuthenticationTlv::IsTypeCertSigning);
    Call(m, &UserAuthenticationTlv::IsTypeAuthComplete);
    Call(m, &UserAuthenticationTlv::IsTypeServerCert);
    Call(m, &UserAuthenticationTlv::IsTypeAggAuthCertThumbprint);
    Call(m, &UserAuthenticationTlv::GetAggAuthRequest);
    Call(m, &UserAuthenticationTlv::GetAggAuthResponse);
    Call(m, &UserAuthenticationTlv::GetAggAuthFailureResponse);
    Call(m, &UserAuthenticationTlv::GetEapCredentialsRequest);
    Call(m, &UserAuthenticationTlv::GetEapCredentialsResponse);
    Call(m, &UserAuthenticationTlv::GetCertThumbprintRequest);
    Call(m, &UserAuthenticationTlv::GetCertThumbprintResponse);
    Call(m, &UserAuthenticationTlv::GetCertThumbprintFailureResponse);
    Call(m, &UserAuthenticationTlv::GetCertSigningRequest);
    Call(m, &UserAuthenticationTlv::GetCertSigningResponse);
    Call(m, &UserAuthenticationTlv::GetCertSigningFailureResponse);
    {
        // This request is called directly because the name is used with two argument lists, and a
        // bare member pointer passed to Call could not say which one is meant. The braces keep
        // these locals out of the rest of the function.
        std::string token, id, uri, hash, primary, secondary, banner;
        std::vector<unsigned char> authData;
        m.GetAuthCompleteRequest(token, id, authData, uri, hash, primary, secondary, banner);
        // The short form reuses the two address strings that the long form may have filled, so it
        // also runs with outputs that are not empty.
        m.GetAuthCompleteRequest(primary, secondary);
    }
    Call(m, &UserAuthenticationTlv::GetAuthCompleteResponse);
    Call(m, &UserAuthenticationTlv::GetServerCertRequest);
    Call(m, &UserAuthenticationTlv::GetServerCertResponse);
    Call(m, &UserAuthenticationTlv::GetAggAuthCertThumbprintResponse);
    Call(m, &UserAuthenticationTlv::GetAggAuthCertThumbprintFailureResponse);
    Call(m, &UserAuthenticationTlv::getUserAuthType);
    Call(m, &UserAuthenticationTlv::getAggAuthMessage);
    Call(m, &UserAuthenticationTlv::getCredentialsMessage);
    Call(m, &UserAuthenticationTlv::getCredentialsIdentity);
    Call(m, &UserAuthenticationTlv::getCredentialsPassword);
    Call(m, &UserAuthenticationTlv::getCredentialsVerifyPassword);
    Call(m, &UserAuthenticationTlv::getCertStoreType);
    Call(m, &UserAuthenticationTlv::getHashAlg);
    Call(m, &UserAuthenticationTlv::getHashData);
    Call(m, &UserAuthenticationTlv::getAuthToken);
    Call(m, &UserAuthenticationTlv::getAuthID);
    Call(m, &UserAuthenticationTlv::getAuthData);
    Call(m, &UserAuthenticationTlv::getProfileURI);
    Call(m, &UserAuthenticationTlv::getProfileHash);
    Call(m, &UserAuthenticationTlv::getCertDER);
    Call(m, &UserAuthenticationTlv::getStatusCode);
    Call(m, &UserAuthenticationTlv::getUserAcceptedBannerResult);
    Call(m, &UserAuthenticationTlv::getPrimarySGIPAddress);
    Call(m, &UserAuthenticationTlv::getSecondarySGIPAddress);
    Call(m, &UserAuthenticationTlv::getCertServerAddress);
    Call(m, &UserAuthenticationTlv::getBanner);
    Call(m, &UserAuthenticationTlv::getCertType);
    Call(m, &UserAuthenticationTlv::getCertificateInfo);
    Call(m, &UserAuthenticationTlv::getAggAuthCertificateInfo);
    Call(m, &UserAuthenticationTlv::getCertThumbprint);
    Call(m, &UserAuthenticationTlv::getCertPKCS7);
    Call(m, &UserAuthenticationTlv::getAggAuthCertThumbprint);
}

void StartParameters(const CStartParameters& m)
{
    Call(m, &CStartParameters::GetSGURL);
    Call(m, &CStartParameters::GetSGCookie);
    Call(m, &CStartParameters::GetPrimarySGIPAddr);
    Call(m, &CStartParameters::GetSecondarySGIPAddr);
    using CBufferGetter = long (CStartParameters::*)(char*, unsigned int&) const;
    // The listed getters must share exactly the signature named by CBufferGetter. The braced list
    // is deduced as one element type, so adding a getter with another parameter order stops it
    // compiling; such getters get their own ReadBytes call, like the encrypted proxy values below.
    for (CBufferGetter get : {&CStartParameters::GetGUIFilePath, &CStartParameters::GetGUICmdLine,
                              &CStartParameters::GetGUIDesktop, &CStartParameters::GetCfgProtocol,
                              &CStartParameters::GetCfgModules, &CStartParameters::GetCfgClientCertTp,
                              &CStartParameters::GetCfgServerCertTp, &CStartParameters::GetGUIEnv}) {
        // These getters write char while ReadBytes works on unsigned char. The cast only changes
        // how the same buffer is viewed, so lengths need no conversion. The parentheses around
        // m.*get are required, as the call operator binds more tightly.
        ReadBytes([&](unsigned char* b, unsigned int& l) { return (m.*get)(reinterpret_cast<char*>(b), l); });
    }
    Call(m, &CStartParameters::GetProfileName);
    Call(m, &CStartParameters::GetIkeIdentity);
    Call(m, &CStartParameters::GetInvokedByCode);
    Call(m, &CStartParameters::GetInitiatorPID);
    Call(m, &CStartParameters::GetWaitForGUI);
    Call(m, &CStartParameters::GetVpnType);
    Call(m, &CStartParameters::GetAuthMethod);
    Call(m, &CStartParameters::GetDetermineProxy);
    Call(m, &CStartParameters::GetProxyType);
    Call(m, &CStartParameters::GetUsingSmartcard);
    Call(m, &CStartParameters::GetProxyString);
    Call(m, &CStartParameters::GetProxyHost);
    Call(m, &CStartParameters::GetProxyPort);
    Call(m, &CStartParameters::GetProxyRealm);
    Call(m, &CStartParameters::GetProxyMessage);
    Call(m, &CStartParameters::GetProxyUser);
    Call(m, &CStartParameters::GetProxyPswd);
    Call(m, &CStartParameters::GetProxyAuthority);
    Call(m, &CStartParameters::GetSGFriendlyHostName);
    Call(m, &CStartParameters::GetExternalSSOLogoutUrl);
    // Here the length comes first again, so the arguments are swapped and these three cannot join
    // the list above.
    ReadBytes([&](unsigned char* b, unsigned int& l) { return m.GetProxyEnUser(l, b); });
    ReadBytes([&](unsigned char* b, unsigned int& l) { return m.GetProxyEnPswd(l, b); });
    ReadBytes([&](unsigned char* b, unsigned int& l) { return m.GetProxyEnAuthority(l, b); });
    Call(m, &CStartParameters::GetCertificateInfo);
    Call(m, &CStartParameters::GetAggAuthCertificateInfo);
}

// Parses the frame as T and, when it parses, runs the getters and checks
// that the message rebuilds its payload.
template <typename T, typename Make, typename Read>
void Parse(Make make, Read read, const uint8_t* payload, size_t size)
{
    // make passes this variable to the constructor by reference, and the constructor reports
    // through it whether the payload was accepted.
    long result = 0;
    // make returns a freshly built object, so under C++17 rules it is constructed directly in
    // message and T needs no copy or move constructor. T has to be spelled out at each call
    // because it appears in no parameter; Make and Read are deduced.
    T message = make(result);
    // Refusing a payload is the normal answer to arbitrary bytes, so it ends the run quietly. No
    // getter is called on a message that failed to parse.
    if (result != 0) {
        return;
    }
    read(message);
    ReadAll(message);
    // The rebuild comes last, so a reader that disturbed the data to be serialised would show up
    // as a mismatch too.
    Rebuilds(message, payload, size);
}

}  // namespace

// Turns the two leading bytes into a class, an id and an encryptor choice, wraps the remaining
// bytes in a frame with a matching header, and lets Parse build and exercise that one class.
// Findings are reported by aborting.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    // The key is in place before any message is built, because a class given the encryptor below
    // may use it while parsing. Being fixed, it lets a saved input behave the same when it is run
    // again.
    fuzzsupport::InstallFixedSessionKey();
    // Both control bytes must be present. A size of exactly 2 goes on with an empty payload, which
    // is worth testing in itself.
    if (size < 2) {
        return 0;
    }
    // Five bits give 0 to 31. For example, a first byte of 0x94 selects 20, user authentication,
    // and its top bit turns the encryptor on; 0x14 selects the same class without it. Bits 5 and 6
    // are ignored, so 0x34 behaves like 0x14.
    const unsigned int selector = data[0] & 0x1F;
    // A null factory means no encryptor. Only cases 3, 20 and 22 pass crypt on; for the other
    // classes the top bit changes nothing.
    DataCryptFactory crypt = (data[0] & 0x80) != 0 ? &CDataCrypt::CreateDataCrypt : nullptr;
    // The byte is cast without a range check, so the id need not be one that the enumeration
    // names. It is read for each input but used only where idFromInput holds.
    const IPC_MESSAGE_ID chosenId = static_cast<IPC_MESSAGE_ID>(data[1]);
    const uint8_t* payload = data + 2;
    const size_t payloadSize = size - 2;

    // id and type of the header the class accepts.
    struct Header {
        IPC_MESSAGE_ID id;
        IPC_MESSAGE_TYPE type;
    };
    // The row number is the selector, so the order here, the list in idFromInput and the case
    // labels of the switch must change together. New classes belong at the end: inserting a row
    // would shift the later ones and make saved inputs select other classes. Rows whose id comes
    // from byte 1 never use the id written here, and row 22 has its type replaced as well.
    static const Header kHeaders[] = {
        {MESSAGE_ID_ACK_START_PARAMETERS, MESSAGE_TYPE_ACKNOWLEDGE},  // 0 acknowledge (id from byte 1)
        {MESSAGE_ID_API_CMD_HOST_SELECTION, MESSAGE_TYPE_AGENT_REQUEST},  // 1 API command (id from byte 1)
        {MESSAGE_ID_CONNECT_FAILURE, MESSAGE_TYPE_AGENT_NOTICE},  // 2
        {MESSAGE_ID_CONNECT_DATA, MESSAGE_TYPE_TUNNEL_START},  // 3 encryptable
        {MESSAGE_ID_DOWNLOADER_ARGS, MESSAGE_TYPE_DOWNLOADER},  // 4
        {MESSAGE_ID_IPC_CLOSING, MESSAGE_TYPE_LINK_CONTROL},  // 5
        {MESSAGE_ID_KEY_EXCHANGE, MESSAGE_TYPE_LINK_CONTROL},  // 6
        {MESSAGE_ID_LOCAL_LAN, MESSAGE_TYPE_AGENT_REQUEST},  // 7
        {MESSAGE_ID_MESSAGE_TYPE_BITMAP, MESSAGE_TYPE_LINK_CONTROL},  // 8
        {MESSAGE_ID_PRETUNNEL_CONNECT_HOST, MESSAGE_TYPE_TUNNEL_START},  // 9 pre-tunnel (id from byte 1)
        {MESSAGE_ID_NOTIFY_AGENT, MESSAGE_TYPE_CONFIG_NOTICE},  // 10 (id from byte 1)
        {MESSAGE_ID_PREFERENCE_UPDATE, MESSAGE_TYPE_CONFIG_NOTICE},  // 11
        {MESSAGE_ID_PROXY_AUTHENTICATION, MESSAGE_TYPE_AGENT_REQUEST},  // 12
        {MESSAGE_ID_REDIRECT, MESSAGE_TYPE_AGENT_REQUEST},  // 13
        {MESSAGE_ID_SCEP, MESSAGE_TYPE_AGENT_REQUEST},  // 14 (id from byte 1)
        {MESSAGE_ID_SESSION_CMD_DISCONNECT, MESSAGE_TYPE_SESSION_COMMAND},  // 15 (id from byte 1)
        {MESSAGE_ID_STATE, MESSAGE_TYPE_STATE},  // 16
        {MESSAGE_ID_STATISTICS, MESSAGE_TYPE_SESSION_INFO},  // 17
        {MESSAGE_ID_TERMINATE, MESSAGE_TYPE_AGENT_NOTICE},  // 18
        {MESSAGE_ID_USER_MESSAGE, MESSAGE_TYPE_AGENT_NOTICE},  // 19
        {MESSAGE_ID_USER_AUTHENTICATION, MESSAGE_TYPE_TUNNEL_START},  // 20 encryptable
        {MESSAGE_ID_START_PARAMETERS, MESSAGE_TYPE_TUNNEL_START},  // 21
        {MESSAGE_ID_MAX, MESSAGE_TYPE_MAX},  // 22 the bare base (id from byte 1), encryptable
    };
    // The table has 23 rows, so selectors 23 to 31 stop here, before they can index past its end.
    // The bound follows the table size, and up to nine more rows fit in the five selector bits.
    if (selector >= sizeof(kHeaders) / sizeof(kHeaders[0])) {
        return 0;
    }
    // These are the rows whose id is taken from the input. Leaving a class out of this list would
    // pin it to the single id in its row and leave its other ids untested.
    const bool idFromInput = selector == 0 || selector == 1 || selector == 9 || selector == 10 ||
                             selector == 14 || selector == 15 || selector == 22;
    const IPC_MESSAGE_ID id = idFromInput ? chosenId : kHeaders[selector].id;
    IPC_MESSAGE_TYPE type = kHeaders[selector].type;
    // The bare base is not tied to one type, so the same byte supplies both values: the whole byte
    // is the id, and its bits under TYPE_MASK are the type. The two therefore cannot vary
    // independently.
    if (selector == 22) {
        type = static_cast<IPC_MESSAGE_TYPE>(data[1] & CIpcMessage::TYPE_MASK);
    }
    // The frame is held by a smart pointer until this function returns, so it outlives the message
    // that Parse builds from it.
    fuzzsupport::FramePtr frame = fuzzsupport::FrameOf(id, type, payload, payloadSize);
    // Without a frame there is nothing to parse, so the input is passed over and not counted as a
    // finding.
    if (frame == nullptr) {
        return 0;
    }
    // The lambdas below capture f, id and crypt by reference. That works because Parse calls them
    // before it returns, while these locals still exist.
    const CIpcMessage& f = *frame;
    const uint8_t* p = payload;
    const size_t n = payloadSize;

    // There is no default branch: the bound check above leaves 0 to 22, and each of those has a
    // case.
    switch (selector) {
        case 0:
            // The id passed to the constructor is the one already in the frame header, so the two
            // agree and an input can be turned down only for the id itself or its payload, not for
            // a mismatch. The other classes that take an id work the same way.
            Parse<CAcknowledge>([&](long& r) { return CAcknowledge(r, f, id); }, Acknowledge, p, n);
            break;
        case 1:
            Parse<CApiCommandTlv>([&](long& r) { return CApiCommandTlv(r, f, id); },
                                  [](const CApiCommandTlv& m) { Call(m, &CApiCommandTlv::GetStringParam); },
                                  p, n);
            break;
        case 2:
            Parse<CConnectFailureTlv>(
                [&](long& r) { return CConnectFailureTlv(r, f); },
                [](const CConnectFailureTlv& m) { Call(m, &CConnectFailureTlv::GetFailureReason); }, p, n);
            break;
        case 3:
            // crypt is handed to the constructor here, so the same payload can be parsed with or
            // without the encryptor. The rebuild check stays as strict in both cases.
            Parse<CConnectIfcDataTLV>([&](long& r) { return CConnectIfcDataTLV(r, f, crypt); }, ConnectData,
                                      p, n);
            break;
        case 4:
            Parse<CDnldrArgsTlv>([&](long& r) { return CDnldrArgsTlv(r, f); }, DownloaderArgs, p, n);
            break;
        case 5:
            Parse<CIpcClosingTlv>([&](long& r) { return CIpcClosingTlv(r, f); },
                                  [](const CIpcClosingTlv& m) { Call(m, &CIpcClosingTlv::GetExitStatus); }, p,
                                  n);
            break;
        case 6:
            Parse<CKeyExchangeTLV>([&](long& r) { return CKeyExchangeTLV(r, f); }, KeyExchange, p, n);
            break;
        case 7:
            // An empty reader does not mean an untested class: Parse still runs the generic
            // readers over the attributes and compares the rebuilt payload.
            Parse<CLocalLAN>([&](long& r) { return CLocalLAN(r, f); }, [](const CLocalLAN&) {}, p, n);
            break;
        case 8:
            Parse<CMessageTypeBitmapTlv>([&](long& r) { return CMessageTypeBitmapTlv(r, f); }, TypeBitmap, p,
                                         n);
            break;
        case 9:
            Parse<CNotifyAgentPreTunnelTlv>([&](long& r) { return CNotifyAgentPreTunnelTlv(r, f, id); },
                                            PreTunnel, p, n);
            break;
        case 10:
            Parse<NotifyAgentTlv>([&](long& r) { return NotifyAgentTlv(r, f, id); },
                                  [](const NotifyAgentTlv& m) { Call(m, &NotifyAgentTlv::GetSCEPHostUrl); },
                                  p, n);
            break;
        case 11:
            Parse<CPreferenceUpdateTlv>([&](long& r) { return CPreferenceUpdateTlv(r, f); }, PreferenceUpdate,
                                        p, n);
            break;
        case 12:
            Parse<CProxyAuthentication>([&](long& r) { return CProxyAuthentication(r, f); },
                                        ProxyAuthentication, p, n);
            break;
        case 13:
            Parse<CRedirectTlv>([&](long& r) { return CRedirectTlv(r, f); },
                                [](const CRedirectTlv& m) {
                                    Call(m, &CRedirectTlv::GetRedirectAddress);
                                    Call(m, &CRedirectTlv::GetPrimaryIPAddress);
                                    Call(m, &CRedirectTlv::GetSecondaryIPAddress);
                                },
                                p, n);
            break;
        case 14:
            Parse<SCEPTlv>([&](long& r) { return SCEPTlv(r, f, id); }, Scep, p, n);
            break;
        case 15:
            Parse<CSessionCommandTlv>([&](long& r) { return CSessionCommandTlv(r, f, id); },
                                      [](const CSessionCommandTlv&) {}, p, n);
            break;
        case 16:
            Parse<CStateTlv>([&](long& r) { return CStateTlv(r, f); }, State, p, n);
            break;
        case 17:
            Parse<CStatisticsTlv>([&](long& r) { return CStatisticsTlv(r, f); }, Statistics, p, n);
            break;
        case 18:
            Parse<CTerminateTlv>([&](long& r) { return CTerminateTlv(r, f); },
                                 [](const CTerminateTlv& m) {
                                     Call(m, &CTerminateTlv::GetReasonCode);
                                     Call(m, &CTerminateTlv::GetDelayLimit);
                                 },
                                 p, n);
            break;
        case 19:
            Parse<CUserMessageTlv>([&](long& r) { return CUserMessageTlv(r, f); }, UserMessage, p, n);
            break;
        case 20:
            Parse<UserAuthenticationTlv>([&](long& r) { return UserAuthenticationTlv(r, f, crypt); },
                                         UserAuthentication, p, n);
            break;
        case 21:
            Parse<CStartParameters>([&](long& r) { return CStartParameters(r, f); }, StartParameters, p, n);
            break;
        case 22:
            // The base puts no class-specific checks in front of the payload, so this case reaches
            // the shared attribute parsing most directly. ReadAll does the reading, which is why
            // the reader passed here is empty.
            Parse<CIPCTLV>([&](long& r) { return CIPCTLV(r, f, crypt); }, [](const CIPCTLV&) {}, p, n);
            break;
    }
    // libFuzzer expects 0 for an input that was handled, whether it parsed or was refused.
    return 0;
}
