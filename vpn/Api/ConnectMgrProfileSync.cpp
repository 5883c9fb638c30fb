// Profile and configuration synchronisation: the profile the gateway names
// for this connection (the gateway's profile manifest, read by the pure
// steps of ConnectMgrProfileSync, see ConnectMgrProfileSync.h), the check of
// the installed copy, and the version comparison the downloader decision
// uses. Runs on the connect thread; the pure steps on any.

#include "Api/ConnectMgrProfileSync.h"

#include <cctype>
#include <string>
#include <vector>

#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/HostProfile.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/UserPreferences.h"
#include "Common/Utility/URL.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/ConfigCookie.h"
#include "Common/Xml/XmlHierarchicalMgr.h"
#include "CommonCrypt/OpenSSLHash.h"
#include "include/ResultCodes.h"

namespace {
const std::string kManifestElement = "vpn-profile-manifest";
const std::string kFileElement = "file";
const std::string kServiceTypeAttribute = "service-type";
const std::string kUriElement = "uri";
const std::string kHashElement = "hash";

const char kProfileSuffix[] = ".xml";

// Both lookups must succeed before either output is written, so an early return leaves profile and
// hash as they were passed in. The values are copied into the caller's strings before the local
// tree is destroyed.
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

// The cookie carries no service type, so the same entries are read for a user tunnel and a
// management tunnel. A parse failure returns before any output is set.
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
        uri += '/';
    }
    return 0;
}

// Catalogued messages of the gateway's profile choice.
const Logging::MessageID MID_ZVCAPI_I_NO_PROFILE_ON_SG = 3014;
const Logging::MessageID MID_ZVCAPI_I_PROFILE_ON_SG = 3022;

// Splits at ','; false when a field is empty.
bool SplitVersion(const std::string& text, std::vector<std::string>& fields)
{
    // Appends to fields without clearing them, so the caller passes an empty vector. "4,10,1"
    // gives three fields. An empty text, "4,,1" and "4,10," all return false; in the last, start
    // equals the text's length, for which substr returns an empty string rather than throwing.
    // Fields found before the empty one stay in the vector.
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string field =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (field.empty()) {
            return false;
        }
        fields.push_back(field);
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

// Read the way atoi reads (leading blanks, an optional sign, digits up to
// the first other character, none gives 0), but held at a bound instead of
// overflowing on a long run of digits.
long long VersionField(const std::string& field)
{
    // The bound is tested before each digit is added, so the largest result is 9999999999999: a
    // value just under the bound still takes one more digit, and later digits are skipped. This
    // stays far inside long long, and two longer numbers that agree in their first 13 digits
    // compare as equal.
    const long long bound = 1000000000000LL;
    size_t i = 0;
    // The cast to unsigned char is needed because isspace is undefined for negative values other
    // than EOF, which a plain char above 127 may give.
    while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i])) != 0) {
        ++i;
    }
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        if (value < bound) {
            value = value * 10 + (field[i] - '0');
        }
    }
    return negative ? -value : value;
}
}  // namespace

// --- The gateway's profile manifest and the installed profile ---

bool ConnectMgrProfileSync::ReduceProfileName(const std::string& name, std::string& base)
{
    // Done first so that every refusal below leaves base empty. It also means a caller may not
    // pass the same string as name and base.
    base.clear();
    // A NUL would end the path early, after the suffix test passed.
    if (name.find('\0') != std::string::npos) {
        APPLOG_DEBUG('W', "Profile name with an embedded NUL refused");
        return false;
    }
    size_t slash = name.find_last_of("/\\");
    // Everything up to the last slash is dropped, so "../../corp.xml" is not refused but becomes
    // "corp.xml". A name that ends in a slash leaves an empty candidate, which the length test
    // turns away.
    std::string candidate = slash == std::string::npos ? name : name.substr(slash + 1);
    const size_t suffixLength = sizeof(kProfileSuffix) - 1;
    if (candidate.size() <= suffixLength ||
        candidate.compare(candidate.size() - suffixLength, suffixLength, kProfileSuffix) != 0) {
        APPLOG_DEBUG('W', "Profile name (%s) does not name a profile file; refused", name.c_str());
        return false;
    }
    base = candidate;
    return true;
}

// Clears the outputs, reads them from one of the two sources, builds uri and then reduces the
// name. A result of 0 with an empty profile means that the gateway names none; it is not an error.
long ConnectMgrProfileSync::ReadProfileManifest(bool aggAuth, const std::string& configXml,
                                                    const std::string& cookie, const std::string& serviceType,
                                                    std::string& profile, std::string& hash, std::string& uri)
{
    profile.clear();
    hash.clear();
    uri.clear();
    long rc = aggAuth ? ProfileFromAggAuthConfig(configXml, serviceType, profile, hash)
                      : ProfileFromConfigCookie(cookie, profile, hash, uri);
    if (rc != 0) {
        profile.clear();
        hash.clear();
        uri.clear();
        return rc;
    }
    // Has to come before the reduction, which removes the directories that the profile's location
    // needs. With aggregate authentication uri is empty up to here and becomes the name as sent.
    uri += profile;
    if (profile.empty()) {
        return 0;
    }
    // A separate string is needed because ReduceProfileName clears its output before it reads the
    // name.
    std::string base;
    if (!ReduceProfileName(profile, base)) {
        profile.clear();
        APPLOG_RETURN_CODE('E', "ConnectMgr::ReduceProfileName", CONNECTMGR_ERROR_PROFILE_MISMATCH);
        return CONNECTMGR_ERROR_PROFILE_MISMATCH;
    }
    profile = base;
    return 0;
}

// Reduces the name again, since callers such as verifyAndSync pass one that need not have come
// through ReadProfileManifest. With directory "profiles/" and fileName "x/corp.xml", the file
// hashed is "profiles/corp.xml".
long ConnectMgrProfileSync::VerifyProfileFile(const std::string& directory, const std::string& fileName,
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
        // A digest that cannot be set up returns its own code, which lets a caller tell it from a
        // profile that does not match.
        return rc;
    }
    std::string computed;
    const std::string path = directory + base;
    rc = digest.HashFile(path.c_str(), computed);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "CHash::HashFile", rc, "%s", path.c_str());
        return CONNECTMGR_ERROR_PROFILE_MISMATCH;
    }
    // This comes after the hashing, so even without an expected hash the file must exist and be
    // readable.
    if (expectedHash.empty() || computed == expectedHash) {
        return 0;
    }
    APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::verifyProfileHash", CONNECTMGR_ERROR_PROFILE_MISMATCH,
                           "%s: %s, expected %s", base.c_str(), computed.c_str(), expectedHash.c_str());
    return CONNECTMGR_ERROR_PROFILE_MISMATCH;
}

// --- Synchronisation ---

bool ConnectMgr::NewVersionAvailable(const std::string& offered, const std::string& installed)
{
    std::vector<std::string> offeredFields;
    std::vector<std::string> installedFields;
    // Versions that cannot be compared count as a new one, so an empty installed version always
    // leads to true. The same holds for different field counts below: "4,10" against "4,10,0" is
    // true.
    if (!SplitVersion(offered, offeredFields) || !SplitVersion(installed, installedFields)) {
        return true;
    }
    if (offeredFields.size() != installedFields.size()) {
        return true;
    }
    for (size_t i = 0; i < offeredFields.size(); ++i) {
        const long long offeredNumber = VersionField(offeredFields[i]);
        const long long installedNumber = VersionField(installedFields[i]);
        if (offeredNumber != installedNumber) {
            return offeredNumber > installedNumber;
        }
    }
    return false;
}

long ConnectMgr::synchronizeProfile()
{
    APPLOG_RETURN_CODE_MSG('W', "ConnectMgr::synchronizeProfile", CONNECTMGR_ERROR_NOT_IMPLEMENTED,
                           "Profile synchronization not handled by ConnectMgr on this platform");
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

// Chooses the source and service type from the connection's state and leaves the reading to
// ReadProfileManifest. On failure neither message is logged, so "no profile" is reported only when
// the gateway's configuration was read and names none.
long ConnectMgr::getProfileConfiguredOnSG(std::string& profile, std::string& hash, std::string& uri)
{
    const bool management = m_clientIfc.isOperatingMode(OperatingMode_MGMT_TUNNEL);
    // Both the configuration text and the cookie are passed, but only the one picked by
    // isAggAuthEnabled is read. The service type matters only for the aggregate-authentication
    // document.
    long rc = ConnectMgrProfileSync::ReadProfileManifest(
        isAggAuthEnabled(), m_aggAuth.getConfigStr(), m_connectIfcData.getConfigCookie(),
        management ? "vpn-mgmt" : "user", profile, hash, uri);
    if (rc != 0) {
        return rc;
    }
    if (profile.empty()) {
        CAppLog::LogMessage(MID_ZVCAPI_I_NO_PROFILE_ON_SG);
    } else {
        CAppLog::LogMessage(MID_ZVCAPI_I_PROFILE_ON_SG, profile.c_str());
    }
    return 0;
}

// The directory follows the tunnel scope, so the copy checked is the one that belongs to the
// current scope.
long ConnectMgr::verifyProfileHash(const std::string& fileName, const std::string& expectedHash)
{
    return ConnectMgrProfileSync::VerifyProfileFile(
        ProfileMgr::getProfileDir(m_clientIfc.getVpnTunnelScope()), fileName, expectedHash);
}

// Only verifies, despite its name: nothing is fetched or replaced, and the result of
// verifyProfileHash is returned unchanged.
long ConnectMgr::verifyAndSync(const std::string& /*unused*/, const std::string& fileName,
                               const std::string& expectedHash)
{
    long rc = verifyProfileHash(fileName, expectedHash);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::verifyProfileHash", rc);
    }
    return rc;
}

// Loads the preferences with the updated profile, then stores the connected gateway as the user's
// default host if that profile lists it. Errors up to and including the load are returned. Once
// the load has succeeded, trouble with the default host is only logged and the result stays 0.
long ConnectMgr::reloadPreferencesAfterUpdates(const std::string& fileName, const std::string& gatewayHost,
                                               const HostProfile& hostEntry)
{
    std::string profile;
    // An empty file name skips the reduction and loads with an empty profile name; only a name
    // that is present and does not reduce is refused.
    if (!fileName.empty() && !ConnectMgrProfileSync::ReduceProfileName(fileName, profile)) {
        APPLOG_RETURN_CODE('E', "ConnectMgr::ReduceProfileName", CONNECTMGR_ERROR_PROFILE_MISMATCH);
        return CONNECTMGR_ERROR_PROFILE_MISMATCH;
    }
    // Declared before the Hold below, so it is destroyed after it: the lock is released while the
    // instance is still held.
    CInstanceSmartPtr<PreferenceMgr> hold(PreferenceMgr::acquireInstance());
    PreferenceMgr* preferences = hold.get();
    if (preferences == nullptr) {
        APPLOG_RETURN_CODE('E', "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    const VPN_TUNNEL_SCOPE scope = m_clientIfc.getVpnTunnelScope();
    long rc = preferences->loadPreferences("", profile, false, scope);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::loadPreferences", rc);
        return rc;
    }
    // The profiles and the user's file this load made stay valid while it
    // lives; under it only the mode lock, a leaf, is taken.
    PreferenceMgr::Hold lock(*preferences);
    ProfileMgr* profiles = nullptr;
    rc = preferences->getProfileMgr(profiles);
    if (rc != 0 || profiles == nullptr) {
        APPLOG_RETURN_CODE('W', "PreferenceMgr::getProfileMgr", rc);
        return 0;
    }
    // Candidates in turn; the last one tried is the one the warning names.
    const std::string address = hostEntry.getHostAddress();
    // The two arrays run in parallel: urls[i] is what the profile is searched for, candidates[i]
    // is what gets stored. They differ only in the third place, where the address is looked up but
    // the host name that the profile gives for it is kept. Entries must be added or reordered in
    // both.
    const std::string candidates[] = {
        gatewayHost, hostEntry.getHostName(),
        profiles->GetHostNameFromAddress(address, static_cast<ConnectProtocolType>(0))};
    const std::string urls[] = {gatewayHost, hostEntry.getHostName(), address};
    std::string accepted;
    for (size_t i = 0; i < 3 && accepted.empty(); ++i) {
        URL url;
        url = urls[i];
        // An empty entry is skipped rather than looked up. If gatewayHost is empty and the host
        // name is in the profile, accepted becomes the host name and the address is never tried.
        if (!urls[i].empty() && profiles->IsHostInProfile(url)) {
            accepted = candidates[i];
        }
    }
    if (accepted.empty()) {
        APPLOG_DEBUG('W', "Secure gateway (%s) was not found in profile %s.", candidates[2].c_str(),
                     profile.c_str());
        return 0;
    }
    // The management tunnel keeps the user's default host as it is.
    if (m_clientIfc.isOperatingMode(OperatingMode_MGMT_TUNNEL)) {
        return 0;
    }
    UserPreferences* user = nullptr;
    rc = preferences->getParsedPreferenceFile(PreferenceScope_User, user);
    if (rc != 0 || user == nullptr) {
        APPLOG_RETURN_CODE('W', "PreferenceMgr::getParsedPreferenceFile", rc);
        return 0;
    }
    user->setDefaultHostName(accepted);
    user->storeAutomaticPreferences();  // a failed write is logged there
    return 0;
}

// A return of 0 guarantees a non-empty hash. On any error hash is empty, since it is cleared first
// and filled only after a successful parse.
long ConnectMgr::getServerCertHashFromSGConfig(std::string& hash)
{
    hash.clear();
    if (isAggAuthEnabled()) {
        long rc = 0;
        XmlHierarchicalMgr tree(rc, m_aggAuth.getConfigStr(), false, true);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "XmlHierarchicalMgr::XmlHierarchicalMgr", rc);
            return rc;
        }
        XmlHierarchicalElement* base = tree.getDescendant("vpn-base-config", "", "");
        if (base == nullptr) {
            APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::getServerCertHashFromSGConfig",
                                   CONNECTMGR_ERROR_UNEXPECTED, "Profile manifest not present");
            return CONNECTMGR_ERROR_UNEXPECTED;
        }
        hash = base->getDescendantValue("server-cert-hash");
    } else if (!m_connectIfcData.getConfigCookie().empty()) {
        CConfigCookie cookie;
        long rc = cookie.ParseConfigCookie(m_connectIfcData.getConfigCookie());
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "CConfigCookie::ParseConfigCookie", rc);
            return rc;
        }
        hash = cookie.GetCfgCookieValue(ZVC_CFG_COOKIE_SH);
    }
    if (hash.empty()) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::getServerCertHashFromSGConfig", CONNECTMGR_ERROR_UNEXPECTED,
                               "unexpected empty server cert hash");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}
