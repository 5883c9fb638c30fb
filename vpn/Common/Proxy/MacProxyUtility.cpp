/*
 * Reads HTTPS proxy, auto-configuration and bypass settings from one dictionary taken out of the
 * dynamic store. The constructor takes the copy, and the query methods look keys up in it, so
 * changes made to the system settings later are seen by building a new object. Values pass through
 * two converters that check the Core Foundation type before using it, because an entry may be a
 * string or a number. When the dictionary could not be obtained, the switches read as off, the PAC
 * URL is empty and the proxy strings yield an error code.
 */
#include "Common/Proxy/MacProxyUtility.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Common/Logging/AppLog.h"
#include "Platform/DynamicStore.h"
#include "include/ResultCodes.h"

const char kSCPropNetProxiesHTTPSEnable[] = "HTTPSEnable";
const char kSCPropNetProxiesHTTPSProxy[] = "HTTPSProxy";
const char kSCPropNetProxiesHTTPSPort[] = "HTTPSPort";
const char kSCPropNetProxiesExceptionsList[] = "ExceptionsList";
const char kSCPropNetProxiesProxyAutoDiscoveryEnable[] = "ProxyAutoDiscoveryEnable";
const char kSCPropNetProxiesProxyAutoConfigEnable[] = "ProxyAutoConfigEnable";
const char kSCPropNetProxiesProxyAutoConfigURLString[] = "ProxyAutoConfigURLString";

namespace {

const char kProxiesEntity[] = "Proxies";

// A CFString key made from text, released with the holder.
struct Key {
    explicit Key(const char* text) : ref(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8)) {}
    ~Key() { CFRelease(ref); }
    // A copied holder would release the same reference a second time.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    CFStringRef ref;
};

// Converts a CFString to UTF-8. A null value, another type or a failed conversion returns false
// and leaves out untouched.
bool stringValue(CFTypeRef value, std::string& out)
{
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
        return false;
    }
    CFStringRef text = static_cast<CFStringRef>(value);
    // The maximum size covers the worst-case UTF-8 length but not the terminator, hence the extra
    // byte.
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(static_cast<size_t>(size));
    if (!CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8)) {
        return false;
    }
    out = buffer.data();
    return true;
}

// Accepts a CFNumber that fits 32 bits or a string holding a decimal number. Strings matter
// because the store may deliver its scalars that way: "8080" gives 8080, while "80x" is refused.
bool int32Value(CFTypeRef value, SInt32& out)
{
    if (value == nullptr) {
        return false;
    }
    if (CFGetTypeID(value) == CFNumberGetTypeID()) {
        return CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &out) != 0;
    }
    std::string text;
    // Ten characters hold the largest 32-bit value, 2147483647, so longer text is refused before
    // parsing.
    if (!stringValue(value, text) || text.empty() || text.size() > 10) {
        return false;
    }
    char* end = nullptr;
    long number = strtol(text.c_str(), &end, 10);
    // Parsing must have reached the end of the text, and the range check is still needed because
    // ten digits can exceed the limit: "9999999999" is refused here.
    if (*end != '\0' || number < INT32_MIN || number > INT32_MAX) {
        return false;
    }
    out = static_cast<SInt32>(number);
    return true;
}

}  // namespace

CMacProxyUtility::CMacProxyUtility()
{
    std::string error;
    // The store is needed just for this copy and goes away with the constructor; m_pProxies owns
    // the copied dictionary from then on. If no store could be created, m_pProxies stays null,
    // which the methods below test first.
    std::unique_ptr<Platform::CDynamicStore> store =
        Platform::CDynamicStore::Create("CMacProxyUtility", error);
    if (store) {
        m_pProxies.reset(store->CopyValue(Platform::CDynamicStore::KeyCreateNetworkGlobalEntity(
            Platform::kSCDynamicStoreDomainState, kProxiesEntity)));
    }
}

CMacProxyUtility::~CMacProxyUtility() = default;

bool CMacProxyUtility::isMacProxySettingEnabled(const void* key)
{
    if (m_pProxies == nullptr) {
        APPLOG_DEBUG(
            'E',
            "CMacProxyUtility::isMacProxySettingDetect failed to acquire instance of system settings "
            "dictionary");
        return false;
    }
    if (key == nullptr) {
        APPLOG_DEBUG('E', "CMacProxyUtility::isMacProxySettingDetect parameter key should not be NULL");
        return false;
    }
    // The returned value is borrowed from the dictionary and must not be released here.
    CFTypeRef value = CFDictionaryGetValue(m_pProxies, key);
    if (value == nullptr) {
        APPLOG_DEBUG('W', "CMacProxyUtility::isMacProxySettingDetect cfnrKeyVal was null.");
        return false;
    }
    SInt32 number = 0;
    // Exactly 1 counts as on, so 0, 2 and unreadable text all read as off.
    return int32Value(value, number) && number == 1;
}

bool CMacProxyUtility::IsMacProxySettingFixedLocal()
{
    Key key(kSCPropNetProxiesHTTPSEnable);
    return isMacProxySettingEnabled(key.ref);
}

bool CMacProxyUtility::IsMacProxySettingAutodetect()
{
    Key key(kSCPropNetProxiesProxyAutoDiscoveryEnable);
    return isMacProxySettingEnabled(key.ref);
}

// Shares the auto-configuration switch with IsMacProxySettingRemotePacFile; the URL prefix decides
// between them, so with the switch on exactly one of the two is true. The comparison is
// case-sensitive, and an empty URL falls on the remote side.
bool CMacProxyUtility::IsMacProxySettingLocalPacFile()
{
    Key key(kSCPropNetProxiesProxyAutoConfigEnable);
    return isMacProxySettingEnabled(key.ref) && macGetPACUrl().compare(0, 7, "file://") == 0;
}

bool CMacProxyUtility::IsMacProxySettingRemotePacFile()
{
    Key key(kSCPropNetProxiesProxyAutoConfigEnable);
    return isMacProxySettingEnabled(key.ref) && macGetPACUrl().compare(0, 7, "file://") != 0;
}

std::string CMacProxyUtility::macGetPACUrl()
{
    if (m_pProxies == nullptr) {
        APPLOG_DEBUG(
            'E', "CMacProxyUtility::macGetPACUrl failed to acquire instance of system settings dictionary");
        return std::string();
    }
    Key key(kSCPropNetProxiesProxyAutoConfigURLString);
    CFTypeRef value = CFDictionaryGetValue(m_pProxies, key.ref);
    if (value == nullptr) {
        APPLOG_DEBUG('W',
                     "CMacProxyUtility::macGetPACUrl Failed to extract PAC url from system configuration");
        return std::string();
    }
    std::string url;
    if (!stringValue(value, url)) {
        return std::string();
    }
    // A URL with a non-ASCII byte is given up as a whole. The cast is needed because plain char
    // may be signed, and such bytes would then compare as negative.
    for (char c : url) {
        if (static_cast<unsigned char>(c) > 0x7F) {
            return std::string();
        }
    }
    return url;
}

// Appends to both strings, so the caller passes them empty. After an error they may hold partial
// results and should be discarded.
long CMacProxyUtility::GetMacSystemProxyStrings(std::string& proxies, std::string& exceptions)
{
    if (m_pProxies == nullptr) {
        APPLOG_DEBUG(
            'E',
            "CMacProxyUtility::GetMacSystemProxyStrings failed to acquire instance of system settings "
            "dictionary");
        return MACPROXYUTILITY_ERROR_SYS_CONF_FAILED;
    }
    Key hostKey(kSCPropNetProxiesHTTPSProxy);
    Key portKey(kSCPropNetProxiesHTTPSPort);
    CFTypeRef host = CFDictionaryGetValue(m_pProxies, hostKey.ref);
    CFTypeRef port = CFDictionaryGetValue(m_pProxies, portKey.ref);
    // With either half absent there is no proxy, which is not an error: the result is 0 and
    // proxies gains nothing.
    if (host != nullptr && port != nullptr) {
        std::string hostText;
        if (!stringValue(host, hostText)) {
            APPLOG_DEBUG('E',
                         "CMacProxyUtility::GetMacSystemProxyStrings failed to extract HTTPS proxy string.");
            return MACPROXYUTILITY_ERROR_NO_PROXY_STRING;
        }
        SInt32 portNumber = 0;
        if (!int32Value(port, portNumber)) {
            APPLOG_DEBUG('E', "CMacProxyUtility::GetMacSystemProxyStrings failed to extract proxy port.");
            return MACPROXYUTILITY_ERROR_NO_PROXY_PORT;
        }
        // Host "proxy1" and port 8080 give "https=proxy1:8080;", the form getProxyNamePort takes
        // apart.
        proxies += "https=" + hostText + ":" + std::to_string(portNumber) + ";";
    }
    // Exceptions matter just where there is a proxy to bypass, so the list is not read without
    // one.
    if (proxies.empty()) {
        return 0;
    }
    Key exceptionsKey(kSCPropNetProxiesExceptionsList);
    CFTypeRef list = CFDictionaryGetValue(m_pProxies, exceptionsKey.ref);
    if (list == nullptr || CFGetTypeID(list) != CFArrayGetTypeID()) {
        return 0;
    }
    CFArrayRef array = static_cast<CFArrayRef>(list);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        std::string entry;
        if (!stringValue(CFArrayGetValueAtIndex(array, i), entry)) {
            APPLOG_DEBUG(
                'E', "CMacProxyUtility::GetMacSystemProxyStrings failed to extract proxy bypass strings.");
            return MACPROXYUTILITY_ERROR_NO_PROXY_BYPASS;
        }
        // Entries "a.com" and "b.com" become "a.com b.com"; CProxyCommonInfo later turns the blank
        // into its ";" separator.
        if (!exceptions.empty()) {
            exceptions += " ";
        }
        exceptions += entry;
    }
    return 0;
}
