#pragma once
// The value type for one IPv4 or IPv6 address, used everywhere an address is
// held: gateways, proxies, interface addresses, DNS servers, the local IPC
// link, certificate subject-alternative names. It parses and prints address
// texts, compares, orders and hashes addresses, converts masks and prefix
// lengths and classifies addresses by scope.
//
// Not thread-safe: an address is used by one thread at a time, and even
// getIPAddrStr() may write (it caches the text it builds).

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

// Address-family preference of callers. 3 is handed out by the preferences
// and stored by a default host locator for "no family".
enum ADDR_FAMILY
{
    ADDR_FAMILY_ANY = 0,
    ADDR_FAMILY_IPV4 = 1,
    ADDR_FAMILY_IPV6 = 2,
    ADDR_FAMILY_NONE = 3
};

class CIPAddr {
public:
    CIPAddr();
    // Each constructor sets the defaults first, then reports through result;
    // the object exists (holding the defaults on failure) whatever the result.
    CIPAddr(long& result, const char* addressText);
    CIPAddr(long& result, const void* addressBytes, unsigned int length);
    CIPAddr(long& result, const sockaddr& socketAddress);
    CIPAddr(const CIPAddr& other);
    CIPAddr& operator=(const CIPAddr& other);
    virtual ~CIPAddr();

    // Parses an address text; on any failure the object holds the defaults.
    long setIPAddress(const char* addressText);
    // 16 bytes give IPv6, 4 bytes IPv4 (network order); prefix length kept.
    long setIPAddress(const void* addressBytes, unsigned int length);
    // AF_INET or AF_INET6; any other family leaves the object unchanged.
    long setIPAddress(const sockaddr& socketAddress);

    // Sets the defaults and frees nothing; owners call freeAddressString first.
    void setDefaultValues();
    void freeAddressString();

    // The text of the address, built on first use. Never fails towards the
    // caller: a build failure is logged and "0.0.0.0" returned. The pointer
    // stays valid until the address next changes.
    const char* getIPAddrStr();
    long updateAddressString();
    long updateIPv6Address(const in6_addr& newAddress);

    bool isIPv6() const { return m_bIsIPv6; }
    bool isIPv4() const { return !m_bIsIPv6; }
    unsigned int getStoredPrefixLength() const { return m_prefixLength; }
    // The raw 16 address bytes; an IPv4 address uses the first four.
    const uint8_t* getAddressBytes() const { return m_address; }
    // The four IPv4 bytes as one network-order word.
    uint32_t getIPv4Word() const;
    in6_addr getIPv6Addr() const;

    static bool IsIPv6Address(const char* text);
    static bool IsIPv4Address(const char* text);

    bool operator==(const CIPAddr& other) const;
    bool operator==(uint32_t networkOrderWord) const;
    bool operator!=(const CIPAddr& other) const { return !(*this == other); }
    bool operator<(const CIPAddr& other) const;
    bool operator>(const CIPAddr& other) const;
    uint64_t GetHashCode() const;
    CIPAddr& operator&(const CIPAddr& other);
    CIPAddr& operator&=(const CIPAddr& other);

    // Reads the address itself as a mask; the stored prefix length is not used.
    unsigned int getPrefixLength() const;
    in6_addr getIPv6PrefixMask() const;
    long getIPv6PrefixMask(CIPAddr& mask) const;
    static uint32_t ConvertPrefixLengthToIPv4Mask(unsigned int prefixLength);
    static in6_addr ConvertPrefixLengthToIPv6Mask(unsigned int prefixLength);
    static unsigned int ConvertIPv4MaskToPrefixLength(uint32_t networkOrderMask);
    static unsigned int ConvertIPv6MaskToPrefixLength(const in6_addr& mask);
    // Turns a network or broadcast address into its network's first host.
    long SanitizeInterfaceAddress(const CIPAddr& mask);

    bool IsLoopbackAddress() const;
    bool IsMulticastAddress() const;
    bool IsLinkLocalAddress() const;
    bool IsIPv6SiteLocalAddress() const;
    bool IsIPv6UniqueLocalAddress() const;
    bool IsIPv6GlobalAddress() const;
    bool Is6in4TunnelingAddress() const;
    bool Is6in4IsatapAddress(CIPAddr& embeddedIPv4) const;
    bool HasSameScope(const CIPAddr& other) const;

    // KAME stacks store the interface index in the second group of scoped
    // (link-local and multicast) addresses.
    bool IsKameMangledAddress() const;
    long FixKameMangledAddress();
    long MakeKameMangledAddress(uint8_t interfaceIndex);

    long ExtractMacAddress(std::string& macAddress) const;

    // The shared text that means "no text built yet"; never freed.
    static const char* const sm_pNullAddrStr;
    static const uint8_t sm_zeroAddr[16];
    static const uint8_t sm_onesAddr[16];

private:
    bool hasIsatapInterfaceId() const;
    bool ownsText() const { return m_pAddrStr != sm_pNullAddrStr; }
    // setIPAddress from a text up to its first failure; the caller then
    // resets the object.
    long storeAddressText(const char* addressText);

    // Keeps a copy of text (length bytes, upper-cased when asked) as the
    // address text: in m_inlineText when it fits, else on the heap.
    long keepText(const char* text, size_t length, bool upperCase);

    // Room for any IPv6 text with a prefix suffix and its NUL, so that
    // parsing and copying an address allocate nothing.
    static constexpr size_t INLINE_TEXT_SIZE = 48;

    bool m_bIsIPv6;
    unsigned int m_prefixLength;
    // m_inlineText, an owned heap copy (new[]) of a longer text, or
    // sm_pNullAddrStr.
    const char* m_pAddrStr;
    uint8_t m_address[16];
    char m_inlineText[INLINE_TEXT_SIZE];
};

// A network: its address (not necessarily masked) and its mask, both of one
// family when the record is valid.
struct NETWORK {
    CIPAddr address;
    CIPAddr mask;
};

// The text of an address the caller may not change: getIPAddrStr caches the
// text it builds, so a copy is asked.
inline std::string IPAddrText(const CIPAddr& address)
{
    CIPAddr copy(address);
    return copy.getIPAddrStr();
}
