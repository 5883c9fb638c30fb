/*
 * Builds a list of server entries from a stream of element events and converts it to and from
 * delimited text. A start event for the server element appends an entry, value events fill
 * whichever field was named last, and the matching end event closes the entry. The formatter joins
 * all entries, while the static parser takes a single one, so its caller has to split the joined
 * text at the commas first.
 */
#include "Api/SecureTNDServerList.h"

#include <cstdlib>

const std::string TrustedHttpsHost::TrustedHttpsServer = "TrustedHttpsServer";
const std::string TrustedHttpsHost::Address = "Address";
const std::string TrustedHttpsHost::Port = "Port";
const std::string TrustedHttpsHost::CertificateHash = "CertificateHash";

const std::string SecureTNDServerList::SecureTNDRuleDelimiter = "!";

namespace {

const uint16_t DefaultHttpsPort = 443;

}  // namespace

SecureTNDServerList::SecureTNDServerList() = default;

SecureTNDServerList::SecureTNDServerList(const SecureTNDServerList& other) { *this = other; }

SecureTNDServerList::~SecureTNDServerList() { clearTrustedHttpHostList(); }

SecureTNDServerList& SecureTNDServerList::operator=(const SecureTNDServerList& other)
{
    // Equality compares pointers, so this catches self-assignment, where the clearing below would
    // otherwise empty the source before it is copied.
    if (*this == other) {
        return *this;
    }
    m_currentServer = nullptr;
    m_activeElementName = other.m_activeElementName;
    clearTrustedHttpHostList();
    for (const std::unique_ptr<TrustedHttpsHost>& server : other.m_servers) {
        m_servers.push_back(std::make_unique<TrustedHttpsHost>(*server));
    }
    // The other list's pointer refers to an object it owns. An open server is the last one added,
    // so its counterpart here is the last copy.
    if (other.m_currentServer != nullptr && !m_servers.empty()) {
        m_currentServer = m_servers.back().get();
    }
    return *this;
}

bool SecureTNDServerList::operator==(const SecureTNDServerList& other) const
{
    return m_activeElementName == other.m_activeElementName && m_currentServer == other.m_currentServer &&
           m_servers == other.m_servers;
}

void SecureTNDServerList::setActiveElement(const std::string& name)
{
    m_activeElementName = name;
    if (name == TrustedHttpsHost::TrustedHttpsServer) {
        m_servers.push_back(std::make_unique<TrustedHttpsHost>());
        m_currentServer = m_servers.back().get();
    }
}

void SecureTNDServerList::setActiveElementValue(const std::string& value)
{
    // Text that arrives outside an open server has no entry to go to and is dropped.
    if (m_activeElementName.empty() || m_currentServer == nullptr) {
        return;
    }
    if (m_activeElementName == TrustedHttpsHost::Address) {
        m_currentServer->m_address = value;
    } else if (m_activeElementName == TrustedHttpsHost::Port) {
        m_currentServer->m_port = value;
    } else if (m_activeElementName == TrustedHttpsHost::CertificateHash) {
        m_currentServer->m_certificateHash = value;
    }
}

void SecureTNDServerList::setEndElement(const std::string& name)
{
    if (name != TrustedHttpsHost::TrustedHttpsServer) {
        return;
    }
    m_currentServer = nullptr;
    m_activeElementName.clear();
}

std::string SecureTNDServerList::getFormattedPrefValue() const
{
    std::string text;
    bool first = true;
    for (const std::unique_ptr<TrustedHttpsHost>& server : m_servers) {
        if (!first) {
            text += ",";
        }
        first = false;
        // Both delimiters are written even around empty fields: an address "host" alone gives
        // "host!!", which parses back to port 443 and an empty hash.
        text += server->m_address + SecureTNDRuleDelimiter + server->m_port + SecureTNDRuleDelimiter +
                server->m_certificateHash;
    }
    return text;
}

bool SecureTNDServerList::getTrustedServerDetails(const std::string& server, std::string& address,
                                                  uint16_t& port, std::string& certificateHash)
{
    if (server.empty()) {
        return false;
    }
    size_t first = server.find(SecureTNDRuleDelimiter);
    address = server.substr(0, first);
    if (address.empty()) {
        return false;
    }
    // Without a delimiter the whole text is the address; with one, the part
    // after it is the hash.
    std::string portText;
    certificateHash.clear();
    if (first != std::string::npos) {
        // For "host!8443!AB" the delimiters sit at 4 and 9, giving port text "8443" and hash "AB".
        // With a single delimiter both searches meet and the port text stays empty.
        size_t last = server.rfind(SecureTNDRuleDelimiter);
        if (last > first) {
            portText = server.substr(first + 1, last - first - 1);
        }
        certificateHash = server.substr(last + 1);
    }
    // Text without a leading number converts to 0 and an overflowing one saturates, so both end at
    // the default, as does "70000".
    long long number = portText.empty() ? 0 : std::strtoll(portText.c_str(), nullptr, 10);
    port = number <= 0 || number > 65535 ? DefaultHttpsPort : static_cast<uint16_t>(number);
    return true;
}

void SecureTNDServerList::clearTrustedHttpHostList()
{
    m_servers.clear();
    m_currentServer = nullptr;
}
