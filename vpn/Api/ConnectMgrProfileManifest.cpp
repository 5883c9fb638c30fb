// The profile manifest's pure steps (see ConnectMgrProfileManifest.h); the
// synchronisation that uses them is in ConnectMgrProfileSync.cpp.

#include "Api/ConnectMgrProfileManifest.h"

#include <string>

#include "Api/ConnectMgr.h"
#include "Api/ProfileMgr.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/ConfigCookie.h"
#include "Common/Xml/XmlHierarchicalMgr.h"
#include "CommonCrypt/OpenSSLHash.h"
#include "include/ResultCodes.h"

namespace {
// The anonymous namespace gives these names internal linkage, so the same names in
// ConnectMgrProfileSync.cpp do not clash at link time. A changed element name has to be changed in
// both places.
const std::string kManifestElement = "vpn-profile-manifest";
const std::string kFileElement = "file";
const std::string kServiceTypeAttribute = "service-type";
const std::string kUriElement = "uri";
const std::string kHashElement = "hash";

const char kProfileSuffix[] = ".xml";

// The aggregate-authentication source. A missing manifest or a missing entry for serviceType is an
// error here, whereas ProfileFromConfigCookie takes an empty cookie to mean that no profile is
// named. There is no uri output, because ReadProfileManifest builds it from the name alone.
long ProfileFromAggAuthConfig(const std::string& configXml, const std::string& serviceType,
                              std::string& profile, std::string& hash)
{
    long rc = 0;
    XmlHierarchicalMgr tree(rc, configXml, false, true);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "XmlHierarchicalMgr::XmlHierarchicalMgr", rc);
        return rc;
    }
    XmlHierarchicalElement* manifest = tree.getDescendant(kManifestElement, "", "");
    if (manifest == nullptr) {
        APPLOG_RETURN_CODE_MSG('W', "ConnectMgr::getProfileConfiguredOnSG", CONNECTMGR_ERROR_UNEXPECTED,
                               "VPN Profile Manifest entry not present");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    XmlHierarchicalElement* file = manifest->getDescendant(kFileElement, kServiceTypeAttribute, serviceType);
    if (file == nullptr) {
        APPLOG_RETURN_CODE_MSG('W', "ConnectMgr::getProfileConfiguredOnSG", CONNECTMGR_ERROR_UNEXPECTED,
                               "VPN Profile entry not present");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    profile = file->getDescendantValue(kUriElement);
    hash = file->getDescendantValue(kHashElement);
    return 0;
}

// An empty cookie returns 0 without touching the outputs, so the caller must have cleared them, as
// ReadProfileManifest does.
long ProfileFromConfigCookie(const std::string& cookie, std::string& profile, std::string& hash,
                             std::string& uri)
{
    if (cookie.empty()) {
        return 0;
    }
    CConfigCookie parsed;
    long rc = parsed.ParseConfigCookie(cookie);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CConfigCookie::ParseConfigCookie", rc);
        return rc;
    }
    profile = parsed.GetCfgCookieValue(ZVC_CFG_COOKIE_FU);
    hash = parsed.GetCfgCookieValue(ZVC_CFG_COOKIE_FH);
    uri = parsed.GetCfgCookieValue(ZVC_CFG_COOKIE_BU);
    // An empty base URI stays empty: a lone "/" would make the profile's
    // location absolute.
    if (!uri.empty() && uri.back() != '/') {
        // ReadProfileManifest appends the name with no separator of its own: "base" becomes
        // "base/", and "corp.xml" then gives "base/corp.xml".
        uri += '/';
    }
    return 0;
}
}  // namespace

// Clears base before it reads name, so the two must be different strings. Both kinds of slash
// count on every platform: "a\b/corp.xml" gives "corp.xml". The suffix test is case-sensitive, so
// "corp.XML" is refused.
bool ConnectMgrProfileManifest::ReduceProfileName(const std::string& name, std::string& base)
{
    base.clear();
    // A NUL would end the path early, after the suffix test passed.
    if (name.find('\0') != std::string::npos) {
        APPLOG_DEBUG('W', "Profile name with an embedded NUL refused");
        return false;
    }
    size_t slash = name.find_last_of("/\\");
    std::string candidate = slash == std::string::npos ? name : name.substr(slash + 1);
    // sizeof counts the terminating NUL, so this is 5 - 1 = 4. The "<=" below refuses a bare
    // ".xml" and also keeps the subtraction in compare from wrapping on shorter names.
    const size_t suffixLength = sizeof(kProfileSuffix) - 1;
    if (candidate.size() <= suffixLength ||
        candidate.compare(candidate.size() - suffixLength, suffixLength, kProfileSuffix) != 0) {
        APPLOG_DEBUG('W', "Profile name (%s) does not name a profile file; refused", name.c_str());
        return false;
    }
    base = candidate;
    return true;
}

long ConnectMgrProfileManifest::ReadProfileManifest(bool aggAuth, const std::string& configXml,
                                                    const std::string& cookie, const std::string& serviceType,
                                                    std::string& profile, std::string& hash, std::string& uri)
{
    profile.clear();
    hash.clear();
    uri.clear();
    long rc = aggAuth ? ProfileFromAggAuthConfig(configXml, serviceType, profile, hash)
                      : ProfileFromConfigCookie(cookie, profile, hash, uri);
    if (rc != 0) {
        // A source that fails may have been left half read, so the caller gets three empty strings
        // with the error code.
        profile.clear();
        hash.clear();
        uri.clear();
        return rc;
    }
    // Joined before the reduction, so uri keeps the directories the gateway sent: base "base/" and
    // name "dir/corp.xml" give uri "base/dir/corp.xml" and profile "corp.xml". If no profile is
    // named, uri is the base URI alone.
    uri += profile;
    if (profile.empty()) {
        return 0;
    }
    std::string base;
    if (!ReduceProfileName(profile, base)) {
        // Only profile is emptied here; hash and uri keep what was read, so a caller must go by
        // the return code.
        profile.clear();
        APPLOG_RETURN_CODE('E', "ConnectMgr::ReduceProfileName", CONNECTMGR_ERROR_PROFILE_MISMATCH);
        return CONNECTMGR_ERROR_PROFILE_MISMATCH;
    }
    profile = base;
    return 0;
}

long ConnectMgrProfileManifest::VerifyProfileFile(const std::string& directory, const std::string& fileName,
                                                  const std::string& expectedHash)
{
    if (fileName.empty()) {
        return 0;
    }
    std::string base;
    if (!ReduceProfileName(fileName, base)) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::ReduceProfileName", CONNECTMGR_ERROR_PROFILE_MISMATCH);
        return CONNECTMGR_ERROR_PROFILE_MISMATCH;
    }
    // Without a profile directory the name would resolve against the
    // working directory.
    if (directory.empty()) {
        APPLOG_RETURN_CODE('E', "ProfileMgr::getProfileDir", CONNECTMGR_ERROR_PROFILE_MISMATCH);
        return CONNECTMGR_ERROR_PROFILE_MISMATCH;
    }
    long rc = 0;
    COpenSSLHash digest(rc, "sha1");
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CHash", rc);
        return rc;
    }
    std::string computed;
    // Plain concatenation, so directory has to end in a path separator.
    const std::string path = directory + base;
    rc = digest.HashFile(path.c_str(), computed);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CHash::HashFile", rc, "%s", path.c_str());
        // The hash library's own code goes to the log only; callers see a file that is absent or
        // unreadable as a mismatch.
        return CONNECTMGR_ERROR_PROFILE_MISMATCH;
    }
    if (expectedHash.empty() || computed == expectedHash) {
        return 0;
    }
    APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::verifyProfileHash", CONNECTMGR_ERROR_PROFILE_MISMATCH,
                           "%s: %s, expected %s", base.c_str(), computed.c_str(), expectedHash.c_str());
    return CONNECTMGR_ERROR_PROFILE_MISMATCH;
}
