// Census of the result-code name table: row sizes, the common entries, the
// unknown entry last, placeholders and a few exact texts.

#include "Common/Logging/ErrorTableInfo.h"
#include "include/ResultCodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct ModuleRow {
    // The tests index errorTableInfo by this number and not by the position of the line, so a
    // wrong number would check the wrong row.
    uint32_t module;
    const char* name;  // null for a placeholder row
    // Covers the ten common texts and the closing unknown entry too, so a named row has at least
    // 11: DHCPNOTIFICATIONS, with 11, has none beyond those. A placeholder has 1.
    uint32_t count;
};

// Module numbers, names and entry counts as published for the table.
constexpr ModuleRow kModules[] = {
    {0x00, "GLOBAL", 13},
    {0x01, "EVENT", 20},
    {0x02, "FILTERCOMMONIMPL", 35},
    {0x03, "FILTERMGR", 15},
    {0x04, "IPCTRANSPORT", 22},
    {0x05, "IPCDEPOT", 20},
    {0x06, "ROUTEMGR", 18},
    {0x07, "ZVCCONFIG", 66},
    {0x08, "TUNTAPMGR", 32},
    {0x09, "VPNMGR", 34},
    {0x0A, "PUBLICPROXIES", 13},
    {0x0B, "WINSECAPI", 34},
    {0x0C, "DESKTOP", 15},
    {0x0D, "MAINTHREAD", 38},
    {0x0E, "NETINTERFACE", 32},
    {0x0F, "TIMER", 14},
    {0x10, "BROWSER_API", 15},
    {0x11, "TLV", 20},
    {0x12, "QUEUE", 16},
    {0x13, "BROWSERPROXYGLUE", 15},
    {0x14, "DATACRYPT", 16},
    {0x15, "HTTPAUTH", 26},
    {0x16, "BROWSERPROXY", 35},
    {0x17, "SERVICES", 19},
    {0x18, "CZLIB", 27},
    {0x19, "TLSTUNNELMGR", 17},
    {0x1A, "TUNNELSTATEMGR", 16},
    {0x1B, "TLSPROTOCOL", 18},
    {0x1C, "DLTPPROTOCOL", 14},
    {0x1D, "TLTPPROTOCOL", 33},
    {0x1E, "SOCKETTRANSPORT", 48},
    {0x1F, "VACONTROL", 12},
    {0x20, "CERTSTORE", 30},
    {0x21, "CERTIFICATE", 68},
    {0x22, "CERT_OSSLADAPTER", 18},
    {0x23, "IPADDR", 14},
    {0x24, "OCSPCLIENT", 35},
    {0x25, "SOCKETSUPPORT", 23},
    {0x26, "ROUTEENTRY", 13},
    {0x27, "NETSHCOMMAND", 18},
    {0x28, "NETSHRESPONSE", 14},
    {0x29, "IPV6PACKET", 28},
    {0x2A, "SSLTUNNELTRANSPORT", 20},
    {0x2B, "PROCESS_API", 59},
    {0x2C, "JOBOBJECT", 34},
    {0x2D, "LOGINTERMINALSERVICES", 16},
    {0x2E, "RSASECURIDSDI", 25},
    {0x2F, "AUTOPROXY", 13},
    {0x30, "HASH", 17},
    {0x31, "DEVICEPOLICYENFORCER", 27},
    {0x32, "PREFERENCEMGR", 19},
    {0x33, "REMOTEINTERFACE", 17},
    {0x34, "THREAD", 20},
    {0x35, "FIPSVERIFIER", 15},
    {0x36, "CONNECTIFC", 34},
    {0x37, "CTRANSPORT", 78},
    {0x38, "SDIMGR", 12},
    {0x39, "SCRIPTINGMGR", 16},
    {0x3A, "SCRIPTTHREAD", 13},
    {0x3B, "IPPACKET", 13},
    {0x3C, "IPV4PACKET", 20},
    {0x3D, "CONNECTMGR", 27},
    {0x3E, "CERTSCEPENROLLER", 17},
    {0x3F, "CWINHTTP", 21},
    {0x40, "CAPISELECT", 12},
    {0x41, "PLUGINLOADER", 27},
    {0x42, "DNSREQUEST", 25},
    {0x43, "FILESYSTEMWATCHER", 22},
    {0x44, "VPNPARAM", 14},
    {0x45, "APIIPC", 15},
    {0x46, "HTTP_SESSION", 38},
    {0x47, "NETENVIRONMENT", 23},
    {0x48, "NETWORKLIST", 13},
    {0x49, "HOSTCONFIGMGR", 26},
    {0x4A, "IPCUTIL", 13},
    {0x4B, "TND", 18},
    {0x4C, "DHCPNOTIFICATIONS", 11},
    {0x4D, "URL", 14},
    {0x4E, "FIREWALLRULELIST", 12},
    {0x4F, "FIREWALLMGR", 14},
    {0x50, "FIREWALLCOMMONIMPL", 37},
    {0x51, "SELECTIONCACHE", 18},
    {0x52, "LOGINUTILS", 15},
    {0x53, "HEADENDSELECTION", 18},
    {0x54, "HTTP_SESSION_ASYNC", 30},
    {0x55, "HOSTLOCATOR", 13},
    {0x56, "SERVICESASYNC", 12},
    {0x57, "TLSTRANSPORT", 15},
    {0x58, "DIRECTORY", 16},
    {0x59, "OPENSSLUTILITY", 12},
    {0x5A, "PLUGINTUNNELMGR", 13},
    {0x5B, "AGGAUTH", 22},
    {0x5C, "IPSECTUNNELSTATEMGR", 19},
    {0x5D, "IPSECTUNNELMGR", 14},
    {0x5E, "IPSECPROTOCOL", 45},
    {0x5F, "CONNECTIONCRYPTO", 13},
    {0x60, "IKECONNECTIONCRYPTO", 11},
    {0x61, "IPSECCONNECTIONCRYPTO", 11},
    {0x62, "BEDROCKSHIM", 18},
    {0x63, "IPSECCRYPTO", 14},
    {0x64, "HTTP_PROBE_ASYNC", 18},
    {0x65, "PROXYCOMMON", 16},
    {0x66, "VIRTUALADAPTER", 27},
    {0x67, "ESP", 19},
    {0x68, "EAPMGR", 20},
    {0x69, "MANIFEST", 24},
    {0x6A, "DNLDRARGS", 13},
    {0x6B, "CERTIKEADAPTER", 13},
    {0x6C, "CAPI_CERTVIEWSELECT", 13},
    {0x6D, "SCEPMGR", 49},
    {0x6E, "SCEPIFC", 22},
    {0x6F, nullptr, 1},
    {0x70, "NETBINDING", 13},
    {0x71, "CWINPROXYUTILITY", 12},
    {0x72, "PROFILEMGR", 13},
    {0x73, "OBFUSCATIONMGR", 15},
    {0x74, "TUNNELPROTOCOLDPDMGR", 16},
    {0x75, "UNIXFWUTIL", 21},
    {0x76, "FILEDOWNLOADER", 19},
    {0x77, "DOWNLOADER", 30},
    {0x78, "MANIFESTMGR", 23},
    {0x79, "SWSOFTOKENIFC", 19},
    {0x7A, "REMOTEFILESYNCHRONIZER", 15},
    {0x7B, "CREDENTIALPREFILL", 13},
    {0x7C, "APPLESSLVPNPLUGIN", 16},
    {0x7D, nullptr, 1},
    {0x7E, "KEYSTRANDAUTHENTICATOR", 11},
    {0x7F, "APPLEVPNCONFIG", 16},
    {0x80, "APPLEVPNCONFIGSMGR", 13},
    {0x81, "APPPLUGINIPC", 17},
    {0x82, "APPLEVPNCERTIFICATE", 14},
    {0x83, "APPLEVPNCERTIFICATELIST", 13},
    {0x84, "APPLEVPNPROFILEIMPORT", 12},
    {0x85, nullptr, 1},
    {0x86, nullptr, 1},
    {0x87, nullptr, 1},
    {0x88, nullptr, 1},
    {0x89, "IOSURIHANDLERMGR", 12},
    {0x8A, "NLMGR", 24},
    {0x8B, "NETEVENTSINK", 18},
    {0x8C, "EVENTLIST", 15},
    {0x8D, "EXECUTIONCONTEXT", 12},
    {0x8E, "TIMERLIST", 12},
    {0x8F, "CLZS", 15},
    {0x90, "CADAPTERNETWORKSTATEIFC", 15},
    {0x91, "CERTPKCS7", 13},
    {0x92, "JNIPRIVATEAPI", 32},
    {0x93, "ANDROIDIPCMESSAGE", 13},
    {0x94, "ANDROIDIPCSOCKET", 19},
    {0x95, "ANDROIDSYSUTILS", 13},
    {0x96, "IANDROIDCOMMAND", 12},
    {0x97, "ANDROID_SNAK_SYSTEM", 12},
    {0x98, "ANDROID_DNS_MGR", 12},
    {0x99, "NCSS_HELPER", 13},
    {0x9A, "APP_SOCKET_IDENTIFIER", 14},
    {0x9B, "SHARED_UID_RESOLVER", 12},
    {0x9C, "STREAM_PACKET", 12},
    {0x9D, "FILEUPLOADER", 18},
    {0x9E, "CSTORAGEPATH", 14},
    {0x9F, "DNSPLUGINMGR", 26},
    {0xA0, "HOSTMGRCOMMONIMPL", 19},
    {0xA1, "SESSIONINFO", 12},
    {0xA2, "IPADDRLIST", 13},
    {0xA3, "IFROUTEMONITOR", 20},
    {0xA4, "ROUTETABLE", 63},
    {0xA5, "WSA_SERVICES", 12},
    {0xA6, "HOSTSFILEUTILITY", 18},
    {0xA7, "VPNSTATSWRITER", 13},
    {0xA8, "DOWNLOADERMAJOR", 22},
    {0xA9, "CAPICERTUTILS", 24},
    {0xAA, "SUBJECTALTNAME", 13},
    {0xAB, "EMAILTHREAD", 11},
    {0xAC, "HOSTMGR", 15},
    {0xAD, "ELFFILESECTIONDATA", 13},
    {0xAE, "THREADLOCALSTORAGE", 14},
    {0xAF, "PHONEHOMEVPN", 13},
    {0xB0, "TELKENGINE", 22},
    {0xB1, "TELKOFFLINE", 15},
    {0xB2, "CERTIFICATEINFO", 13},
    {0xB3, "CERTPKCS12", 12},
    {0xB4, "DOWNLOADERPLUGININVOKE", 21},
    {0xB5, "LOGINUTILSMGR", 12},
    {0xB6, "XMLLOCALQZPOLMGR", 12},
    {0xB7, "VERIFY_FILE_SIGNATURE", 15},
    {0xB8, nullptr, 1},
    {0xB9, "MACPROXYUTILITY", 16},
    {0xBA, "LINUXPROXYUTILITY", 15},
    {0xBB, "QOS_WRAPPER", 14},
    {0xBC, "IMSPRODUCER", 17},
    {0xBD, "CLOUDDOWNLOADERINVOKE", 28},
    {0xBE, "CLOUDDOWNLOADERMAINTHREAD", 17},
    {0xBF, "DOWNLOADERRELAUNCHER", 13},
    {0xC0, "FASTSTARTUPMONITOR", 12},
    {0xC1, "DYNSPLITTUNLISTENER", 14},
    {0xC2, nullptr, 1},
    {0xC3, nullptr, 1},
    {0xC4, nullptr, 1},
    {0xC5, nullptr, 1},
    {0xC6, "PER_APP_POLICY", 15},
    {0xC7, nullptr, 1},
    {0xC8, "NETWORK_INFO", 12},
    {0xC9, nullptr, 1},
    {0xCA, "KDFLOADER", 12},
    {0xCB, "TCPTRANSPORTRT", 11},
    {0xCC, "TLSTUNNELMGRRT", 11},
    {0xCD, "WINAPPCERTUTILS", 13},
    {0xCE, "WINAPPAGENT", 19},
    {0xCF, "UWP_VPN_PLUGIN", 12},
    {0xD0, "HOST_BOUND_PACKET_NOTIFIER", 12},
    {0xD1, "EVENTMGR", 12},
    {0xD2, "UDP_DNS_PACKET_PROXY", 11},
    {0xD3, "UDP_BASIC_SOCKET", 15},
    {0xD4, "MGMTAPP", 12},
    {0xD5, "MGMTTUNHELPER", 15},
    {0xD6, "OBFUSCATIONHELPER", 12},
    {0xD7, "SWUPDATEMONITORMAINTHREAD", 13},
    {0xD8, "NAMEDMUTEX", 21},
    {0xD9, "JSONIPCCLIENT", 15},
    {0xDA, "JSONIPCSERVER", 18},
    {0xDB, "BROWSERIPCCLIENT", 12},
    {0xDC, "BROWSERIPCSERVER", 12},
    {0xDD, "WEBHELPERPLUGIN", 13},
    {0xDE, "APPLOGCUSTOMCONFIG", 14},
    {0xDF, "FLOW_TRACKER_MANAGER", 12},
    {0xE0, "PACKET_PARSER", 11},
    {0xE1, nullptr, 1},
    {0xE2, "PDU", 19},
    {0xE3, "FLOW_TRACKER", 16},
    {0xE4, "L3L4_PROXY", 11},
    {0xE5, "BYTE_BUFFER", 12},
    {0xE6, "BOOST_SOCKET", 17},
    {0xE7, "ANI_CONTROLLER", 11},
    {0xE8, "TCP_PROXY_MANAGER2", 11},
    {0xE9, "TCP_PROXY2", 16},
    {0xEA, "FLOW_PROXY", 11},
    {0xEB, "HTTP_CLIENT", 12},
    {0xEC, "ANI_CONFIGURATION", 13},
    {0xED, "CONCURRENT_QUEUE", 12},
    {0xEE, "ANI_POLICY_ENFORCER", 11},
    {0xEF, "ASYNC_TASK_THREAD", 12},
    {0xF0, "NETWORK_INTERFACE_MANAGER", 11},
    {0xF1, nullptr, 1},
    {0xF2, "MSDW_POLICY", 12},
    {0xF3, "PBR_CHANNEL", 12},
    {0xF4, "PBR_MANAGER", 15},
    {0xF5, "TCP_RETRANSMIT_SM", 13},
    {0xF6, "FLOW_NAT", 11},
    {0xF7, "DNS_CACHE", 12},
    {0xF8, "DBUSNMHELPER", 16},
    {0xF9, "DBUSCLIENT", 11},
    {0xFA, "DNSCONFIGSANITIZER", 11},
    {0xFB, "IPCP2PCONNECTION", 18},
    {0xFC, "IPCP2PCONNECTOR", 13},
    {0xFD, "IPCP2PACCEPTOR", 15},
    {0xFE, "DOWNLOADERCERTUTIL", 13},
    {0xFF, "MTUADJUSTMENTCACHE", 16},
    {0x100, "BROWSER_POPUPMANAGER", 12},
    {0x101, "HTTP_SERVER", 14},
    {0x102, "EXTERNAL_BROWSER_SSO_CONTROLLER", 11},
};
// 0x103 is 259, the number of modules from 0x00 to 0x102. A new module needs its line above, a new
// bound here and new totals in RowsFollowTheModuleList.
static_assert(sizeof(kModules) / sizeof(kModules[0]) == 0x103, "one row per module 0x00 to 0x102");

// The position is the index in a code's low 16 bits, so the order is fixed: ERROR_BAD_PARAMETER
// stands at 2, which with module 0x0F gives 0xFE0F0002. The loop that reads this array runs to a
// literal 10 and has to change with its length.
constexpr const char* kCommon[] = {
    "SUCCESS",
    "ERROR_NOT_IMPLEMENTED",
    "ERROR_BAD_PARAMETER",
    "ERROR_BAD_HANDLE",
    "ERROR_MEMALLOC_FAILED",
    "ERROR_NULL_POINTER",
    "ERROR_INSUFFICIENT_BUFFER",
    "ERROR_NOT_INITIALIZED",
    "ERROR_ALREADY_INITIALIZED",
    "ERROR_UNEXPECTED",
};

// FILESYSTEMWATCHER, whose 22 texts end in FILEWATCHER_ERROR_UNKNOWN instead of one with the row's
// own prefix; the prefix test exempts that single text.
constexpr uint32_t kFileWatcherRow = 0x43;

// Named constants carry module and index; success stays 0.
static_assert(TLV_ERROR_NO_ATTRIBUTE == 0xFE110010L, "");
// 0xFE fills the top byte, 0x01 is the EVENT module and 0x000C is index 12 among its 20 texts.
// These checks run at compile time, so a renumbered constant stops the build before a test can
// run.
static_assert(EVENT_ERROR_WAIT_TIMEOUT == 0xFE01000CL, "");
static_assert(TIMER_ERROR_BAD_PARAMETER == 0xFE0F0002L, "");
// The unknown constant points at the last entry of its row: URL has 14 texts, so the index is 13,
// or 0x0D.
static_assert(URL_ERROR_UNKNOWN == 0xFE4D000DL, "");
// 68 texts put the unknown entry at index 67, which is 0x43; a text added to the row moves this
// value.
static_assert(CERTIFICATE_ERROR_UNKNOWN == 0xFE210043L, "");
static_assert(APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND == 0xFEDE000CL, "");
// 0xFF is the highest module that fits the eight bits between the top byte and the index; 16 texts
// give index 0x0F.
static_assert(MTUADJUSTMENTCACHE_ERROR_UNKNOWN == 0xFEFF000FL, "");
// The constant has the shorter prefix, as its text does. Index 0x15 is 21, the last of row 0x43's
// 22 texts.
static_assert(FILEWATCHER_ERROR_UNKNOWN == 0xFE430015L, "");
// Success carries neither top byte nor module, although the TIMER row has a SUCCESS text at index
// 0; the constant is plain 0 and not 0xFE0F0000.
static_assert(TIMER_SUCCESS == 0 && GLOBAL_SUCCESS == 0, "");

bool StartsWith(const char* text, const std::string& prefix)
{
    // strncmp stops at the text's terminator, so a text shorter than the prefix compares unequal
    // without a read past its end. The pointer must not be null; the caller checks that first.
    return std::strncmp(text, prefix.c_str(), prefix.size()) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    // The length test has to come first: for a text of 5 characters and a suffix of 14 the
    // unsigned subtraction would wrap round, and compare throws out_of_range for a start beyond
    // the end.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(ErrorTableInfo, RowsFollowTheModuleList)
{
    // 259 modules plus one closing row. The check is fatal because the lines after it index up to
    // 0x103 with no further test of the bounds.
    ASSERT_EQ(ZVCAGENT::errorTableRowCount, 260u);
    uint32_t texts = 0;
    for (const ModuleRow& m : kModules) {
        // Adds the module number to the failures of this pass, since the checks themselves would
        // print little more than counts.
        SCOPED_TRACE(m.module);
        const auto& row = ZVCAGENT::errorTableInfo[m.module];
        // A placeholder must hold exactly one text whatever its line says, so the listed count is
        // compared for named rows alone.
        EXPECT_EQ(row.count, m.name ? m.count : 1u);
        ASSERT_NE(row.names, nullptr);
        texts += row.count;
    }
    // The sum is taken from the table's own counts. A row and its line in kModules changed
    // together still pass the check in the loop, but not this total.
    EXPECT_EQ(texts, 4471u);
    // The row after the last module is empty, with no texts and a null pointer, in contrast to a
    // placeholder, which has one text.
    EXPECT_EQ(ZVCAGENT::errorTableInfo[0x103].count, 0u);
    EXPECT_EQ(ZVCAGENT::errorTableInfo[0x103].names, nullptr);
}

TEST(ErrorTableInfo, PlaceholderRowsHoldOnlyTheDummyText)
{
    int placeholders = 0;
    for (const ModuleRow& m : kModules) {
        if (m.name)
            continue;
        // Fifteen of the 259 lines have a null name, which leaves 244 named rows. Giving a
        // placeholder a real module lowers the number expected after the loop.
        ++placeholders;
        const auto& row = ZVCAGENT::errorTableInfo[m.module];
        // Fatal, so the text at index 0 is read when the row is known to have one. That text is
        // also what an index past the row resolves to, as with 0xFE6F0005.
        ASSERT_EQ(row.count, 1u) << m.module;
        EXPECT_STREQ(row.names[0], "DUMMY_ERROR_NOT_IMPLEMENTED") << m.module;
    }
    EXPECT_EQ(placeholders, 15);
}

TEST(ErrorTableInfo, EveryModuleRowHasCommonEntriesPrefixAndUnknownLast)
{
    for (const ModuleRow& m : kModules) {
        if (!m.name)
            continue;
        SCOPED_TRACE(m.name);
        const auto& row = ZVCAGENT::errorTableInfo[m.module];
        // Ten common texts and one unknown entry are the least a named row can have. Being fatal,
        // the check also keeps indexes 0 to 9 and count - 1 within the row.
        ASSERT_GE(row.count, 11u);
        // The underscore is part of the prefix, so a text of EVENTLIST or EVENTMGR can't pass in
        // the EVENT row.
        const std::string prefix = std::string(m.name) + "_";
        for (uint32_t i = 0; i < 10; ++i) {
            // Compares the whole text by content, so none of the ten may carry a description after
            // a colon, as some later entries do. For TIMER, index 2 must be exactly
            // TIMER_ERROR_BAD_PARAMETER.
            EXPECT_EQ(row.names[i], prefix + kCommon[i]);
        }
        for (uint32_t i = 0; i < row.count; ++i) {
            // Must precede StartsWith, which hands the pointer to strncmp. It also covers the
            // exempted text, because the skip comes after it.
            ASSERT_NE(row.names[i], nullptr) << i;
            // Row 0x43's last text alone carries the shorter prefix.
            if (m.module == kFileWatcherRow && i == row.count - 1)
                continue;
            EXPECT_TRUE(StartsWith(row.names[i], prefix)) << row.names[i];
        }
        const std::string last = row.names[row.count - 1];
        // Holds for row 0x43 as well, since FILEWATCHER_ERROR_UNKNOWN has the same ending.
        EXPECT_TRUE(EndsWith(last, "_ERROR_UNKNOWN")) << last;
        // The other rows must match in full, so a description or another module's prefix in the
        // last entry fails.
        if (m.module != kFileWatcherRow) {
            EXPECT_EQ(last, prefix + "ERROR_UNKNOWN");
        }
    }
}

TEST(ErrorTableInfo, ExactTexts)
{
    struct Case {
        unsigned int code;
        const char* text;
    };
    // Where a text goes on after a colon, the match covers the description too. The two codes of
    // module 0x43 pin the end of that row: index 0x14 has the long prefix and index 0x15 the short
    // one.
    const Case cases[] = {
        {0xFE01000C, "EVENT_ERROR_WAIT_TIMEOUT:A wait on an event or a list of events timed out."},
        {0xFE110011, "TLV_ERROR_MAX_VALUE_LEN_EXCEEDED:Value field of a TLV must be less than 65K"},
        {0xFE0F0002, "TIMER_ERROR_BAD_PARAMETER"},
        {0xFE430014, "FILESYSTEMWATCHER_ERROR_UNKNOWN"},
        {0xFE430015, "FILEWATCHER_ERROR_UNKNOWN"},
        {0xFE6F0000, "DUMMY_ERROR_NOT_IMPLEMENTED"},
        {0xFE36001B,
         "CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED:The client must first authenticate itself with the proxy."},
        {0xFE0F000C,
         "TIMER_ERROR_TIMER_NOT_RUNNING:An operation requiring a running timer was attempted on a timer that is not running."},
        {0xFE91000A,
         "CERTPKCS7_ERROR_OPENSSL_LIB:An error occurred while calling into the openssl crypto API"},
        {0xFE91000B,
         "CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE:The PKCS7 NID type is not supported by this class"},
        {0xFEB3000A,
         "CERTPKCS12_ERROR_OPENSSL_LIB:An error occurred while calling into the openssl crypto API"},
    };
    for (const Case& c : cases) {
        // For 0xFE430014 the shift gives 0xFE43 and the mask leaves 0x43. Eight bits reach modules
        // up to 0xFF, so rows 0x100 to 0x102 are covered by the loops over kModules instead.
        const auto& row = ZVCAGENT::errorTableInfo[(c.code >> 16) & 0xFF];
        const unsigned int index = c.code & 0xFFFF;
        // Fatal and ahead of the read, as an index beyond a shortened row would otherwise reach
        // past its texts.
        ASSERT_LT(index, row.count) << std::hex << c.code;
        EXPECT_STREQ(row.names[index], c.text) << std::hex << c.code;
    }
}

}  // namespace
