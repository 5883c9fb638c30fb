/*
 * Matches the host name a client uses with the names in a certificate. VerifyCertName sends an
 * address literal to verifyAddressName; any other name is compared with the DNS names, or with the
 * common names when there are no DNS names. Exact names are tried before patterns, which
 * compareWildcardCertName judges one at a time. A mismatch on either path is logged by
 * logNameFailure.
 */
#include "CommonCrypt/Certificates/VerifyServerName.h"

#include "Common/Logging/AppLog.h"
#include "Common/Utility/IPAddr.h"
#include "Common/Utility/StringUtils.h"
#include "include/ResultCodes.h"

long CVerifyServerName::VerifyCertName(const std::string& serverName, const CSubjectAltName& altNames,
                                       const std::list<std::string>& commonNames)
{
    if (serverName.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (altNames.m_dnsNames.empty() && altNames.m_ipAddresses.empty() && commonNames.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }

    long parseResult = 0;
    // Parsing doubles as the test for the kind of name: a zero parseResult means serverName is an
    // address literal.
    CIPAddr serverAddress(parseResult, serverName.c_str());
    if (parseResult == 0) {
        // An address literal is judged by the IP-address entries alone: a DNS
        // name or common name spelling an address proves nothing about it.
        return verifyAddressName(serverName, altNames);
    }

    std::list<std::string> candidates = altNames.m_dnsNames;
    bool fromCommonNames = false;
    // DNS names that fail to match do not bring the common names back in. A certificate with IP
    // entries alone can leave candidates empty, and the call then ends in
    // CERTIFICATE_ERROR_VERIFY_NAME_FAILED.
    if (candidates.empty()) {
        candidates = commonNames;
        fromCommonNames = true;
    }

    const std::string server = CStringUtils::toLower(serverName);
    std::list<std::string> wildcards;
    for (const std::string& candidate : candidates) {
        std::string name = CStringUtils::toLower(candidate);
        if (name.find('*') != std::string::npos) {
            wildcards.push_back(candidate);
            continue;
        }
        if (name == server) {
            return 0;
        }
    }

    // Exact names first, so a wildcard never decides what an exact name could.
    for (const std::string& pattern : wildcards) {
        long result = compareWildcardCertName(serverName, pattern);
        if (result == 0) {
            return 0;
        }
        if (result != CERTIFICATE_ERROR_VERIFY_NAME_FAILED) {
            APPLOG_RETURN_CODE('E', "CVerifyServerName::compareWildcardCertName", result);
            return result;
        }
    }

    logNameFailure(serverName, candidates, fromCommonNames && !commonNames.empty());
    return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
}

long CVerifyServerName::verifyAddressName(const std::string& serverName, const CSubjectAltName& altNames)
{
    long result = 0;
    CIPAddr server(result, serverName.c_str());
    if (result != 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Compared as addresses, so every spelling of the same address matches.
    for (const std::string& entry : altNames.m_ipAddresses) {
        long entryResult = 0;
        CIPAddr candidate(entryResult, entry.c_str());
        // An entry that does not parse is passed over, so it cannot stop a later entry from
        // matching.
        if (entryResult == 0 && candidate == server) {
            return 0;
        }
    }
    logNameFailure(serverName, altNames.m_ipAddresses, false);
    return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
}

void CVerifyServerName::logNameFailure(const std::string& serverName,
                                       const std::list<std::string>& candidates, bool fromCommonNames)
{
    std::string text = "Server Name:\n" + serverName + "\n";
    text += fromCommonNames ? "Common Name(s):\n" : "Subject Alternate Name(s):\n";
    bool first = true;
    for (const std::string& candidate : candidates) {
        if (!first) {
            text += ", ";
        }
        text += candidate;
        first = false;
    }
    APPLOG_DEBUG('W', "Certificate name verification has failed.\n\n%s", text.c_str());
}

long CVerifyServerName::compareWildcardCertName(const std::string& serverName, const std::string& certName)
{
    const std::string server = CStringUtils::toLower(serverName);
    const std::string pattern = CStringUtils::toLower(certName);
    size_t star = pattern.find('*');
    if (pattern.empty() || star == std::string::npos) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (pattern.find('*', star + 1) != std::string::npos) {
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    size_t firstDot = pattern.find('.');
    // The pattern needs two dots, so "*.com" is refused while "*.example.com" goes on.
    if (firstDot == std::string::npos || pattern.find('.', firstDot + 1) == std::string::npos) {
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    if (star + 1 != firstDot) {
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }

    // The '*' covers part of exactly one label, the leftmost: it never spans
    // a dot, so *.example.com does not vouch for a.b.example.com.
    size_t serverDot = server.find('.');
    // Without the test for 0, ".example.com" would satisfy "*.example.com" with an empty first
    // label.
    if (serverDot == std::string::npos || serverDot == 0) {
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    if (server.compare(serverDot, std::string::npos, pattern, firstDot, std::string::npos) != 0) {
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    if (serverDot < star || server.compare(0, star, pattern, 0, star) != 0) {
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    return 0;
}
