#pragma once
// Turns a server given as a URL or host text into the addresses to connect
// to: a primary IPv4 and a secondary IPv6 address, within the families the
// caller allows. A literal address is taken as it is (and, when asked,
// looked up backwards for the host's full name); a host name is resolved
// forwards, synchronously, on the calling thread.
//
// A plain value, used by one thread at a time. Lookups block for as long as
// the system resolver takes; the time-out only decides which code a failed
// resolution reports.

#include <cstdint>
#include <string>

#include "Common/Utility/IHostLocatorCB.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/URL.h"

class CHostLocator {
public:
    enum LocatorType : uint32_t
    {
        LOCATOR_IP_ADDRESS = 0,  // the host is a literal address
        LOCATOR_HOST_NAME = 1,  // the host is a name
        LOCATOR_REVERSE_LOOKUP = 2  // the host name was learned from the address
    };

    static constexpr unsigned long DEFAULT_TIMEOUT_MS = 5000;
    // Used when the text carries no port.
    static constexpr uint16_t DEFAULT_PORT = 443;

    CHostLocator();
    // primary and secondary are addresses already known (may be null); with
    // resolve set the addresses are filled before the constructor returns.
    // result is 0 only when the locator is usable. callback is not owned.
    CHostLocator(long& result, const char* hostOrUrl, const CIPAddr* primary, const CIPAddr* secondary,
                 bool resolve, IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeoutMs);
    CHostLocator(long& result, const URL& url, const CIPAddr* primary, const CIPAddr* secondary, bool resolve,
                 IHostLocatorCB* callback, ADDR_FAMILY family, unsigned long timeoutMs);
    CHostLocator(const CHostLocator& other) = default;
    CHostLocator& operator=(const CHostLocator& other) = default;
    ~CHostLocator() = default;

    long buildHostLocator(const char* hostOrUrl, const CIPAddr* primary, const CIPAddr* secondary,
                          bool resolve, IHostLocatorCB* callback, ADDR_FAMILY family,
                          unsigned long timeoutMs);

    // Resolves a host name into the allowed families; a literal is left alone.
    long ResolveHostname(IHostLocatorCB* callback);

    long SetLocation(const CIPAddr& address, uint16_t port);
    long SetLocation(const std::string& hostOrUrl, uint16_t port);
    void ClearLocation();
    // 0 both addresses, 1 the primary, 2 the secondary.
    void ClearAddr(ADDR_FAMILY family);

    uint16_t getPort() const;
    bool needToResolve(const std::string& host) const;
    long resolveHostName(const std::string& host, bool wantIPv6, uint32_t timeoutMs, CIPAddr& address);
    long resolveHostNameAlt(const std::string& host, bool wantIPv6, uint32_t timeoutMs, CIPAddr& address);
    void logResolutionResult();

    // The callback is not compared.
    bool operator==(const CHostLocator& other) const;
    bool operator!=(const CHostLocator& other) const { return !(*this == other); }

    uint32_t GetLocatorType() const { return m_locatorType; }
    const CIPAddr& GetPrimaryAddr() const { return m_primaryAddr; }
    const CIPAddr& GetSecondaryAddr() const { return m_secondaryAddr; }
    const URL& GetURL() const { return m_url; }
    const URL& GetRequestedURL() const { return m_requestedUrl; }
    const URL& GetLocationURL() const { return m_locationUrl; }
    ADDR_FAMILY GetAddrFamily() const { return m_addrFamily; }
    unsigned long GetTimeout() const { return m_timeoutMs; }
    IHostLocatorCB* GetCallback() const { return m_pCallback; }

    // A default address: the "not set" value of both address fields.
    static const CIPAddr sm_zeroAddr;

private:
    static bool isSet(const CIPAddr& address);
    static void resetAddr(CIPAddr& address);
    bool allowsIPv4() const;
    bool allowsIPv6() const;
    void clearAll();
    // The steps of buildHostLocator. For a host name: keep the addresses the
    // caller already knows, of the allowed families, else resolve when asked.
    void takeKnownAddresses(const CIPAddr* primary, const CIPAddr* secondary, bool resolve);
    // For an address literal: store it in the field of its family.
    long takeLiteralAddress(const std::string& host);
    // Replaces the URL's host with the reverse-lookup name of the first set
    // address; a failure is logged and changes nothing.
    void lookUpFullName();

    uint32_t m_locatorType;
    CIPAddr m_primaryAddr;  // IPv4
    CIPAddr m_secondaryAddr;  // IPv6 once stored
    URL m_url;  // after a reverse lookup its host is the full name
    URL m_requestedUrl;
    URL m_locationUrl;
    ADDR_FAMILY m_addrFamily;
    unsigned long m_timeoutMs;
    IHostLocatorCB* m_pCallback;  // not owned
};
