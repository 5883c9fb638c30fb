/*
 * Maps a numeric message id to its name, severity and printf-style format. GetLogMessage takes the
 * list of sets from getTables, finds the one whose id range holds the id and indexes straight into
 * it. The sets come from getters that return a static array and its length, and MakeSet pairs such
 * an array with its first id. An entry stores no id of its own: its position gives it one, so the
 * order of the entries and the first ids in getTables must stay in step. The data is constant and
 * built on first use.
 */
#include "Common/Logging/LoggingMessages.h"

// The message sets are constant data; formats of entries this system does
// not log itself pass their one argument through. The severity of such an
// entry follows the level letter in its name: E error (3), W warning (4),
// anything else notice (5); the WQM set names its levels in full.

namespace {
// Turns one getter into a descriptor for the ids firstId to firstId + count - 1. The getters are
// static members, so they arrive as plain function pointers. Nothing here can check that firstId
// is the number the set was written for; the caller has to pair them correctly. For
// get_message_set_10 with firstId 10 the count becomes 6, which covers ids 10 to 15.
LogMessageSet MakeSet(const LogMessageEntry* (*getter)(size_t&), Logging::MessageID firstId)
{
    // Pointer and count start out empty because both are known only once the getter has run.
    LogMessageSet s{nullptr, firstId, 0};
    // One call fills both members: the getter writes s.count through its reference parameter and
    // returns the array for s.set, so pointer and length cannot come from different sets. The
    // entries themselves stay in the getter's static array.
    s.set = getter(s.count);
    return s;
}
}  // namespace

// Lists the sets by ascending first id. Their ranges do not overlap: 0-3, 10-15, 2000-2159,
// 3000-3033, 4000-4001, 5000-5022, 5900-5922, 6100-6117, 6200-6206, 6300 and 7000-7007.
// GetLogMessage takes the first range that fits, so a set that grew past the next first id would
// hide the entries there. A new set needs a line here besides its getter, or its ids resolve to
// the unknown entry.
const LogMessageSet* CLoggingMessages::getTables(size_t& count)
{
    // Function-local static: filled once, thread-safely, on first use.
    static const LogMessageSet logTables[] = {
        MakeSet(get_message_set_0, 0),       MakeSet(get_message_set_10, 10),
        MakeSet(get_message_set_2000, 2000), MakeSet(get_message_set_3000, 3000),
        MakeSet(get_message_set_4000, 4000), MakeSet(get_message_set_5000, 5000),
        MakeSet(get_message_set_5900, 5900), MakeSet(get_message_set_6100, 6100),
        MakeSet(get_message_set_6200, 6200), MakeSet(get_message_set_6300, 6300),
        MakeSet(get_message_set_7000, 7000),
    };
    // Computed from the array, so adding a set cannot leave the count behind. It is written on
    // every call, while logTables is filled only on the first.
    count = sizeof(logTables) / sizeof(logTables[0]);
    return logTables;
}

// Never returns null: an id outside the sets yields the shared unknown entry, so callers can read
// the result without a check. It points into static constant data, so it must not be freed and
// stays valid while the program runs. Id 5010, for example, lies past the end of the first five
// sets, then fits the set starting at 5000 at offset 10, which is
// MID_QZ_DOWNLOADER_MANIFEST_DECISION_SKIP_W.
const LogMessageEntry* CLoggingMessages::GetLogMessage(Logging::MessageID id)
{
    // Not to be confused with entry 0, MID_UNKNOWN, which is a regular message of severity 5. An
    // id that fits no set gets severity 7, the same as the debug messages 1 to 3.
    static const LogMessageEntry unknown = {"UNKNOWN", 7, ""};
    size_t count = 0;
    const LogMessageSet* tables = getTables(count);
    // Only the set descriptors are scanned, not the entries, so the cost of a lookup depends on
    // the number of sets and not on their length.
    for (size_t i = 0; i < count; ++i) {
        const LogMessageSet& t = tables[i];
        // The first test keeps the subtraction from going below zero, and the second rejects ids
        // in the gap behind a set. Id 5023 has offset 23 in the set starting at 5000, whose 23
        // entries use offsets 0 to 22, so it fails there; being below 5900, it fails the first
        // test of the later sets too.
        if (id >= t.firstId && id - t.firstId < t.count) {
            // The distance from the first id is the array index, which is why a set can have no
            // holes: each number in its range needs an entry, used or not.
            return &t.set[id - t.firstId];
        }
    }
    // Reached for ids in the gaps between sets, such as 4 to 9 or 16 to 1999, and for ids from
    // 7008 on.
    return &unknown;
}

// Ids 0 to 3. Ids 1 to 3 take several arguments of mixed types, and a call has to match them in
// number, order and type, as a printf-style formatter reads them by the format alone. Id 1 wants
// two strings, an integer and a string. The set can hold at most ten entries, because id 10 opens
// the next one.
const LogMessageEntry* CLoggingMessages::get_message_set_0(size_t& count)
{
    // Id 2 takes eight arguments, with the return code among them twice: once for "%d" and once
    // for "%.8X", which pads to eight hexadecimal digits. A code of 10 reads "10 (0x0000000A)".
    static const LogMessageEntry message_set_0[] = {
        {"MID_UNKNOWN", 5, "%s"},  // 0
        {"MID_DEBUG_MESSAGE", 7, "Function: %s\nFile: %s\nLine: %d\n%s"},  // 1
        {"MID_DEBUG_RETURN_CODE", 7,
         "Function: %s\nFile: %s\nLine: %d\nInvoked Function: %s\nReturn Code: %d (0x%.8X)\nDescription: %s\n%s"},  // 2
        {"MID_VERBOSE_MESSAGE", 7, "[%s] %s:%d(%s) %s"},  // 3
    };
    // Dividing the array's size by the size of one entry gives the number of entries at compile
    // time. This works only while message_set_0 is visible as an array; the returned pointer no
    // longer carries the length, so the count has to travel beside it.
    count = sizeof(message_set_0) / sizeof(message_set_0[0]);
    return message_set_0;
}

// Ids 10 to 15. Id 10 has the debug severity 7, while 11 to 15 have 5 and so count as notices for
// anything that filters by severity.
const LogMessageEntry* CLoggingMessages::get_message_set_10(size_t& count)
{
    // These formats add no words of their own, so whatever a reader needs to place the record must
    // already be in the string passed in.
    static const LogMessageEntry message_set_10[] = {
        {"MID_IPSEC_OSAL_CALLBACK", 7, "%s"},  // 10
        {"MID_IPSEC_IKEV2_MY_DH_KEYS", 5, "%s"},  // 11
        {"MID_IPSEC_IKEV2_PEER_DH_KEYS", 5, "%s"},  // 12
        {"MID_IPSEC_IKEV2_CRYPTO_KEYS", 5, "%s"},  // 13
        {"MID_IPSEC_ESP_CRYPTO_KEYS", 5, "%s"},  // 14
        {"MID_IPSEC_DUMP_BYTES", 5, "%s"},  // 15
    };
    // Gives 6, so id 15 at offset 5 is the last one found and id 16 gets the unknown entry.
    count = sizeof(message_set_10) / sizeof(message_set_10[0]);
    return message_set_10;
}

// Ids 2000 to 2159 in one unbroken run. Inserting or removing an entry in the middle would shift
// all later ones: without the entry for 2008, id 2009 would return
// MID_ZVCAGENT_I_TERMINATION_REASON_CODE with severity 5 instead of its own entry with severity 3.
// New entries therefore belong at the end, and one that falls out of use has to keep its place.
const LogMessageEntry* CLoggingMessages::get_message_set_2000(size_t& count)
{
    // Except for 2030 and 2031, which put a fixed sentence and a line break before the argument,
    // the formats are a bare "%s" and the caller supplies the finished text. Some events appear
    // under two ids with different severities, such as 2049 with 3 and 2050 with 4, so the choice
    // of id is also the choice of severity. The numbers behind the entries are comments, and the
    // compiler does not compare them with the positions.
    static const LogMessageEntry message_set_2000[] = {
        {"MID_ZVCAGENT_W_VA_COMPLETED_PREMATURELY", 4, "%s"},  // 2000
        {"MID_ZVCAGENT_E_ADMIN_ERROR_CLOSE", 3, "%s"},  // 2001
        {"MID_ZVCAGENT_E_INVALID_HTTP_RESPONSE", 3, "%s"},  // 2002
        {"MID_ZVCAGENT_E_HTTP_ERROR_RESPONSE", 3, "%s"},  // 2003
        {"MID_ZVCAGENT_E_INCOMPATIBLE_SERVICE", 3, "%s"},  // 2004
        {"MID_ZVCAGENT_E_COMPRESSION_INIT_FAILED", 3, "%s"},  // 2005
        {"MID_ZVCAGENT_E_COMPRESSION_FAILED", 3, "%s"},  // 2006
        {"MID_ZVCAGENT_E_NULL_PKT_PTR", 3, "%s"},  // 2007
        {"MID_ZVCAGENT_E_ROUTE_CHANGE_FAILURE", 3, "%s"},  // 2008
        {"MID_ZVCAGENT_E_TERMINATION_REASON_CODE", 3, "%s"},  // 2009
        {"MID_ZVCAGENT_I_TERMINATION_REASON_CODE", 5, "%s"},  // 2010
        {"MID_ZVCAGENT_W_SESSION_LEVEL_RECONNECT_REASON_CODE", 4, "%s"},  // 2011
        {"MID_ZVCAGENT_W_RECONFIGURE_REASON_CODE", 4, "%s"},  // 2012
        {"MID_ZVCAGENT_W_NETWORK_INTERFACE_REINIT", 4, "%s"},  // 2013
        {"MID_ZVCAGENT_W_FAILED_ROUTE_CHANGE", 4, "%s"},  // 2014
        {"MID_ZVCAGENT_W_AUTO_ROUTING_CORRECTION_FAILURE", 4, "%s"},  // 2015
        {"MID_ZVCAGENT_W_TUNNEL_LEVEL_RECONNECT_REASON_CODE", 4, "%s"},  // 2016
        {"MID_ZVCAGENT_W_SKIPPED_TIME_PERIODS", 4, "%s"},  // 2017
        {"MID_ZVCAGENT_W_UNKNOWN_CONFIG_PARAMETER", 4, "%s"},  // 2018
        {"MID_ZVCAGENT_I_SERVICE_STARTED", 5, "%s"},  // 2019
        {"MID_ZVCAGENT_I_SERVICE_STOPPED", 5, "%s"},  // 2020
        {"MID_ZVCAGENT_I_SERVICE_INSTALLED", 5, "%s"},  // 2021
        {"MID_ZVCAGENT_I_SERVICE_UNINSTALLED", 5, "%s"},  // 2022
        {"MID_ZVCAGENT_I_ADMIN_LOGOUT", 5, "%s"},  // 2023
        {"MID_ZVCAGENT_I_ADMIN_MESSAGE", 5, "%s"},  // 2024
        {"MID_ZVCAGENT_I_SC_CONFIGURATION", 5, "%s"},  // 2025
        {"MID_ZVCAGENT_I_ROUTING_TABLE", 5, "%s"},  // 2026
        {"MID_ZVCAGENT_I_ROUTING_TABLE_CHANGES", 5, "%s"},  // 2027
        {"MID_ZVCAGENT_I_CONNECT_VIA_PROXY", 5, "%s"},  // 2028
        {"MID_ZVCAGENT_I_CLOSE_MESSAGE_FOR_GATEWAY", 5, "%s"},  // 2029
        {"MID_ZVCAGENT_I_CONNECT_PROXY_CONFIG", 5,
         "The VPN client has obtained the following proxy server configuration from the operating system:\n%s"},  // 2030
        {"MID_ZVCAGENT_I_CONNECT_PROXY_EXCEPTION", 5,
         "The VPN client has obtained the following proxy exception list from the operating system:\n%s"},  // 2031
        {"MID_ZVCAGENT_I_ADDR_RENEW_MESSAGE", 5, "%s"},  // 2032
        {"MID_ZVCAGENT_I_CONFIG_INFO", 5, "%s"},  // 2033
        {"MID_ZVCAGENT_I_SG_PARAM", 5, "%s"},  // 2034
        {"MID_ZVCAGENT_I_BROWSER_PROXY_SETTINGS_RESTORED", 5, "%s"},  // 2035
        {"MID_ZVCAGENT_I_INITIATING_CONNECTION", 5, "%s"},  // 2036
        {"MID_ZVCAGENT_I_CONNECTION_TERMINATED", 5, "%s"},  // 2037
        {"MID_ZVCAGENT_I_PROXY_CONNECT_ERROR", 5, "%s"},  // 2038
        {"MID_ZVCAGENT_I_VPN_CONNECTION_ESTABLISHED", 5, "%s"},  // 2039
        {"MID_ZVCAGENT_I_VPN_CONNECTION_RECONFIGURED", 5, "%s"},  // 2040
        {"MID_ZVCAGENT_I_VPN_CONNECTION_REESTABLISHED", 5, "%s"},  // 2041
        {"MID_ZVCAGENT_I_RECONFIGURING_VPN_CONNECTION", 5, "%s"},  // 2042
        {"MID_ZVCAGENT_I_REESTABLISHING_VPN_CONNECTION", 5, "%s"},  // 2043
        {"MID_ZVCAGENT_I_SG_CONNECTION_ESTABLISHED", 5, "%s"},  // 2044
        {"MID_ZVCAGENT_I_SG_CONNECTION_REESTABLISHED", 5, "%s"},  // 2045
        {"MID_ZVCAGENT_I_REESTABLISHING_SG_CONNECTION", 5, "%s"},  // 2046
        {"MID_ZVCAGENT_I_SG_CONNECTION_DOWN", 5, "%s"},  // 2047
        {"MID_ZVCAGENT_I_TLS_CIPHER", 5, "%s"},  // 2048
        {"MID_ZVCAGENT_E_TLS_ALERT_RECV", 3, "%s"},  // 2049
        {"MID_ZVCAGENT_W_TLS_ALERT_RECV", 4, "%s"},  // 2050
        {"MID_ZVCAGENT_E_TLS_ALERT_SENT", 3, "%s"},  // 2051
        {"MID_ZVCAGENT_W_TLS_ALERT_SENT", 4, "%s"},  // 2052
        {"MID_ZVCAGENT_I_TLS_REKEY_STARTED", 5, "%s"},  // 2053
        {"MID_ZVCAGENT_I_ESTABLISHING_SG_CONNECTION", 5, "%s"},  // 2054
        {"MID_ZVCAGENT_I_DISESTABLISHING_SG_CONNECTION", 5, "%s"},  // 2055
        {"MID_ZVCAGENT_I_STARTING_AUTO_ROUTING_CORRECTION", 5, "%s"},  // 2056
        {"MID_ZVCAGENT_I_AUTO_ROUTING_CORRECTION_SUCCESS", 5, "%s"},  // 2057
        {"MID_ZVCAGENT_I_CONNECT_AUTO_PROXY_LIST", 5, "%s"},  // 2058
        {"MID_ZVCAGENT_I_CONNECT_AUTOPROXYURL_EMPTY", 5, "%s"},  // 2059
        {"MID_ZVCAGENT_I_READ_ROUTE_CHANGE_FILE", 5, "%s"},  // 2060
        {"MID_ZVCAGENT_I_NETWORK_INTERFACE_DOWN", 5, "%s"},  // 2061
        {"MID_ZVCAGENT_I_BETTER_INTERFACE_TO_SG", 5, "%s"},  // 2062
        {"MID_ZVCAGENT_I_GETBESTINTERFACE_RETRIES", 5, "%s"},  // 2063
        {"MID_ZVCAGENT_I_SYSTEM_DOES_NOT_SUPPORT_IPV6", 5, "%s"},  // 2064
        {"MID_ZVCAGENT_I_SWAPPING_CONNECTIONS", 5, "%s"},  // 2065
        {"MID_ZVCAGENT_I_RECONNECTING_FOR_REKEY", 5, "%s"},  // 2066
        {"MID_ZVCAGENT_I_SG_CONNECTION_IDLE", 5, "%s"},  // 2067
        {"MID_ZVCAGENT_I_BLOCKING_FOR_SUSPEND", 5, "%s"},  // 2068
        {"MID_ZVCAGENT_I_BLOCKING_FOR_CONNECTED_STANDBY", 5, "%s"},  // 2069
        {"MID_ZVCAGENT_I_NEW_NETWORK_INTERFACE", 5, "%s"},  // 2070
        {"MID_ZVCAGENT_I_OTHER_NETWORK_INTERFACE_DOWN", 5, "%s"},  // 2071
        {"MID_ZVCAGENT_I_INTERFACE_DHCP_CHANGE", 5, "%s"},  // 2072
        {"MID_ZVCAGENT_I_ACTIVE_NETWORK_INTERFACE_ADDR", 5, "%s"},  // 2073
        {"MID_ZVCAGENT_W_NO_TRUSTED_NET_RULES", 4, "%s"},  // 2074
        {"MID_ZVCAGENT_I_INVOKED_BY_CODE", 5, "%s"},  // 2075
        {"MID_ZVCAGENT_I_MSIE_CONNECTIONS_TAB_LOCKED_DOWN", 5, "%s"},  // 2076
        {"MID_ZVCAGENT_I_PROXY_MSIE_CREATE_PAC", 5, "%s"},  // 2077
        {"MID_ZVCAGENT_I_PPP_EXCLUSION", 5, "%s"},  // 2078
        {"MID_ZVCAGENT_I_APPLE_SSLVPN_PLUGIN_INIT", 5, "%s"},  // 2079
        {"MID_ZVCAGENT_I_HCM_CONFIGURATION", 5, "%s"},  // 2080
        {"MID_ZVCAGENT_I_HCM_CONFIGURATION_LL", 5, "%s"},  // 2081
        {"MID_ZVCAGENT_I_HCM_CONFIGURATION_DYN_SPLIT_CHANGES", 5, "%s"},  // 2082
        {"MID_ZVCAGENT_I_HCM_CONFIGURATION_APPLY_DYN_SPLIT_CHANGE", 5, "%s"},  // 2083
        {"MID_ZVCAGENT_I_NCS_RESTRICTED", 5, "%s"},  // 2084
        {"MID_ZVCAGENT_I_NCS_UNRESTRICTED", 5, "%s"},  // 2085
        {"MID_ZVCAGENT_I_HCM_PUBLIC_ADDRESS", 5, "%s"},  // 2086
        {"MID_ZVCAGENT_I_CURRENT_NES", 5, "%s"},  // 2087
        {"MID_ZVCAGENT_I_RESUME_FROM_SUSPEND", 5, "%s"},  // 2088
        {"MID_ZVCAGENT_I_RESUME_FROM_CONNECTED_STANDBY", 5, "%s"},  // 2089
        {"MID_ZVCAGENT_I_ALWAYS_ON_NOVPN_PREFS", 5, "%s"},  // 2090
        {"MID_ZVCAGENT_W_NO_PROFILE_HOSTS", 4, "%s"},  // 2091
        {"MID_ZVCAGENT_E_INVALID_PUBLIC_FIREWALL_RULES", 3, "%s"},  // 2092
        {"MID_ZVCAGENT_W_IPV6_NOT_SUPPROTED", 4, "%s"},  // 2093
        {"MID_ZVCAGENT_W_MINIMUM_PARAMETER_NUMBER_REQUIREMENT_NOT_MET", 4, "%s"},  // 2094
        {"MID_ZVCAGENT_W_MAXIMUM_ALLOWED_PARAMETER_NUMBER_EXCEEDED", 4, "%s"},  // 2095
        {"MID_ZVCAGENT_I_NCS_PARTIAL_RESTRICTED_CAPTIVE_PORTAL", 5, "%s"},  // 2096
        {"MID_ZVCAGENT_W_ALWAYS_ON_WITH_PROXY_DETECTED", 4, "%s"},  // 2097
        {"MID_ZVCAGENT_W_ALWAYS_ON_WITH_PROXY_CONFIGURED", 4, "%s"},  // 2098
        {"MID_ZVCAGENT_W_ALWAYS_ON_WITH_POSSIBLE_PROXY", 4, "%s"},  // 2099
        {"MID_ZVCAGENT_W_SUSPECT_ROUTING_TABLE_ENTRY", 4, "%s"},  // 2100
        {"MID_ZVCAGENT_W_FIREWALL_NOT_SUPPORTED", 4, "%s"},  // 2101
        {"MID_ZVCAGENT_W_CONNECT_FAILURE_POLICY_NOT_APPLIED", 4, "%s"},  // 2102
        {"MID_ZVCAGENT_I_PAUSING_VPN_SESSION", 5, "%s"},  // 2103
        {"MID_ZVCAGENT_I_ABORTING_PAUSE_VPN_SESSION", 5, "%s"},  // 2104
        {"MID_ZVCAGENT_E_CANNOT_PAUSE_RECONNECTS_NOT_ALLOWED", 3, "%s"},  // 2105
        {"MID_ZVCAGENT_I_CONTINUING_VPN_SESSION", 5, "%s"},  // 2106
        {"MID_ZVCAGENT_W_LOCAL_PROXY_CONNECT_DISALLOWED", 3, "%s"},  // 2107
        {"MID_ZVCAGENT_W_RECONNECT_REASON_CODE_IGNORED", 4, "%s"},  // 2108
        {"MID_ZVCAGENT_I_FILTER_RULE_NOTICE", 5, "%s"},  // 2109
        {"MID_ZVCAGENT_I_MSIE_CONNECTIONS_TAB_RELEASED", 5, "%s"},  // 2110
        {"MID_ZVCAGENT_I_VPN_PROXY_SETTINGS_APPLIED", 5, "%s"},  // 2111
        {"MID_ZVCAGENT_W_SVCKEEP_UNSUPPORTED", 4, "%s"},  // 2112
        {"MID_ZVCAGENT_W_ROUTE_ALREADY_EXISTS", 4, "%s"},  // 2113
        {"MID_ZVCAGENT_W_VA_PARAMS_CONFIG_SETTING_CHANGED", 4, "%s"},  // 2114
        {"MID_ZVCAGENT_E_ERROR_MESSAGE_TO_DISPLAY_TO_USER", 3, "%s"},  // 2115
        {"MID_ZVCAGENT_W_HOSTSFILE_MODIFICATION_FAILED", 4, "%s"},  // 2116
        {"MID_ZVCAGENT_I_WRITING_TO_HOSTSFILE", 5, "%s"},  // 2117
        {"MID_ZVCAGENT_I_RESTORING_HOSTSFILE", 5, "%s"},  // 2118
        {"MID_ZVCAGENT_E_EXECUTION_CONTEXT_LEAK", 3, "%s"},  // 2119
        {"MID_ZVCAGENT_E_MAIN_THREAD_LEAK", 3, "%s"},  // 2120
        {"MID_ZVCAGENT_I_SERVICE_STARTING", 5, "%s"},  // 2121
        {"MID_ZVCAGENT_E_SSA_STACK_IFC_LEAK", 3, "%s"},  // 2122
        {"MID_ZVCAGENT_E_IPC_DEPOT_LEAK", 3, "%s"},  // 2123
        {"MID_ZVCAGENT_E_STORAGE_PATH_LEAK", 3, "%s"},  // 2124
        {"MID_ZVCAGENT_E_DNS_PLUGIN_MGR_LEAK", 3, "%s"},  // 2125
        {"MID_ZVCAGENT_I_HCM_PUBLIC_ADDRESS_LIST", 5, "%s"},  // 2126
        {"MID_ZVCAGENT_I_VA_CONFIGURATION", 5, "%s"},  // 2127
        {"MID_ZVCAGENT_I_DELAYING_RECONNECTS_FOR_ROUTABLE_IF", 5, "%s"},  // 2128
        {"MID_ZVCAGENT_I_RECONNECT_DELAY_FOR_ROUTABLE_IF_COMPLETED", 5, "%s"},  // 2129
        {"MID_ZVCAGENT_I_RECONNECT_DELAY_FOR_ROUTABLE_IF_INTERRUPTED", 5, "%s"},  // 2130
        {"MID_ZVCAGENT_I_RECONNECT_DELAY_FOR_ROUTABLE_IF_ERROR", 5, "%s"},  // 2131
        {"MID_ZVCAGENT_I_RECONNECT_DELAY_FOR_ROUTABLE_IF_EXPIRED", 5, "%s"},  // 2132
        {"MID_ZVCAGENT_W_SUBOPTIMAL_MTU_FOR_IPV6_TUNNELING", 4, "%s"},  // 2133
        {"MID_ZVCAGENT_E_DOWNLOADER_BYPASS_RELAUNCH", 3, "%s"},  // 2134
        {"MID_ZVCAGENT_W_VA_USED_AS_PUBLIC_INTERFACE", 4, "%s"},  // 2135
        {"MID_ZVCAGENT_I_DNS_SEARCH_LIST_UPDATED", 5, "%s"},  // 2136
        {"MID_ZVCAGENT_E_INVALID_DYN_SPLIT_TUN_DOMAIN", 3, "%s"},  // 2137
        {"MID_ZVCAGENT_E_DYN_SPLIT_TUN_EXCEPTION_DOMAIN_MISMATCH", 3, "%s"},  // 2138
        {"MID_ZVCAGENT_W_MAX_DYN_SPLIT_TUN_DOMAIN_LIST_SIZE_EXCEEDED", 4, "%s"},  // 2139
        {"MID_ZVCAGENT_W_DYN_SPLIT_EXC_DOMAINS_NOT_APPLICABLE", 4, "%s"},  // 2140
        {"MID_ZVCAGENT_W_DYN_SPLIT_INC_DOMAINS_NOT_APPLICABLE", 4, "%s"},  // 2141
        {"MID_ZVCAGENT_W_DYN_SPLIT_TUN_PENDING_REQUEST_LIMIT_REACHED", 4, "%s"},  // 2142
        {"MID_ZVCAGENT_I_PER_APP_POLICY_NONE", 5, "%s"},  // 2143
        {"MID_ZVCAGENT_I_PER_APP_POLICY_RULE", 5, "%s"},  // 2144
        {"MID_ZVCAGENT_E_PER_APP_FLOW_REJECTED_UNIQUE_ID", 3, "%s"},  // 2145
        {"MID_ZVCAGENT_E_PER_APP_FLOW_REJECTED_APP_ID", 3, "%s"},  // 2146
        {"MID_ZVCAGENT_E_PER_APP_FLOW_REJECTED_DOMAIN", 3, "%s"},  // 2147
        {"MID_ZVCAGENT_I_MANAGEMENT_TUNNEL_ENABLED", 5, "%s"},  // 2148
        {"MID_ZVCAGENT_I_MANAGEMENT_TUNNEL_DISABLED", 5, "%s"},  // 2149
        {"MID_ZVCAGENT_I_MANAGEMENT_TUNNEL_NEXT_TRY", 5, "%s"},  // 2150
        {"MID_ZVCAGENT_I_MANAGEMENT_TUNNEL_SKIP", 5, "%s"},  // 2151
        {"MID_ZVCAGENT_W_ENHANCED_CP_REMEDIATION_BROWSER_FAILOVER", 4, "%s"},  // 2152
        {"MID_ZVCAGENT_W_ENHANCED_CP_REMEDIATION_BROWSER_RELAUNCH", 4, "%s"},  // 2153
        {"MID_ZVCAGENT_E_ENHANCED_CP_REMEDIATION_BROWSER_LAUNCH_ERROR", 4, "%s"},  // 2154
        {"MID_ZVCAGENT_I_SYSTEM_PROXY_TAB_HIDDEN", 5, "%s"},  // 2155
        {"MID_ZVCAGENT_I_SYSTEM_PROXY_TAB_RESTORED", 5, "%s"},  // 2156
        {"MID_ZVCAGENT_E_INVALID_SPLIT_DNS_EXC_DOMAIN", 3, "%s"},  // 2157
        {"MID_ZVCAGENT_W_MAX_SPLIT_DNS_EXC_DOMAIN_LIST_SIZE_EXCEEDED", 4, "%s"},  // 2158
        {"MID_ZVCAGENT_W_SPLIT_DNS_EXC_DOMAINS_NOT_APPLICABLE", 4, "%s"},  // 2159
    };
    // Gives 160, which leaves 840 ids before 3000. Beyond that, id 3000 would be found in this set
    // first, as it stands earlier in the list.
    count = sizeof(message_set_2000) / sizeof(message_set_2000[0]);
    return message_set_2000;
}

// Ids 3000 to 3033. Many of these formats are whole sentences with their own set of placeholders,
// so the arguments differ from id to id. Changing a placeholder here means changing the calls that
// log that id as well, because the entry does not record what arguments it expects.
const LogMessageEntry* CLoggingMessages::get_message_set_3000(size_t& count)
{
    // Ids 3000, 3014 to 3017 and 3032 have no placeholder and need no argument. Ids 3007 and 3028
    // take a string and then an integer. Id 3020 takes four strings, and since they share one
    // type, swapped ones go unnoticed and give a wrong record. In 3002 the first argument runs
    // straight into "VPN", so it must be empty or end in a space: "management " gives "Initiating
    // management VPN connection". The second argument of 3031 has to be a verb, such as "block",
    // to complete the sentence.
    static const LogMessageEntry message_set_3000[] = {
        {"MID_ZVCAPI_I_LOADING_DEFAULT_PREFERENCES", 5,
         "Using default preferences. Some settings (e.g. certificate matching) may not function as expected if a local profile is expected to be used. Verify that the selected host is in the server list section of the profile and that the profile is configured on the secure gateway."},  // 3000
        {"MID_ZVCAPI_I_LOADING_PREFERENCES_FOR_USER_FROM_PROFILE", 5,
         "Loading preferences for %s from profile %s"},  // 3001
        {"MID_ZVCAPI_I_INITIATING_CONNECTION_TO_SG", 5,
         "Initiating %sVPN connection to the secure gateway %s"},  // 3002
        {"MID_ZVCAPI_W_SCOUTLET_WARN", 4, "Scoutlet Warning: %s"},  // 3003
        {"MID_ZVCAPI_W_SCOUTLET_ERROR", 4, "Scoutlet Error: %s"},  // 3004
        {"MID_ZVCAPI_E_POSTURE_ASSESSMENT_FAILED", 3, "Posture assessment failed: %s."},  // 3005
        {"MID_ZVCAPI_SCRIPT_LAUNCH", 5, "Launching script \"%s\"."},  // 3006
        {"MID_ZVCAPI_SCRIPT_EXIT", 5, "Script \"%s\" exited with code %d."},  // 3007
        {"MID_ZVCAPI_SCRIPT_TERMINATE", 5, "Terminating script \"%s\"."},  // 3008
        {"MID_ZVCAPI_SCRIPT_ABANDON", 5, "Abandoning script \"%s\"."},  // 3009
        {"MID_ZVCAPI_I_CURRENT_PREFERENCES", 5, "Current Preference Settings:\n%s"},  // 3010
        {"MID_ZVCAPI_NO_CERT_SELECTED", 5, "%s"},  // 3011
        {"MID_ZVCAPI_NO_SELECT_CERTS_AVAIL", 5, "%s"},  // 3012
        {"MID_ZVCAPI_I_APPLE_SSLVPN_PLUGIN_INIT", 5, "%s"},  // 3013
        {"MID_ZVCAPI_I_NO_PROFILE_ON_SG", 5,
         "The group policy on the secure gateway does not have an Keystrand profile configured.\nThough there may one or more local copies of Keystrand profiles, the hardcoded default settings will be used."},  // 3014
        {"MID_ZVCAPI_W_ALWAYS_ON_WITH_PROXY_DETECTED", 4,
         "An authenticating proxy has been detected.  Always On does not support connecting via a proxy."},  // 3015
        {"MID_ZVCAPI_W_ALWAYS_ON_WITH_PROXY_CONFIGURED", 4,
         "Your system settings require connecting via a proxy.  Always On does not support connecting via a proxy."},  // 3016
        {"MID_ZVCAPI_W_ALWAYS_ON_WITH_POSSIBLE_PROXY", 4,
         "Your system settings may require connecting via a proxy.  Always On does not support connecting via a proxy."},  // 3017
        {"MID_ZVCAPI_MULTIPLE_HTTP_FIELDS_NOT_EXPECTED", 3,
         "The secure gateway erroneously included multiple '%s' HTTP fields in the response. Uncertain which one to use. Cannot continue."},  // 3018
        {"MID_ZVCAPI_W_LOCAL_PROXY_CONNECT_DISALLOWED", 3, "%s"},  // 3019
        {"MID_ZVCAPI_I_STATE", 5,
         "VPN state: %s\nNetwork state: %s\nNetwork control state: %s\nNetwork type: %s"},  // 3020
        {"MID_ZVCAPI_I_NOTICE", 5, "Message type %s sent to the user:\n%s"},  // 3021
        {"MID_ZVCAPI_I_PROFILE_ON_SG", 5, "The profile configured on the secure gateway is: %s"},  // 3022
        {"MID_ZVCAPI_INVALID_SCEP_DATA", 5, "%s"},  // 3023
        {"MID_ZVCAPI_I_ERROR_MESSAGE_RECEIVED_FROM_SG", 5,
         "The following error message was received from the secure gateway:\n%s"},  // 3024
        {"MID_ZVCAPI_I_INITIALIZING_API", 5, "Initializing %s version %s (%s)."},  // 3025
        {"MID_ZVCAPI_I_CONNECTION_REQUESTED", 5,
         "An %s VPN connection to %s has been requested %s."},  // 3026
        {"MID_ZVCAPI_I_GUI_STATS_CACHED", 5,
         "Velmora Keystrand Farreach Client Statistics at Disconnect:\n\n %s"},  // 3027
        {"MID_ZVCAPI_E_EXECUTION_CONTEXT_LEAK", 3,
         "Memory Leak! The %s execution context acquisition count is %d when it should be zero."},  // 3028
        {"MID_ZVCAPI_E_STORAGE_PATH_LEAK", 3, "%s"},  // 3029
        {"MID_ZVCAPI_I_SCOUTLET_INFO", 5, "Scoutlet Information: %s"},  // 3030
        {"MID_ZVCAPI_I_UNTRUSTED_SERVER", 5,
         "Untrusted VPN server(%s) encountered. Keystrand is currently configured to %s untrusted servers."},  // 3031
        {"MID_ZVCAPI_W_CLEARED_PRIVILEGED_CLIENT_CERTS_DUE_TO_POLICY", 4,
         "Untrusted server certificate received when using machine client certificate.  Removing privileged client certificates from use due to server certificate trust policies."},  // 3032
        {"MID_ZVCAPI_E_NO_CONNECT_NOTIFY_RESPONSE", 3,
         "Connection parameters (IP address, proxy settings) for connecting to %s could not be obtained from VPN Agent."},  // 3033
    };
    // Counts entries and not source lines: the result is 34, although the longer entries are
    // spread over two lines each.
    count = sizeof(message_set_3000) / sizeof(message_set_3000[0]);
    return message_set_3000;
}

// Ids 4000 and 4001. The rest of the block up to 4999 is free, and an id there, such as 4002,
// resolves to the unknown entry until an entry is appended.
const LogMessageEntry* CLoggingMessages::get_message_set_4000(size_t& count)
{
    // Both entries have the same severity and format, so only the name tells the two events apart.
    static const LogMessageEntry message_set_4000[] = {
        {"MID_ZVCUI_I_GUI_STARTED", 5, "%s"},  // 4000
        {"MID_ZVCUI_I_GUI_STOPPED", 5, "%s"},  // 4001
    };
    // Gives 2, so the accepted offsets are 0 and 1.
    count = sizeof(message_set_4000) / sizeof(message_set_4000[0]);
    return message_set_4000;
}

// Ids 5000 to 5022. The set starting at 5900 has similar names but is a separate array with its
// own first id, so an entry appended here becomes 5023 and does not move anything there. This set
// may grow to 900 entries before it reaches 5900.
const LogMessageEntry* CLoggingMessages::get_message_set_5000(size_t& count)
{
    static const LogMessageEntry message_set_5000[] = {
        {"MID_QZ_DOWNLOADER_STARTED", 5, "%s"},  // 5000
        {"MID_QZ_DOWNLOADER_STOPPED", 5, "%s"},  // 5001
        {"MID_QZ_DOWNLOADER_RELAUNCH_STARTED", 5, "%s"},  // 5002
        {"MID_QZ_DOWNLOADER_RELAUNCH_STOPPED", 5, "%s"},  // 5003
        {"MID_QZ_DOWNLOADER_MANIFEST_PROGRESS", 5, "%s"},  // 5004
        {"MID_QZ_DOWNLOADER_MULTIDOMAIN_I", 5, "%s"},  // 5005
        {"MID_QZ_DOWNLOADER_MULTIDOMAIN_W", 4, "%s"},  // 5006
        {"MID_QZ_DOWNLOADER_MANIFEST_DECISION_UPDATE_I", 5, "%s"},  // 5007
        {"MID_QZ_DOWNLOADER_MANIFEST_DECISION_UPDATE_E", 3, "%s"},  // 5008
        {"MID_QZ_DOWNLOADER_MANIFEST_DECISION_SKIP_I", 5, "%s"},  // 5009
        {"MID_QZ_DOWNLOADER_MANIFEST_DECISION_SKIP_W", 4, "%s"},  // 5010
        {"MID_QZ_DOWNLOADER_INSTALL_SOFTWARE", 5, "%s"},  // 5011
        {"MID_QZ_DOWNLOADER_INSTALL_FILE", 5, "%s"},  // 5012
        {"MID_QZ_DOWNLOADER_EXECUTION_CONTEXT_LEAK", 5, "%s"},  // 5013
        {"MID_QZ_DOWNLOADER_STORAGE_PATH_LEAK", 5, "%s"},  // 5014
        {"MID_QZ_DOWNLOADER_LOCAL_POLICY_MGR_LEAK", 5, "%s"},  // 5015
        {"MID_QZ_DOWNLOADER_DEFERRED_UPDATE_STATUS_I", 5, "%s"},  // 5016
        {"MID_QZ_DOWNLOADER_DEFERRED_UPDATE_STATUS_W", 4, "%s"},  // 5017
        {"MID_QZ_DOWNLOADER_DEFERRED_UPDATE_RESULT_DEFER_I", 5, "%s"},  // 5018
        {"MID_QZ_DOWNLOADER_DEFERRED_UPDATE_RESULT_UPDATE_I", 5, "%s"},  // 5019
        {"MID_QZ_DOWNLOADER_UNSUPPORTED_PLATFORM", 5, "%s"},  // 5020
        {"MID_QZ_DOWNLOADER_UNEXPECTED_DOWNLOADER_PROCESS_INSTANCES", 5, "%s"},  // 5021
        {"MID_QZ_DOWNLOADER_FAILED_RETRIEVAL_OF_REQUIRED_ARGS", 5, "%s"},  // 5022
    };
    // Gives 23, so id 5022 is the last one that resolves in this set.
    count = sizeof(message_set_5000) / sizeof(message_set_5000[0]);
    return message_set_5000;
}

// Ids 5900 to 5922. The entries share severity 5 and the format "%s", so a record's name is all
// that the table adds to the caller's text. The next set starts at 6100, which limits this one to
// 200 entries.
const LogMessageEntry* CLoggingMessages::get_message_set_5900(size_t& count)
{
    // No name here carries a level letter, so the severity must be read from the entry and not
    // from words in the name: 5904 ends in ERROR and is a notice just like 5903.
    static const LogMessageEntry message_set_5900[] = {
        {"MID_QZ_DOWNLOADER_PLUGIN_EXECUTION_CONTEXT_LEAK", 5, "%s"},  // 5900
        {"MID_QZ_DOWNLOADER_PLUGIN_LAUNCHING_DOWNLOADER", 5, "%s"},  // 5901
        {"MID_QZ_DOWNLOADER_PLUGIN_DOWNLOADER_INTERRUPTED_UPGRADE", 5, "%s"},  // 5902
        {"MID_QZ_DOWNLOADER_PLUGIN_DOWNLOADER_EXITED_INFO", 5, "%s"},  // 5903
        {"MID_QZ_DOWNLOADER_PLUGIN_DOWNLOADER_EXITED_ERROR", 5, "%s"},  // 5904
        {"MID_QZ_DOWNLOADER_PLUGIN_DOWNLOADER_KEEP_ME_SAFE_UNTRUSTED_CERT", 5, "%s"},  // 5905
        {"MID_QZ_DOWNLOADER_PLUGIN_DOWNLOADER_ALLOW_UNTRUSTED_CERT_RETRY", 5, "%s"},  // 5906
        {"MID_QZ_DOWNLOADER_PLUGIN_LAUNCH_RETRY_DOWNLOADER", 5, "%s"},  // 5907
        {"MID_QZ_DOWNLOADER_PLUGIN_QZ_CORE_UPDATES_OVER_VPN_TUNNEL", 5, "%s"},  // 5908
        {"MID_QZ_DOWNLOADER_PLUGIN_UPDATE_AVAILABLE", 5, "%s"},  // 5909
        {"MID_QZ_DOWNLOADER_CLOUD_PLUGIN_EXECUTION_CONTEXT_LEAK", 5, "%s"},  // 5910
        {"MID_QZ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_PARAMETERS_CHANGED", 5, "%s"},  // 5911
        {"MID_QZ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_USER_LOGON", 5, "%s"},  // 5912
        {"MID_QZ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_USER_REQUIRED", 5, "%s"},  // 5913
        {"MID_QZ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_PROGRESS_MESSAGE", 5, "%s"},  // 5914
        {"MID_QZ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_TERMINATE_NOTIFY", 5, "%s"},  // 5915
        {"MID_QZ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_SERVICE_TERMINATE_NOTIFY", 5, "%s"},  // 5916
        {"MID_QZ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_INTERVAL_DISABLED", 5, "%s"},  // 5917
        {"MID_QZ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_BYPASS_DOWNLOADER", 5, "%s"},  // 5918
        {"MID_QZ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_CHECK", 5, "%s"},  // 5919
        {"MID_QZ_DOWNLOADER_PLUGIN_CLOUD_UPDATE_CHECK_DONE", 5, "%s"},  // 5920
        {"MID_QZ_DOWNLOADER_PLUGIN_SECOND_INSTANCE", 5, "%s"},  // 5921
        {"MID_QZ_SW_UPDATE_MONITOR_PLUGIN_EXECUTION_CONTEXT_LEAK", 5, "%s"},  // 5922
    };
    // Gives 23. That equals the length of the set starting at 5000 by coincidence; the two counts
    // are computed apart and may diverge.
    count = sizeof(message_set_5900) / sizeof(message_set_5900[0]);
    return message_set_5900;
}

// Ids 6100 to 6117. The names begin with MID_ZVCAGENT_ just as those in the set starting at 2000
// do, so a name's prefix does not tell which set an entry is in; only the id does. The block ends
// at 6199, since 6200 opens the next set.
const LogMessageEntry* CLoggingMessages::get_message_set_6100(size_t& count)
{
    // Ids 6111 to 6113 have the same severity and format and differ only in name. Whoever logs one
    // must pick the id that fits the cause, because nothing else in the entry records it.
    static const LogMessageEntry message_set_6100[] = {
        {"MID_ZVCAGENT_I_SG_PARAM_IKE", 5, "%s"},  // 6100
        {"MID_ZVCAGENT_I_IPSEC_CIPHER", 5, "%s"},  // 6101
        {"MID_ZVCAGENT_I_REKEY_STARTED", 5, "%s"},  // 6102
        {"MID_ZVCAGENT_I_REKEY_COMPLETE", 5, "%s"},  // 6103
        {"MID_ZVCAGENT_W_UNKNOWN_IKE_CONFIG_PARAMETER", 4, "%s"},  // 6104
        {"MID_ZVCAGENT_W_MINIMUM_IKE_PARAMETER_NUMBER_REQUIREMENT_NOT_MET", 4, "%s"},  // 6105
        {"MID_ZVCAGENT_W_MAXIMUM_ALLOWED_IKE_PARAMETER_NUMBER_EXCEEDED", 4, "%s"},  // 6106
        {"MID_ZVCAGENT_I_IKE_CONFIG_INFO", 5, "%s"},  // 6107
        {"MID_ZVCAGENT_I_IPSEC_SESSION_REGISTER", 5, "%s"},  // 6108
        {"MID_ZVCAGENT_I_IKE_SA_REQUEST_FAILED", 3, "%s"},  // 6109
        {"MID_ZVCAGENT_I_IKE_REDIRECT", 5, "%s"},  // 6110
        {"MID_ZVCAGENT_I_IKE_DELETED", 5, "%s"},  // 6111
        {"MID_ZVCAGENT_I_IKE_DELETED_DUE_TO_REDIRECT", 5, "%s"},  // 6112
        {"MID_ZVCAGENT_I_IKE_DELETED_BY_GATEWAY", 5, "%s"},  // 6113
        {"MID_ZVCAGENT_E_IKE_INCOMPATIBLE_CLIENT_CERT", 3, "%s"},  // 6114
        {"MID_ZVCAGENT_I_IKE_GRE_IN_USE", 5, "%s"},  // 6115
        {"MID_ZVCAGENT_I_IPSEC_MTU_COMPUTATION", 5, "%s"},  // 6116
        {"MID_ZVCAGENT_I_IPSEC_SA_LOADED", 5, "%s"},  // 6117
    };
    // Gives 18, which leaves 82 ids before the set starting at 6200.
    count = sizeof(message_set_6100) / sizeof(message_set_6100[0]);
    return message_set_6100;
}

// Ids 6200 to 6206. The set mixes bare "%s" formats, sentences that end in one string and fixed
// sentences, so check the entry before adding a call for one of its ids.
const LogMessageEntry* CLoggingMessages::get_message_set_6200(size_t& count)
{
    // Ids 6203 and 6204 are fixed text without a placeholder, so nothing passed along with them
    // shows up in the record. Ids 6205 and 6206 both end in one string but expect different
    // content: the public key hashes of the chain after a failed pin check, and the matched
    // certificate after a successful one.
    static const LogMessageEntry message_set_6200[] = {
        {"MID_ZVCCOMMONCRYPT_E_ALGORITHM_NOT_SUPPORTED", 3, "%s"},  // 6200
        {"MID_ZVCCOMMONCRYPT_E_ALGORITHM_NOT_SUPPORTED_BY_CERT_CSP", 3, "%s"},  // 6201
        {"MID_ZVCCOMMONCRYPT_I_SERVER_CERT_ERRORS", 5,
         "Server certificate validation failed with the following errors: %s"},  // 6202
        {"MID_ZVCCOMMONCRYPT_I_SERVER_CERT_SUCCESS", 5,
         "Server certificate validation was successful"},  // 6203
        {"MID_ZVCCOMMONCRYPT_I_CERT_PIN_CHECK", 5, "Performing certificate pin verification."},  // 6204
        {"MID_ZVCCOMMONCRYPT_E_CERT_PIN_CHECK_FAILURE", 3,
         "Certificate pin verification failed. Profile certificate pins not matching any entry in the server certificate chain. Certificate chain public key hashes: %s"},  // 6205
        {"MID_ZVCCOMMONCRYPT_I_CERT_PIN_CHECK_SUCCESS", 5,
         "Certificate pin verification successful. Matched certificate information: %s"},  // 6206
    };
    // Gives 7, so id 6206 is the last match and 6207 already gets the unknown entry.
    count = sizeof(message_set_6200) / sizeof(message_set_6200[0]);
    return message_set_6200;
}

// A set of one entry still goes through an array and a count, so that getTables and GetLogMessage
// need no special case for it. Only id 6300 matches: 6301 has offset 1, which is not below the
// count of 1.
const LogMessageEntry* CLoggingMessages::get_message_set_6300(size_t& count)
{
    static const LogMessageEntry message_set_6300[] = {
        {"MID_PHONEHOME_CONFIG_INFO", 5, "%s"},  // 6300
    };
    // Gives 1 now and follows by itself when entries are appended, so the lookup needs no other
    // change.
    count = sizeof(message_set_6300) / sizeof(message_set_6300[0]);
    return message_set_6300;
}

// Ids 7000 to 7007. The eight levels in the names are folded into three severities: 7000 to 7003
// have 3, 7004 has 4 and 7005 to 7007 have 5. The severity alone therefore cannot tell a fatal
// record from an ordinary error, or a debug record from a notice; the name or the id is needed for
// that.
const LogMessageEntry* CLoggingMessages::get_message_set_7000(size_t& count)
{
    // The entries run from the gravest level to the least, and callers may depend on that order
    // through the ids, so a further level belongs at the end even if it ranks in between.
    static const LogMessageEntry message_set_7000[] = {
        {"MID_WQM_FATAL", 3, "%s"},  // 7000
        {"MID_WQM_ALERT", 3, "%s"},  // 7001
        {"MID_WQM_CRITICAL", 3, "%s"},  // 7002
        {"MID_WQM_ERR", 3, "%s"},  // 7003
        {"MID_WQM_WRN", 4, "%s"},  // 7004
        {"MID_WQM_NOTICE", 5, "%s"},  // 7005
        {"MID_WQM_INF", 5, "%s"},  // 7006
        {"MID_WQM_DBG", 5, "%s"},  // 7007
    };
    // Gives 8. No set follows this one in getTables, so it can grow without running into another
    // range.
    count = sizeof(message_set_7000) / sizeof(message_set_7000[0]);
    return message_set_7000;
}
