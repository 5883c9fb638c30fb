/*
 * Holds one IPv4 or IPv6 address as network-order bytes with a prefix length and a text form, and
 * parses, prints, compares, masks and classifies it. Text goes through two fast readers first and
 * reaches the shape tests and the socket library only when neither accepts it. The bytes are the
 * address and the text is a cache: it is kept from parsing or built on demand by getIPAddrStr, and
 * code that changes the bytes has to drop or replace it. The text pointer may lead to a shared
 * literal, the inline buffer or the heap, so its release is left to freeAddressString and
 * keepText.
 */
#include "Common/Utility/IPAddr.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Common/IPC/SocketSupport.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/safe_string.h"
#include "include/ResultCodes.h"

// What the text pointer holds while no text is kept, and what getIPAddrStr returns when none can
// be built. It is a literal and must not be deleted.
const char* const CIPAddr::sm_pNullAddrStr = "0.0.0.0";
const uint8_t CIPAddr::sm_zeroAddr[16] = {0};
const uint8_t CIPAddr::sm_onesAddr[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

namespace {

// Longest text an address may print as (the text buffer is 256 bytes).
constexpr size_t kMaxAddrTextLength = 255;
// Also the default of m_prefixLength, in IPv4 objects too, where the comparisons ignore it.
constexpr unsigned int kFullIPv6PrefixLength = 128;
// Longest IPv6 address text without a prefix suffix.
constexpr size_t kMaxIPv6TextLength = 39;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The cast is needed because isspace is undefined for negative values, which a plain char above
// 127 may have.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Counts from the top bit and stops at the first zero: 0xF0 gives 4, 0xBF gives 1, 0xFF gives 8.
unsigned int leadingOnes(uint8_t byte)
{
    unsigned int count = 0;
    while (count < 8 && (byte & (0x80 >> count)) != 0) {
        ++count;
    }
    return count;
}

// Leading one bits over consecutive bytes, stopping at the first zero bit.
unsigned int leadingOnesContiguous(const uint8_t* bytes, size_t length)
{
    unsigned int count = 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned int ones = leadingOnes(bytes[i]);
        count += ones;
        if (ones < 8) {
            break;
        }
    }
    return count;
}

// Reads one unsigned number the way formatted stream extraction does: white
// space is skipped, then an optional sign and at least one digit; a negated
// number wraps as in strtoull, so only "-0" stays small. Returns false when
// no number stands there.
bool readStreamUnsigned(const char*& p, unsigned long long& value)
{
    while (*p != '\0' && isSpace(*p)) {
        ++p;
    }
    const char* q = p;
    bool negative = false;
    if (*q == '+' || *q == '-') {
        negative = *q == '-';
        ++q;
    }
    if (!isDecimalDigit(*q)) {
        return false;
    }
    value = 0;
    while (isDecimalDigit(*q)) {
        // Saturates well above 255; the caller refuses anything that large.
        if (value <= 0xFFFFFFFFULL) {
            value = value * 10 + static_cast<unsigned long long>(*q - '0');
        }
        ++q;
    }
    if (negative) {
        value = 0 - value;
    }
    p = q;
    return true;
}

// Reads a plain dotted quad: four decimal numbers up to 255 without a
// leading zero, and nothing else. Such a text means the same to every IPv4
// text reader, so no library call is needed for it.
// length receives the text's length when it is one.
bool readPlainDottedQuad(const char* text, uint8_t* address, size_t& length)
{
    const char* p = text;
    // Each byte is stored as soon as its number is read, so a text refused halfway has already
    // changed address; setIPAddress restores the defaults when no other reader accepts it.
    for (int i = 0; i < 4; ++i) {
        if (!isDecimalDigit(*p) || (p[0] == '0' && isDecimalDigit(p[1]))) {
            return false;
        }
        unsigned int value = 0;
        int digits = 0;
        // Stopping after four digits keeps value from overflowing. With no leading zero, four
        // digits are at least 1000 and are refused below.
        while (isDecimalDigit(*p) && digits < 4) {
            value = value * 10 + static_cast<unsigned int>(*p - '0');
            ++p;
            ++digits;
        }
        if (value > 255 || *p != (i < 3 ? '.' : '\0')) {
            return false;
        }
        address[i] = static_cast<uint8_t>(value);
        ++p;
    }
    length = static_cast<size_t>(p - 1 - text);
    return true;
}

// Converts a dotted IPv4 text into the first four bytes of address.
long readIPv4Text(const char* text, uint8_t* address)
{
    size_t length = 0;
    if (readPlainDottedQuad(text, address, length)) {
        return 0;
    }
    // Anything else (octal-looking or short forms, blanks, a suffix) keeps
    // the conversion's own reading.
    in_addr ipv4 = {};
    long rc = CSocketSupportBase::stringToAddress(text, ipv4);
    if (rc != 0) {
        return rc;
    }
    if (ipv4.s_addr == INADDR_NONE) {
        // The conversion stores 255.255.255.255 for a text it cannot read
        // (a port suffix, a missing fourth number, white space). Only a
        // text that really is the broadcast address may stand for it.
        in_addr check = {};
        if (inet_pton(AF_INET, text, &check) != 1) {
            APPLOG_RETURN_CODE_MSG('E', "CSocketSupportBase::stringToAddress",
                                   IPADDR_ERROR_INVALID_IP_ADDRESS, "'%s' is not a complete IPv4 address",
                                   text);
            return IPADDR_ERROR_INVALID_IP_ADDRESS;
        }
    }
    memcpy(address, &ipv4.s_addr, 4);
    return 0;
}

// Hex digit values; 16 marks a character that is none.
struct HexDigits {
    uint8_t value[256];
    HexDigits()
    {
        memset(value, 16, sizeof(value));
        for (int i = 0; i < 10; ++i) {
            value['0' + i] = static_cast<uint8_t>(i);
        }
        for (int i = 0; i < 6; ++i) {
            value['a' + i] = static_cast<uint8_t>(10 + i);
            value['A' + i] = static_cast<uint8_t>(10 + i);
        }
    }
};
const HexDigits kHexDigits;

// Reads [begin, end) when it is a plain IPv6 text: groups of 1 to 4 hex
// digits separated by single colons, eight of them, or at most seven with
// one "::" standing for the missing zero groups, and at most seven colons
// in all. Such a text means the same to every IPv6 text reader (and passes
// IsIPv6Address); anything else is left to the library.
bool readPlainIPv6(const char* begin, const char* end, uint8_t* address)
{
    unsigned int groups[8];
    int count = 0;
    int gap = -1;  // groups before the "::"
    int colons = 0;
    const char* p = begin;
    if (p == end) {
        return false;
    }
    // A leading colon is valid only as part of "::", which then stands before every group, so gap
    // is 0.
    if (*p == ':') {
        if (end - p < 2 || p[1] != ':') {
            return false;
        }
        gap = 0;
        colons = 2;
        p += 2;
    }
    while (p < end) {
        unsigned int value = 0;
        int digits = 0;
        for (; p < end; ++p) {
            unsigned int digit = kHexDigits.value[static_cast<unsigned char>(*p)];
            if (digit == 16) {
                break;
            }
            if (++digits > 4) {
                return false;
            }
            value = (value << 4) | digit;
        }
        // No digits means a foreign character or a third colon. The count test keeps a ninth group
        // from being written past the array.
        if (digits == 0 || count == 8) {
            return false;
        }
        groups[count++] = value;
        if (p == end) {
            break;
        }
        if (*p != ':' || ++p == end) {
            return false;  // a foreign character, or a single trailing colon
        }
        ++colons;
        if (*p == ':') {
            // A second "::" would leave open how many zero groups each one stands for.
            if (gap >= 0) {
                return false;
            }
            gap = count;
            ++colons;
            ++p;
        }
    }
    // The colon limit matches IsIPv6Address: 1:2:3:4:5:6:7:: has only seven groups but eight
    // colons, and both refuse it.
    if (colons > 7 || (gap < 0 ? count != 8 : count > 7)) {
        return false;
    }
    // The bytes are written only from here on, so a refused text leaves address unchanged.
    memset(address, 0, 16);
    int tail = gap < 0 ? 0 : count - gap;
    for (int i = 0; i < count; ++i) {
        // Groups after the gap are pushed to the end. 2001:DB8::1 has count 3, gap 2 and tail 1,
        // so its third group goes to slot 8 - 1 + 0 = 7 and slots 2 to 6 stay zero.
        int slot = (gap < 0 || i < gap) ? i : 8 - tail + (i - gap);
        address[2 * slot] = static_cast<uint8_t>(groups[i] >> 8);
        address[2 * slot + 1] = static_cast<uint8_t>(groups[i] & 0xFF);
    }
    return true;
}

// Converts an IPv6 text, with an optional "/prefix" suffix, into the 16
// bytes of address; a suffix sets prefixLength.
long readIPv6Text(const char* text, uint8_t* address, unsigned int& prefixLength)
{
    in6_addr ipv6 = {};
    long rc = 0;
    const char* slash = strchr(text, '/');
    if (slash == nullptr) {
        if (readPlainIPv6(text, text + strlen(text), address)) {
            return 0;
        }
        rc = CSocketSupport::stringToAddress(text, ipv6);
    } else {
        // The address before the slash is at most 39 characters (the
        // caller has checked the text's shape).
        size_t length = static_cast<size_t>(slash - text);
        char head[kMaxIPv6TextLength + 1];
        if (length > kMaxIPv6TextLength) {
            return IPADDR_ERROR_INVALID_IP_ADDRESS;
        }
        // The library gets a terminated copy because it must not see the suffix. The length test
        // above leaves room for the terminator.
        memcpy(head, text, length);
        head[length] = '\0';
        int prefix = atoi(slash + 1);
        // The shape test looks at characters, not at the value, so the range is checked here: /64
        // passes and /129 is refused.
        if (prefix < 0 || prefix > static_cast<int>(kFullIPv6PrefixLength)) {
            return IPADDR_ERROR_INVALID_IP_ADDRESS;
        }
        // Stored before the address itself is read; should that fail, setIPAddress puts the
        // default back.
        prefixLength = static_cast<unsigned int>(prefix);
        if (readPlainIPv6(text, slash, address)) {
            return 0;
        }
        rc = CSocketSupport::stringToAddress(head, ipv6);
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CSocketSupport::stringToAddress", rc);
        return rc;
    }
    memcpy(address, ipv6.s6_addr, 16);
    return 0;
}

}  // namespace

CIPAddr::CIPAddr() { setDefaultValues(); }

CIPAddr::CIPAddr(long& result, const char* addressText)
{
    // Comes first because setIPAddress may release the held text, so the text pointer must already
    // be valid.
    setDefaultValues();
    if (addressText == nullptr) {
        result = IPADDR_ERROR_BAD_PARAMETER;
        return;
    }
    result = setIPAddress(addressText);
}

CIPAddr::CIPAddr(long& result, const void* addressBytes, unsigned int length)
{
    setDefaultValues();
    result = setIPAddress(addressBytes, length);
}

CIPAddr::CIPAddr(long& result, const sockaddr& socketAddress)
{
    setDefaultValues();
    result = setIPAddress(socketAddress);
}

CIPAddr::CIPAddr(const CIPAddr& other)
{
    // The assignment begins by releasing the held text and therefore needs a valid pointer to look
    // at.
    setDefaultValues();
    *this = other;
}

CIPAddr& CIPAddr::operator=(const CIPAddr& other)
{
    // Without this test a self-assignment would free the text it is about to copy.
    if (this == &other) {
        return *this;
    }
    freeAddressString();
    m_bIsIPv6 = other.m_bIsIPv6;
    m_prefixLength = other.m_prefixLength;
    memcpy(m_address, other.m_address, sizeof(m_address));
    // The text is copied, not shared: a pointer into the other object's inline buffer or heap
    // block would dangle once that object changes or goes away. Copying also keeps the notation
    // that was parsed, such as a compressed form or a suffix.
    if (other.ownsText()) {
        // A failed copy leaves the text unbuilt; it is rebuilt on demand.
        keepText(other.m_pAddrStr, strlen(other.m_pAddrStr), false);
    }
    return *this;
}

CIPAddr::~CIPAddr() { freeAddressString(); }

// Overwrites the text pointer without releasing it, so an object that may hold a heap text needs
// freeAddressString first.
void CIPAddr::setDefaultValues()
{
    m_bIsIPv6 = false;
    m_prefixLength = kFullIPv6PrefixLength;
    m_pAddrStr = sm_pNullAddrStr;
    memset(m_address, 0, sizeof(m_address));
}

// Deletes only a heap text, as the inline one is part of the object. It also serves to invalidate
// the text after the bytes change: the next getIPAddrStr builds a new one.
void CIPAddr::freeAddressString()
{
    if (ownsText() && m_pAddrStr != m_inlineText) {
        delete[] m_pAddrStr;
    }
    m_pAddrStr = sm_pNullAddrStr;
}

long CIPAddr::setIPAddress(const char* addressText)
{
    long rc = storeAddressText(addressText);
    if (rc != 0) {
        // Every failure leaves the defaults and no owned text.
        freeAddressString();
        setDefaultValues();
    }
    return rc;
}

long CIPAddr::storeAddressText(const char* addressText)
{
    if (addressText == nullptr || addressText[0] == '\0') {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    // Plain texts, nearly all of them, are read in one pass.
    size_t length = 0;
    if (readPlainDottedQuad(addressText, m_address, length)) {
        m_bIsIPv6 = false;
        return keepText(addressText, length, true);
    }
    length = strlen(addressText);
    if (readPlainIPv6(addressText, addressText + length, m_address)) {
        m_bIsIPv6 = true;
        return keepText(addressText, length, true);
    }

    bool isIPv6;
    if (IsIPv6Address(addressText)) {
        isIPv6 = true;
    } else if (IsIPv4Address(addressText)) {
        isIPv6 = false;
    } else {
        return IPADDR_ERROR_INVALID_IP_ADDRESS;
    }

    // Read straight from the caller's text; it is copied (upper-cased) as the
    // address text only once read, since it may be the text held now.
    m_bIsIPv6 = isIPv6;
    long rc =
        isIPv6 ? readIPv6Text(addressText, m_address, m_prefixLength) : readIPv4Text(addressText, m_address);
    if (rc != 0) {
        return rc;
    }
    return keepText(addressText, length, true);
}

// Makes a copy of the text the held one, in the inline buffer when it fits with its terminator,
// else on the heap. If the allocation fails, the text held so far stays.
long CIPAddr::keepText(const char* text, size_t length, bool upperCase)
{
    char* target = m_inlineText;
    if (length >= INLINE_TEXT_SIZE) {
        target = new (std::nothrow) char[length + 1];
        if (target == nullptr) {
            return IPADDR_ERROR_MEMALLOC_FAILED;
        }
    }
    // The source may be the text held now, inline or on the heap: it is
    // released only once copied. A text that parsed is ASCII (hex digits,
    // colons, a slash, dotted numbers, trailing blanks), where upper case is
    // a fixed offset.
    if (upperCase) {
        for (size_t i = 0; i < length; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            // The unsigned subtraction wraps for characters below 'a', so one comparison covers
            // both ends of the range: 'f' is 0x66 and becomes 0x46, 'F', while '1' gives 208 and
            // stays.
            target[i] = static_cast<char>(c ^ (static_cast<unsigned char>(c - 'a') < 26 ? 0x20 : 0));
        }
    } else {
        memcpy(target, text, length);
    }
    target[length] = '\0';
    if (ownsText() && m_pAddrStr != m_inlineText && m_pAddrStr != target) {
        delete[] m_pAddrStr;
    }
    m_pAddrStr = target;
    return 0;
}

long CIPAddr::setIPAddress(const void* addressBytes, unsigned int length)
{
    // The held text describes the old bytes, so it goes whatever the outcome. Bad input then
    // leaves the default address.
    freeAddressString();
    if (addressBytes == nullptr || length == 0) {
        setDefaultValues();
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    // The length alone chooses the family. The bytes are taken in network order and the prefix
    // length is not touched.
    if (length == 16) {
        m_bIsIPv6 = true;
        memcpy(m_address, addressBytes, 16);
        return 0;
    }
    if (length == 4) {
        m_bIsIPv6 = false;
        // Only the first four bytes are written; the other twelve keep what they held. Code that
        // handles IPv4 must therefore look at four bytes only, as the comparisons and the hash do.
        memcpy(m_address, addressBytes, 4);
        return 0;
    }
    setDefaultValues();
    APPLOG_RETURN_CODE_MSG('E', "CIPAddr::setIPAddress", IPADDR_ERROR_INVALID_IP_ADDRESS,
                           "address of %u bytes", length);
    return IPADDR_ERROR_INVALID_IP_ADDRESS;
}

long CIPAddr::setIPAddress(const sockaddr& socketAddress)
{
    if (socketAddress.sa_family == AF_INET6) {
        // A sockaddr is smaller than a sockaddr_in6, so the caller's reference must stand for the
        // whole larger structure, as with a sockaddr_storage.
        const sockaddr_in6& in6 = reinterpret_cast<const sockaddr_in6&>(socketAddress);
        freeAddressString();
        m_bIsIPv6 = true;
        memcpy(m_address, in6.sin6_addr.s6_addr, 16);
        return 0;
    }
    if (socketAddress.sa_family == AF_INET) {
        const sockaddr_in& in4 = reinterpret_cast<const sockaddr_in&>(socketAddress);
        freeAddressString();
        m_bIsIPv6 = false;
        memcpy(m_address, &in4.sin_addr.s_addr, 4);
        return 0;
    }
    // Nothing has been changed at this point, so an unsupported family leaves the object with the
    // address it had.
    APPLOG_RETURN_CODE_MSG('E', "CIPAddr::setIPAddress", IPADDR_ERROR_BAD_PARAMETER,
                           "unsupported address family %d", socketAddress.sa_family);
    return IPADDR_ERROR_BAD_PARAMETER;
}

// Builds the text on first use and keeps it, which is why this is not const. The pointer belongs
// to the object and is good only until its address changes or it is destroyed.
const char* CIPAddr::getIPAddrStr()
{
    if (!ownsText()) {
        long rc = updateAddressString();
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CIPAddr::updateAddressString", rc);
            return sm_pNullAddrStr;
        }
    }
    return m_pAddrStr;
}

long CIPAddr::updateAddressString()
{
    freeAddressString();
    char buffer[kMaxAddrTextLength + 1];
    int length;
    if (m_bIsIPv6) {
        unsigned int groups[8];
        for (int i = 0; i < 8; ++i) {
            // Joins two bytes into a group: 0x20 and 0x01 make 0x2001. Zero groups are not
            // compressed, so a built text reads 2001:DB8:0:0:0:0:0:1 and has no prefix suffix.
            groups[i] = (static_cast<unsigned int>(m_address[2 * i]) << 8) | m_address[2 * i + 1];
        }
        length = snprintf(buffer, sizeof(buffer), "%X:%X:%X:%X:%X:%X:%X:%X", groups[0], groups[1], groups[2],
                          groups[3], groups[4], groups[5], groups[6], groups[7]);
    } else {
        length = snprintf(buffer, sizeof(buffer), "%d.%d.%d.%d", m_address[0], m_address[1], m_address[2],
                          m_address[3]);
    }
    // snprintf returns the length it wanted to write, so this also catches a text that was cut
    // off.
    if (length < 0 || static_cast<size_t>(length) > kMaxAddrTextLength) {
        return IPADDR_ERROR_CANNOT_CONVERT_ADDR_TO_STRING;
    }
    return keepText(buffer, static_cast<size_t>(length), false);
}

// Replaces the address of an IPv6 object and keeps its prefix. It goes through text, so that
// bytes, prefix length and held text change together.
long CIPAddr::updateIPv6Address(const in6_addr& newAddress)
{
    if (!m_bIsIPv6) {
        return IPADDR_ERROR_UNEXPECTED;
    }
    // Asked before anything changes: a suffix of /128 equals the default prefix length, so only
    // the held text shows that it was written.
    bool currentHasSlash = strchr(getIPAddrStr(), '/') != nullptr;

    CIPAddr expanded;
    long rc = expanded.setIPAddress(newAddress.s6_addr, 16);
    if (rc != 0) {
        return rc;
    }
    std::string text = expanded.getIPAddrStr();
    // With prefix length 64 and new address FE80::1, the text becomes FE80:0:0:0:0:0:0:1/64.
    if (currentHasSlash || m_prefixLength < kFullIPv6PrefixLength) {
        text += "/" + std::to_string(m_prefixLength);
    }
    rc = setIPAddress(text.c_str());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPAddr::setIPAddress", rc);
    }
    return rc;
}

// Meaningful for IPv4 only. The word is in network order and copied with memcpy, because the byte
// array need not be aligned for a 32-bit read.
uint32_t CIPAddr::getIPv4Word() const
{
    uint32_t word;
    memcpy(&word, m_address, 4);
    return word;
}

in6_addr CIPAddr::getIPv6Addr() const
{
    in6_addr address;
    memcpy(address.s6_addr, m_address, 16);
    return address;
}

// Checks the shape in one pass by counting digits, colons and slashes. It converts nothing, so the
// prefix value is left to readIPv6Text.
bool CIPAddr::IsIPv6Address(const char* text)
{
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    if (text[0] != ':' && !isHexDigit(text[0])) {
        return false;
    }

    size_t length = 0;
    size_t colons = 0;
    size_t doubleColons = 0;
    size_t slashes = 0;
    size_t slashIndex = 0;
    size_t digitRun = 0;
    size_t colonRun = 0;
    for (const char* p = text; *p != '\0'; ++p, ++length) {
        char c = *p;
        if (isHexDigit(c)) {
            // The run restarts at each colon or slash, so the limit of four holds for every group
            // and for the suffix.
            if (++digitRun > 4) {
                return false;
            }
            colonRun = 0;
        } else if (c == ':') {
            digitRun = 0;
            ++colons;
            if (++colonRun == 3) {
                return false;
            }
            if (colonRun == 2) {
                ++doubleColons;
            }
        } else if (c == '/') {
            digitRun = 0;
            colonRun = 0;
            if (slashes++ == 0) {
                slashIndex = length;
            }
        } else {
            return false;
        }
    }

    if (colons < 2 || doubleColons > 1 || slashes > 1) {
        return false;
    }
    // A single trailing colon is incomplete; a trailing "::" is not.
    if (text[length - 1] == ':' && (length < 2 || text[length - 2] != ':')) {
        return false;
    }
    // Eight groups of four digits and seven colons make 39 characters; a suffix such as /128 adds
    // four and makes 43.
    if (slashes == 0) {
        if (length > 39) {
            return false;
        }
    } else if (length > 43 || slashIndex >= 40) {
        return false;
    }
    // Without "::" all eight groups must be there, hence exactly seven colons. With it fewer will
    // do.
    if (doubleColons == 0) {
        return colons == 7;
    }
    return colons <= 7;
}

// A loose shape test that accepts more than plain dotted quads: blanks and signs before a number,
// a missing fourth number, or a port after a colon.
bool CIPAddr::IsIPv4Address(const char* text)
{
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    const char* colon = strchr(text, ':');
    size_t headLength = colon != nullptr ? static_cast<size_t>(colon - text) : strlen(text);
    if (headLength < 1 || headLength > 15 || !isDecimalDigit(text[0])) {
        return false;
    }

    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        unsigned long long value = 0;
        if (!readStreamUnsigned(p, value)) {
            // Only the fourth number may be missing, and only at the very end.
            if (i == 3 && *p == '\0') {
                return true;
            }
            return false;
        }
        if (value > 255) {
            return false;
        }
        if (i < 3) {
            if (*p != '.') {
                return false;
            }
            ++p;
        }
    }

    const char* rest = p;
    while (*rest != '\0' && isSpace(*rest)) {
        ++rest;
    }
    return *rest == '\0' || strchr(p, ':') != nullptr;
}

// The prefix length counts for IPv6 only, so 2001:DB8::1/64 and 2001:DB8::1/48 differ. GetHashCode
// follows the same rule.
bool CIPAddr::operator==(const CIPAddr& other) const
{
    if (m_bIsIPv6 != other.m_bIsIPv6) {
        return false;
    }
    if (!m_bIsIPv6) {
        return memcmp(m_address, other.m_address, 4) == 0;
    }
    return memcmp(m_address, other.m_address, 16) == 0 && m_prefixLength == other.m_prefixLength;
}

bool CIPAddr::operator==(uint32_t networkOrderWord) const
{
    if (networkOrderWord == 0) {
        return memcmp(m_address, sm_zeroAddr, m_bIsIPv6 ? 16 : 4) == 0;
    }
    return !m_bIsIPv6 && getIPv4Word() == networkOrderWord;
}

// IPv4 sorts before IPv6. Within a family, comparing network-order bytes gives numeric order. The
// prefix length takes no part, so IPv6 addresses that differ only in it are neither less nor
// greater.
bool CIPAddr::operator<(const CIPAddr& other) const
{
    if (m_bIsIPv6 != other.m_bIsIPv6) {
        return !m_bIsIPv6;
    }
    return memcmp(m_address, other.m_address, m_bIsIPv6 ? 16 : 4) < 0;
}

bool CIPAddr::operator>(const CIPAddr& other) const
{
    if (m_bIsIPv6 != other.m_bIsIPv6) {
        return m_bIsIPv6;
    }
    return memcmp(m_address, other.m_address, m_bIsIPv6 ? 16 : 4) > 0;
}

uint64_t CIPAddr::GetHashCode() const
{
    uint64_t hash = 0;
    auto combine = [&hash](uint64_t word) { hash ^= 0x9e3779b9ULL + (hash << 6) + (hash >> 2) + word; };
    int words = m_bIsIPv6 ? 4 : 1;
    for (int i = 0; i < words; ++i) {
        uint32_t word;
        memcpy(&word, m_address + 4 * i, 4);
        combine(word);
    }
    // Mixed in because operator== compares it for IPv6; for IPv4 it must stay out, or equal
    // addresses could get different hashes.
    if (m_bIsIPv6) {
        combine(m_prefixLength);
    }
    return hash;
}

// Masks this object in place, exactly as &= does, so a caller that still needs the unmasked
// address has to copy it first.
CIPAddr& CIPAddr::operator&(const CIPAddr& other) { return *this &= other; }

CIPAddr& CIPAddr::operator&=(const CIPAddr& other)
{
    // Masking an address with itself changes nothing, and a mask of the other family is ignored
    // without a report.
    if (this == &other || m_bIsIPv6 != other.m_bIsIPv6) {
        return *this;
    }
    size_t length = m_bIsIPv6 ? 16 : 4;
    for (size_t i = 0; i < length; ++i) {
        m_address[i] &= other.m_address[i];
    }
    freeAddressString();
    return *this;
}

unsigned int CIPAddr::getPrefixLength() const
{
    if (!m_bIsIPv6) {
        return leadingOnesContiguous(m_address, 4);
    }
    unsigned int count = 0;
    for (size_t i = 0; i < 16; ++i) {
        count += leadingOnes(m_address[i]);
    }
    return count;
}

in6_addr CIPAddr::getIPv6PrefixMask() const { return ConvertPrefixLengthToIPv6Mask(m_prefixLength); }

long CIPAddr::getIPv6PrefixMask(CIPAddr& mask) const
{
    in6_addr bytes = getIPv6PrefixMask();
    // The held text of mask is dropped because its bytes are about to be overwritten.
    mask.freeAddressString();
    mask.m_bIsIPv6 = true;
    memcpy(mask.m_address, bytes.s6_addr, 16);
    return 0;
}

uint32_t CIPAddr::ConvertPrefixLengthToIPv4Mask(unsigned int prefixLength)
{
    // 0 and 32 are handled apart because shifting a 32-bit value by 32 is undefined. For 24 the
    // shift by 8 gives 0xFFFFFF00, which htonl puts into network order.
    if (prefixLength == 0) {
        return 0;
    }
    if (prefixLength >= 32) {
        return 0xFFFFFFFFU;
    }
    return htonl(0xFFFFFFFFU << (32 - prefixLength));
}

in6_addr CIPAddr::ConvertPrefixLengthToIPv6Mask(unsigned int prefixLength)
{
    in6_addr mask;
    // Returning here also keeps fullBytes at 15 or less, so the write of the partial byte below
    // stays inside the array.
    if (prefixLength >= 128) {
        memset(mask.s6_addr, 0xFF, 16);
        return mask;
    }
    memset(mask.s6_addr, 0, 16);
    unsigned int fullBytes = prefixLength / 8;
    memset(mask.s6_addr, 0xFF, fullBytes);
    unsigned int bits = prefixLength % 8;
    // For prefix length 60, seven bytes are full and 4 bits remain: 0xFF00 >> 4 is 0xFF0, whose
    // low byte is 0xF0. With no bits left over the byte is 0.
    mask.s6_addr[fullBytes] = static_cast<uint8_t>(0xFF00 >> bits);
    return mask;
}

unsigned int CIPAddr::ConvertIPv4MaskToPrefixLength(uint32_t networkOrderMask)
{
    uint8_t bytes[4];
    memcpy(bytes, &networkOrderMask, 4);
    return leadingOnesContiguous(bytes, 4);
}

unsigned int CIPAddr::ConvertIPv6MaskToPrefixLength(const in6_addr& mask)
{
    unsigned int count = 0;
    for (size_t i = 0; i < 16; ++i) {
        count += leadingOnes(mask.s6_addr[i]);
    }
    return count;
}

long CIPAddr::SanitizeInterfaceAddress(const CIPAddr& mask)
{
    if (mask.m_bIsIPv6 != m_bIsIPv6) {
        return IPADDR_ERROR_BAD_PARAMETER;
    }
    unsigned int totalBits = m_bIsIPv6 ? 128 : 32;
    unsigned int prefix = mask.getPrefixLength();
    // A full mask leaves no host bits to look at, and bitAt(prefix) would read beyond the address.
    if (prefix >= totalBits) {
        return 0;
    }
    auto bitAt = [this](unsigned int bit) { return (m_address[bit / 8] >> (7 - bit % 8)) & 1; };
    int first = bitAt(prefix);
    for (unsigned int bit = prefix + 1; bit < totalBits; ++bit) {
        if (bitAt(bit) != first) {
            // Mixed host bits mean an ordinary host address, which is kept.
            return 0;
        }
    }
    for (unsigned int bit = prefix; bit < totalBits; ++bit) {
        m_address[bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
    }
    m_address[totalBits / 8 - 1] |= 0x01;
    freeAddressString();
    return 0;
}

bool CIPAddr::IsLoopbackAddress() const
{
    if (!m_bIsIPv6) {
        return m_address[0] == 127;
    }
    static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const uint8_t kLinkLocalOne[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // ::1/64 is not counted as loopback; the address must stand for a single host.
    if (m_prefixLength != kFullIPv6PrefixLength) {
        return false;
    }
    return memcmp(m_address, kLoopback, 16) == 0 || memcmp(m_address, kLinkLocalOne, 16) == 0;
}

bool CIPAddr::IsMulticastAddress() const
{
    if (!m_bIsIPv6) {
        return m_address[0] >= 224 && m_address[0] <= 239;
    }
    return m_address[0] == 0xFF;
}

bool CIPAddr::IsLinkLocalAddress() const
{
    if (!m_bIsIPv6) {
        return m_address[0] == 169 && m_address[1] == 254;
    }
    // The mask keeps the top two bits of the second byte, so the first group may run from FE80 to
    // FEBF.
    return m_address[0] == 0xFE && (m_address[1] & 0xC0) == 0x80;
}

bool CIPAddr::IsIPv6SiteLocalAddress() const
{
    return m_bIsIPv6 && m_address[0] == 0xFE && (m_address[1] & 0xC0) == 0xC0;
}

// Dropping the lowest bit of the first byte lets both FC and FD match.
bool CIPAddr::IsIPv6UniqueLocalAddress() const { return m_bIsIPv6 && (m_address[0] & 0xFE) == 0xFC; }

bool CIPAddr::IsIPv6GlobalAddress() const
{
    if (!m_bIsIPv6) {
        return false;
    }
    // A coarse test on the first hex digit: 2001:DB8::1 passes, while ::1, FD00::1, FE80::1 and
    // multicast addresses do not.
    uint8_t topNibble = m_address[0] >> 4;
    return topNibble != 0x0 && topNibble != 0xF;
}

// Looks at the first half of the interface identifier, bytes 8 to 11. In an ISATAP address the
// IPv4 address follows in bytes 12 to 15.
bool CIPAddr::hasIsatapInterfaceId() const
{
    return (m_address[8] == 0x00 || m_address[8] == 0x02) && m_address[9] == 0x00 && m_address[10] == 0x5E &&
           m_address[11] == 0xFE;
}

bool CIPAddr::Is6in4TunnelingAddress() const
{
    if (!m_bIsIPv6) {
        return false;
    }
    if (hasIsatapInterfaceId()) {
        return true;
    }
    // A 6to4 address holds its IPv4 address in bytes 2 to 5. It counts here only when the last
    // four bytes repeat it, as in 2002:C000:201::C000:201.
    if (m_address[0] == 0x20 && m_address[1] == 0x02 && memcmp(m_address + 2, m_address + 12, 4) == 0) {
        return true;
    }
    // The prefix 2001:0::/32 is that of Teredo.
    return m_address[0] == 0x20 && m_address[1] == 0x01 && m_address[2] == 0x00 && m_address[3] == 0x00;
}

bool CIPAddr::Is6in4IsatapAddress(CIPAddr& embeddedIPv4) const
{
    // Reset before the test, so a caller that gets false is left with the default address and not
    // an old one.
    embeddedIPv4.freeAddressString();
    embeddedIPv4.setDefaultValues();
    if (!hasIsatapInterfaceId()) {
        return false;
    }
    embeddedIPv4.setIPAddress(m_address + 12, 4);
    return true;
}

bool CIPAddr::HasSameScope(const CIPAddr& other) const
{
    if (m_bIsIPv6 != other.m_bIsIPv6) {
        return false;
    }
    // The IPv6 classes are compared one by one: FE80::1 and 2001:DB8::1 already differ in being
    // global. Two IPv4 addresses are judged by the three tests below alone.
    if (m_bIsIPv6 && (IsIPv6UniqueLocalAddress() != other.IsIPv6UniqueLocalAddress() ||
                      IsIPv6SiteLocalAddress() != other.IsIPv6SiteLocalAddress() ||
                      IsIPv6GlobalAddress() != other.IsIPv6GlobalAddress())) {
        return false;
    }
    return IsLinkLocalAddress() == other.IsLinkLocalAddress() &&
           IsMulticastAddress() == other.IsMulticastAddress() &&
           IsLoopbackAddress() == other.IsLoopbackAddress();
}

bool CIPAddr::IsKameMangledAddress() const
{
    if (!m_bIsIPv6) {
        return false;
    }
    // KAME-based stacks keep the interface index of a link-local or multicast address in bytes 2
    // and 3, so a value there marks the mangled form.
    bool scoped = (m_address[0] == 0xFE && (m_address[1] & 0xC0) == 0x80) || m_address[0] == 0xFF;
    return scoped && (m_address[2] != 0 || m_address[3] != 0);
}

// Clears the embedded index: FE80:4::1 becomes FE80::1. Addresses of other kinds are left alone
// and give 0, so callers need not test first.
long CIPAddr::FixKameMangledAddress()
{
    if (!m_bIsIPv6 || !(IsLinkLocalAddress() || IsMulticastAddress())) {
        return 0;
    }
    in6_addr fixed = getIPv6Addr();
    fixed.s6_addr[2] = 0;
    fixed.s6_addr[3] = 0;
    long rc = updateIPv6Address(fixed);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPAddr::updateIPv6Address", rc);
    }
    return rc;
}

// The reverse of FixKameMangledAddress: with interface index 4, FE80::1 becomes FE80:4::1. The
// index has one byte, and byte 2 is set to zero.
long CIPAddr::MakeKameMangledAddress(uint8_t interfaceIndex)
{
    if (!m_bIsIPv6 || !(IsLinkLocalAddress() || IsMulticastAddress())) {
        return 0;
    }
    in6_addr mangled = getIPv6Addr();
    mangled.s6_addr[2] = 0;
    mangled.s6_addr[3] = interfaceIndex;
    long rc = updateIPv6Address(mangled);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CIPAddr::updateIPv6Address", rc);
    }
    return rc;
}

// Works only for identifiers made from a MAC address, which carry FF FE in the middle:
// FE80::211:22FF:FE33:4455 gives 00:11:22:33:44:55. For anything else macAddress is left empty.
long CIPAddr::ExtractMacAddress(std::string& macAddress) const
{
    macAddress.clear();
    if (!m_bIsIPv6 || m_address[11] != 0xFF || m_address[12] != 0xFE) {
        return IPADDR_ERROR_UNEXPECTED;
    }
    // The universal/local bit of a modified EUI-64 identifier is inverted.
    const uint8_t bytes[6] = {static_cast<uint8_t>(m_address[8] ^ 0x02),
                              m_address[9],
                              m_address[10],
                              m_address[13],
                              m_address[14],
                              m_address[15]};
    // Six pairs of digits and five colons make 17 characters, plus the terminator.
    char text[18];
    safe_snprintfA(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2],
                   bytes[3], bytes[4], bytes[5]);
    macAddress = text;
    return 0;
}
