/*
 * Turns the state, version, cipher and compression codes of a tunnel into translated texts once,
 * at construction, and stores them under fixed labels. Readers look a text up by the same label
 * strings, and a later change of the tunnel does not reach an existing object.
 */
#include "Api/ProtocolInfo.h"

#include "Api/VPNStateTexts.h"
#include "Api/VPNStats.h"

// These texts must equal the constants below to the last space, because callers can use them as
// lookup keys; the null entry ends a walk.
const char* const ProtocolInfo::sm_pProtocolInfoStringTable[5] = {
    "Protocol State: ", "Protocol: ", "Protocol Cipher: ", "Protocol Compression: ", nullptr};

const std::string ProtocolInfo::State = "Protocol State: ";
const std::string ProtocolInfo::Protocol = "Protocol: ";
const std::string ProtocolInfo::Cipher = "Protocol Cipher: ";
const std::string ProtocolInfo::Compression = "Protocol Compression: ";
const std::string ProtocolInfo::EmptyString;

ProtocolInfo::ProtocolInfo(STATE state, ProtocolVersion version, ProtocolCipher cipher,
                           COMPR_ALGORITHM compression, bool active)
    : m_active(active)
{
    m_protocolMap[State] = VPNStateTexts::getStateText(VPNStateTexts::convertState(state), VPNSUBSTATE_NONE,
                                                       NETENV_ACCESSIBLE, std::string());
    m_protocolMap[Protocol] =
        VPNStats::getTranslatedLabel(CProtocolTranslator::ProtocolVersionToString(version));
    m_protocolMap[Cipher] = VPNStats::getTranslatedLabel(CProtocolTranslator::ProtocolCipherToString(cipher));
    m_protocolMap[Compression] =
        VPNStats::getTranslatedLabel(CProtocolTranslator::CompressionToString(compression));
}

ProtocolInfo::ProtocolInfo(const ProtocolInfo* source)
    : m_active(source->m_active), m_protocolMap(source->m_protocolMap)
{}

ProtocolInfo::~ProtocolInfo() {}

const std::string& ProtocolInfo::getProtocolValue(const std::string& label) const
{
    // Unlike operator[], find adds no entry for an unknown label.
    auto found = m_protocolMap.find(label);
    return found == m_protocolMap.end() ? EmptyString : found->second;
}
