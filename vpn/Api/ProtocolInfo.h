#pragma once
// One tunnel of the statistics: whether it is the active one, and its state,
// protocol version, cipher and compression as translated texts under four
// fixed labels. A plain value; the statistics object that owns it guards it.

#include <map>
#include <string>

#include "Common/TLV/StateTlv.h"
#include "Common/Utility/ProtocolTranslator.h"

class ProtocolInfo {
public:
    typedef std::map<std::string, std::string> ProtocolMap;

    ProtocolInfo(STATE state, ProtocolVersion version, ProtocolCipher cipher, COMPR_ALGORITHM compression,
                 bool active);
    // The source must not be null.
    explicit ProtocolInfo(const ProtocolInfo* source);
    ~ProtocolInfo();

    ProtocolMap& getProtocolMap() { return m_protocolMap; }
    // The value under label, or EmptyString for a label the map lacks.
    const std::string& getProtocolValue(const std::string& label) const;
    bool isActive() const { return m_active; }

    // The four label texts in the order below, then a null entry.
    static const char* const* getProtocolInfoStringTable() { return sm_pProtocolInfoStringTable; }

    static const std::string State;  // "Protocol State: "
    static const std::string Protocol;  // "Protocol: "
    static const std::string Cipher;  // "Protocol Cipher: "
    static const std::string Compression;  // "Protocol Compression: "
    static const std::string EmptyString;

private:
    static const char* const sm_pProtocolInfoStringTable[5];

    bool m_active;
    ProtocolMap m_protocolMap;
};
