#pragma once
// The trusted HTTPS servers of a profile's trusted-network detection, read
// from "TrustedHttpsServerList" and handed on as one preference text
// ("address!port!hash" entries joined by ","). Only collected and formatted
// here: nothing contacts the servers. No lock; used by the thread that reads
// or merges the profiles.

#include <cstdint>
#include <list>
#include <memory>
#include <string>

struct TrustedHttpsHost {
    static const std::string TrustedHttpsServer;
    static const std::string Address;
    static const std::string Port;
    static const std::string CertificateHash;

    std::string m_address;
    std::string m_port;  // kept as the profile's text
    std::string m_certificateHash;
};

class SecureTNDServerList {
public:
    static const std::string SecureTNDRuleDelimiter;

    SecureTNDServerList();
    SecureTNDServerList(const SecureTNDServerList& other);
    ~SecureTNDServerList();

    // Copies every server; self-assignment and an identical list change
    // nothing.
    SecureTNDServerList& operator=(const SecureTNDServerList& other);
    // Identity, not content: the same server objects in the same places.
    bool operator==(const SecureTNDServerList& other) const;
    bool operator!=(const SecureTNDServerList& other) const { return !(*this == other); }

    // Profile events from the client-initialisation settings.
    void setActiveElement(const std::string& name);
    void setActiveElementValue(const std::string& value);
    void setEndElement(const std::string& name);

    std::string getFormattedPrefValue() const;
    // Splits one "address!port!hash" entry. An empty port, or one outside
    // 1..65535, gives 443. False for an empty text or an empty address.
    static bool getTrustedServerDetails(const std::string& server, std::string& address, uint16_t& port,
                                        std::string& certificateHash);

    void clearTrustedHttpHostList();

    size_t size() const { return m_servers.size(); }

private:
    // In document order.
    std::list<std::unique_ptr<TrustedHttpsHost>> m_servers;
    // The last server while its element is open; not owned.
    TrustedHttpsHost* m_currentServer = nullptr;
    std::string m_activeElementName;
};
