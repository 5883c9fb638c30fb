/*
 * Reads the local policy file into m_info and writes a new one from key=value arguments. For
 * reading, LoadLocalKeystrandPolicy hands this object to a parser; addElement and endElement track
 * the position, setElementValue gathers text, and applyPendingText passes the finished text to
 * applySetting, which picks the setter by element name. For writing, GenerateLocalPolicy checks
 * the arguments against m_policyMap and writeLocalPolicy emits them, so element names must agree
 * between that map and the lookup tables. One shared instance is counted under sm_instanceLock,
 * which covers creating, acquiring and releasing it but not the parse state or m_info.
 */
#include "Common/Xml/XmlLocalQZPolMgr.h"

#include <strings.h>

#include <functional>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/StoragePath.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/Version.h"
#include "Common/Xml/XmlParser.h"
#include "Common/Xml/ZVCSaxWriter.h"
#include "include/ProductVersion.h"
#include "include/ResultCodes.h"

XmlLocalQZPolMgr* XmlLocalQZPolMgr::sm_pInstance = nullptr;
// Changes together with sm_pInstance under the lock: zero while there is no instance, and creation
// counts as the first acquisition.
unsigned int XmlLocalQZPolMgr::sm_uiAcquisitionCount = 0;
CManualLock XmlLocalQZPolMgr::sm_instanceLock(500);

namespace {

const char kPolicyFileName[] = "KeystrandLocalPolicy.xml";
const char kRootElement[] = "KeystrandLocalPolicy";
const char kUpdatePolicy[] = "UpdatePolicy";
const char kAuthorizedServerList[] = "AuthorizedServerList";
const char kServerName[] = "ServerName";
// The file format's own namespace; no reader looks at it.
const char kNamespace[] = "http://schemas.velmora.com/keystrand/localpolicy/v1";
const char kSchemaInstance[] = "http://www.w3.org/2001/XMLSchema-instance";

typedef std::function<void(LocalQZPolicyInfo&, bool)> SwitchSetter;

// Settings read as "true" or anything else, at any level.
const std::map<std::string, SwitchSetter>& switches()
{
    // Built once on first use and never deleted, so the table stays usable even while other static
    // objects are being destroyed at exit. The other tables below follow the same pattern.
    static const auto* table = new std::map<std::string, SwitchSetter>{
        {"FipsMode", [](LocalQZPolicyInfo& i, bool on) { i.UseFIPSMode(on); }},
        {"BypassDownloader", [](LocalQZPolicyInfo& i, bool on) { i.BypassDownloader(on); }},
        {"RestrictScriptWebDeploy", [](LocalQZPolicyInfo& i, bool on) { i.RestrictScriptWebDeploy(on); }},
        {"RestrictHelpWebDeploy", [](LocalQZPolicyInfo& i, bool on) { i.RestrictHelpWebDeploy(on); }},
        {"RestrictResourceWebDeploy", [](LocalQZPolicyInfo& i, bool on) { i.RestrictResourceWebDeploy(on); }},
        {"RestrictLocalizationWebDeploy",
         [](LocalQZPolicyInfo& i, bool on) { i.RestrictLocalizationWebDeploy(on); }},
        {"RestrictWebLaunch", [](LocalQZPolicyInfo& i, bool on) { i.RestrictWebLaunchMode(on); }},
        {"StrictCertificateTrust", [](LocalQZPolicyInfo& i, bool on) { i.StrictCertTrustMode(on); }},
        {"EnableCRLCheck", [](LocalQZPolicyInfo& i, bool on) { i.EnableCRLCheck(on); }},
        {"OCSPRevocation", [](LocalQZPolicyInfo& i, bool on) { i.EnableOCSPRevocation(on); }},
        {"RestrictServerCertStore", [](LocalQZPolicyInfo& i, bool on) { i.SetRestrictServerCertStore(on); }},
    };
    return *table;
}

// Update permissions, read only inside "UpdatePolicy".
const std::map<std::string, SwitchSetter>& permissions()
{
    static const auto* table = new std::map<std::string, SwitchSetter>{
        {"AllowSoftwareUpdatesFromAnyServer",
         [](LocalQZPolicyInfo& i, bool on) { i.SetSoftwareUpdateLock(on); }},
        {"AllowComplianceModuleUpdatesFromAnyServer",
         [](LocalQZPolicyInfo& i, bool on) { i.SetComplianceModuleSoftwareUpdateLock(on); }},
        {"AllowVPNProfileUpdatesFromAnyServer",
         [](LocalQZPolicyInfo& i, bool on) { i.SetVPNProfileUpdateLock(on); }},
        {"AllowManagementVPNProfileUpdatesFromAnyServer",
         [](LocalQZPolicyInfo& i, bool on) { i.SetMgmtVPNProfileUpdateLock(on); }},
        {"AllowZPEProfileUpdatesFromAnyServer",
         [](LocalQZPolicyInfo& i, bool on) { i.SetZPEProfileUpdateLock(on); }},
        {"AllowServiceProfileUpdatesFromAnyServer",
         [](LocalQZPolicyInfo& i, bool on) { i.SetServiceProfileUpdateLock(on); }},
        {"AllowScriptUpdatesFromAnyServer", [](LocalQZPolicyInfo& i, bool on) { i.SetScriptUpdateLock(on); }},
        {"AllowHelpUpdatesFromAnyServer", [](LocalQZPolicyInfo& i, bool on) { i.SetHelpUpdateLock(on); }},
        {"AllowResourceUpdatesFromAnyServer",
         [](LocalQZPolicyInfo& i, bool on) { i.SetResourceUpdateLock(on); }},
        {"AllowLocalizationUpdatesFromAnyServer",
         [](LocalQZPolicyInfo& i, bool on) { i.SetLocalizationUpdateLock(on); }},
    };
    return *table;
}

// Maps an element name to the certificate store bits it excludes. These are kept out of switches()
// because only "true" has an effect; any other text leaves the exclusions as they are.
const std::map<std::string, unsigned int>& exclusions()
{
    static const auto* table = new std::map<std::string, unsigned int>{
        {"ExcludeFirefoxNSSCertStore", kExcludeFirefoxNSSCertStoreBits},
        {"ExcludePemFileCertStore", kExcludePemFileCertStoreBits},
        {"ExcludeMacNativeCertStore", kExcludeMacNativeCertStoreBits},
        {"ExcludeWinNativeCertStore", kExcludeWinNativeCertStoreBits},
    };
    return *table;
}

// Text to caching option, the inverse of kRestrictPrefCachingTexts.
const std::map<std::string, RestrictPrefCachingOption>& cachingOptions()
{
    static const auto* table = [] {
        auto* inverse = new std::map<std::string, RestrictPrefCachingOption>;
        // Relies on the options being numbered from 0 without gaps and on
        // kRestrictPrefCachingTexts having an entry for each of them. If two options shared a
        // text, the later one would win.
        for (int option = 0; option < RestrictPrefCaching_Count; ++option) {
            (*inverse)[kRestrictPrefCachingTexts[option]] = static_cast<RestrictPrefCachingOption>(option);
        }
        return inverse;
    }();
    return *table;
}

// Cuts blanks at both ends and keeps those inside. For " Thumbprints" the first kept index is 1
// and the last is 11, so 11 characters are copied.
std::string trimmed(const std::string& text)
{
    const char blanks[] = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    // Text made only of blanks must leave here: substr throws when its start is npos.
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

// Creates the shared instance and hands the caller its first reference, which must be given back
// with releaseInstance. On a second call the result is an error and the out pointer is null, so a
// caller that wants the existing instance has to use acquireInstance.
long XmlLocalQZPolMgr::createSingletonInstance(XmlLocalQZPolMgr*& instance)
{
    CManualLockGuard hold(sm_instanceLock);
    instance = nullptr;
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) {
        return XMLLOCALQZPOLMGR_ERROR_ALREADY_INITIALIZED;
    }
    sm_pInstance = new XmlLocalQZPolMgr();
    sm_uiAcquisitionCount = 1;
    instance = sm_pInstance;
    return 0;
}

// Never creates: before createSingletonInstance, or after the last release, it returns null and
// leaves the count alone. A non-null result needs one matching releaseInstance.
XmlLocalQZPolMgr* XmlLocalQZPolMgr::acquireInstance()
{
    CManualLockGuard hold(sm_instanceLock);
    if (sm_pInstance != nullptr) {
        ++sm_uiAcquisitionCount;
    }
    return sm_pInstance;
}

// Gives back one reference. After one create and one acquire the count is 2, so the first release
// leaves 1 and the second deletes the object. The caller must not touch the pointer afterwards.
void XmlLocalQZPolMgr::releaseInstance()
{
    CManualLockGuard hold(sm_instanceLock);
    // An object that is not the shared instance has no count and is deleted at once, so it must
    // have been allocated with new.
    if (this != sm_pInstance) {
        delete this;
        return;
    }
    if (sm_uiAcquisitionCount > 0 && --sm_uiAcquisitionCount == 0) {
        // Cleared before the delete and under the lock, so acquireInstance cannot hand out an
        // object that is going away. The guard holds a static lock, not a member, and can still
        // release it after the delete.
        sm_pInstance = nullptr;
        delete this;
    }
}

unsigned int XmlLocalQZPolMgr::GetAcquisitionCount()
{
    CManualLockGuard hold(sm_instanceLock);
    return sm_uiAcquisitionCount;
}

XmlLocalQZPolMgr::XmlLocalQZPolMgr() { initializePolicyMap(); }

// Fills the map from argument abbreviation to element name, section and accepted values. A new
// setting needs a row here to be written, and an entry in one of the tables above or a branch in
// applySetting to be read back.
void XmlLocalQZPolMgr::initializePolicyMap()
{
    // Both lists accept the same two words; valueIsAllowed searches the whole list, so the order
    // does not affect what passes.
    const std::list<std::string> falseTrue = {"false", "true"};
    const std::list<std::string> trueFalse = {"true", "false"};
    struct Row {
        const char* key;
        const char* element;
        bool inUpdatePolicy;
        std::list<std::string> allowed;
    };
    // An empty list of values accepts any text. It is used for "rpc" and "upal", whose values are
    // lists that a fixed set of words could not describe. The flag decides whether the element is
    // written at top level or inside "UpdatePolicy".
    const Row rows[] = {
        {"fm", "FipsMode", false, falseTrue},
        {"bd", "BypassDownloader", false, falseTrue},
        {"rswd", "RestrictScriptWebDeploy", false, falseTrue},
        {"rhwd", "RestrictHelpWebDeploy", false, falseTrue},
        {"rrwd", "RestrictResourceWebDeploy", false, falseTrue},
        {"rlwd", "RestrictLocalizationWebDeploy", false, falseTrue},
        {"rwl", "RestrictWebLaunch", false, falseTrue},
        {"sct", "StrictCertificateTrust", false, falseTrue},
        {"ecc", "EnableCRLCheck", false, trueFalse},
        {"orc", "OCSPRevocation", false, falseTrue},
        {"rpc", "RestrictPreferenceCaching", false, {}},
        {"rtp", "RestrictTunnelProtocols", false, {"false", "TLS", "IPSec"}},
        {"efn", "ExcludeFirefoxNSSCertStore", false, falseTrue},
        {"epf", "ExcludePemFileCertStore", false, falseTrue},
        {"emn", "ExcludeMacNativeCertStore", false, falseTrue},
        {"ewn", "ExcludeWinNativeCertStore", false, falseTrue},
        {"rsc", "RestrictServerCertStore", false, falseTrue},
        {"upsu", "AllowSoftwareUpdatesFromAnyServer", true, trueFalse},
        {"upcu", "AllowComplianceModuleUpdatesFromAnyServer", true, trueFalse},
        {"upvp", "AllowVPNProfileUpdatesFromAnyServer", true, trueFalse},
        {"upmv", "AllowManagementVPNProfileUpdatesFromAnyServer", true, trueFalse},
        {"upip", "AllowZPEProfileUpdatesFromAnyServer", true, trueFalse},
        {"upsp", "AllowServiceProfileUpdatesFromAnyServer", true, trueFalse},
        {"upscr", "AllowScriptUpdatesFromAnyServer", true, trueFalse},
        {"uphlp", "AllowHelpUpdatesFromAnyServer", true, trueFalse},
        {"upres", "AllowResourceUpdatesFromAnyServer", true, trueFalse},
        {"uploc", "AllowLocalizationUpdatesFromAnyServer", true, trueFalse},
        {"upal", kAuthorizedServerList, true, {}},
    };
    for (const Row& row : rows) {
        m_policyMap[row.key] = LocalPolicySetting{row.element, row.inUpdatePolicy, row.allowed};
    }
}

std::string XmlLocalQZPolMgr::getLocalSecurityPolicyDir()
{
    // Needs no storage-path instance, so the path is always absolute: a
    // missing instance must not turn it into a file of the working directory.
    return CStoragePath::GetInstallRoot() + "/";
}

// The reader opens this joined path while writeLocalPolicy gives the writer the directory and the
// file name separately; both must use the same two parts, or a generated file would not be found.
std::string XmlLocalQZPolMgr::getLocalSecurityPolicyPath()
{
    return getLocalSecurityPolicyDir() + kPolicyFileName;
}

bool XmlLocalQZPolMgr::LocalPolicyFileExists() { return fileExists(getLocalSecurityPolicyPath()); }

// Replaces the settings in m_info with those of the file and returns the parser's result. A
// missing file is no error: the result is 0 and m_info keeps its reset state.
long XmlLocalQZPolMgr::LoadLocalKeystrandPolicy()
{
    // Must come before parsing, since elements absent from the file are not touched and an
    // exclusion from an earlier load would otherwise remain.
    m_info.Reset();
    // A load after a broken file starts from a clean element state.
    m_currentElement.clear();
    SecureString<std::string>::Reset(m_pendingText);
    m_hasPendingText = false;
    m_inAuthorizedServerList = false;
    m_inUpdatePolicy = false;

    const std::string path = getLocalSecurityPolicyPath();
    if (!fileExists(path)) {
        return 0;
    }
    XmlParser parser(this);
    return parser.parseFile(path);
}

// Opens an element and decides whether its text will be collected. An empty m_currentElement means
// that text and attributes are ignored until the next start.
void XmlLocalQZPolMgr::addElement(const std::string& name)
{
    // Text before a child belongs to the parent, so it has to be applied while m_currentElement
    // still names the parent.
    applyPendingText();
    m_currentElement.clear();
    if (name == kUpdatePolicy) {
        m_inUpdatePolicy = true;
    } else if (name == kAuthorizedServerList) {
        // A server list outside "UpdatePolicy" does not set the flag, so the "ServerName" elements
        // in it are skipped as well.
        if (m_inUpdatePolicy) {
            m_inAuthorizedServerList = true;
        }
        return;
    } else if (name == kServerName && !m_inAuthorizedServerList) {
        return;
    }
    // Unknown names are stored too and later fall through applySetting without effect. The root's
    // name is needed here for addAttribute to recognise its version.
    m_currentElement = name;
}

void XmlLocalQZPolMgr::endElement(const std::string& name)
{
    // Runs before the flags are cleared, because applySetting checks m_inUpdatePolicy. Afterwards
    // the current element is empty rather than the parent, so text that follows a child is
    // dropped.
    applyPendingText();
    m_currentElement.clear();
    if (name == kAuthorizedServerList) {
        m_inAuthorizedServerList = false;
    } else if (name == kUpdatePolicy) {
        m_inUpdatePolicy = false;
    }
}

void XmlLocalQZPolMgr::setElementValue(const std::string& text)
{
    if (m_currentElement.empty()) {
        return;
    }
    // A parser may deliver one text in several calls. "tr" followed by "ue" must be judged as
    // "true", so nothing is applied before the element ends or a child starts.
    m_pendingText += text;
    m_hasPendingText = true;
}

// Applies the collected text once and empties the buffer. An element without text, such as an
// empty "FipsMode", never sets m_hasPendingText and so leaves its setting unchanged instead of
// turning it off.
void XmlLocalQZPolMgr::applyPendingText()
{
    if (m_hasPendingText && !m_currentElement.empty()) {
        applySetting(m_currentElement, m_pendingText);
    }
    m_pendingText.clear();
    m_hasPendingText = false;
}

// Finds the setting by exact element name, first in the tables and then in the special cases. A
// name that matches nowhere is ignored without a log line, which is also how the blanks between
// the root's children pass through.
void XmlLocalQZPolMgr::applySetting(const std::string& element, const std::string& text)
{
    auto aSwitch = switches().find(element);
    if (aSwitch != switches().end()) {
        // The comparison is exact: "true" turns the switch on, while "TRUE" or " true" turns it
        // off. GenerateLocalPolicy therefore writes the spelling from its table.
        aSwitch->second(m_info, text == "true");
        return;
    }
    auto exclusion = exclusions().find(element);
    if (exclusion != exclusions().end()) {
        // An exclusion once read is never taken back.
        if (text == "true") {
            m_info.ExcludeCertStores(exclusion->second);
        }
        return;
    }
    if (element == "RestrictTunnelProtocols") {
        // Compared ignoring case: the generator writes "TLS" and "IPSec".
        if (strcasecmp(text.c_str(), "false") == 0) {
            m_info.RestrictTunnelProtocols(RestrictTunnelProtocol_None);
        } else if (strcasecmp(text.c_str(), "tls") == 0) {
            m_info.RestrictTunnelProtocols(RestrictTunnelProtocol_TLS);
        } else if (strcasecmp(text.c_str(), "ipsec") == 0) {
            m_info.RestrictTunnelProtocols(RestrictTunnelProtocol_IPsec);
        }
        return;
    }
    if (element == "RestrictPreferenceCaching") {
        applyCaching(text);
        return;
    }
    auto permission = permissions().find(element);
    if (permission != permissions().end()) {
        // The same element name at top level is logged and dropped, so its place in the file
        // matters as well as its name.
        if (!m_inUpdatePolicy) {
            APPLOG_DEBUG('W', "Local Policy XML structure is incorrect.");
            return;
        }
        permission->second(m_info, text == "true");
        return;
    }
    // No check of the list is needed here: addElement leaves m_currentElement empty for a
    // "ServerName" outside an accepted "AuthorizedServerList". The text is cut at its first NUL.
    if (element == kServerName) {
        m_info.AddToAuthorizedServerList(std::string(text.c_str()));
    }
}

void XmlLocalQZPolMgr::applyCaching(const std::string& text)
{
    // Pieces are trimmed, so "Credentials, Thumbprints" means both. An
    // unknown piece is skipped: taking it as "false" would lift every
    // restriction the administrator set.
    size_t start = 0;
    // The bound includes size() so that empty text and a trailing comma give one last empty piece,
    // which is skipped. For "Credentials, Thumbprints", 24 characters long, the comma is at 11,
    // the second piece starts at 12, and start then becomes 25 and ends the loop.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string piece =
            trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (piece.empty()) {
            continue;
        }
        auto option = cachingOptions().find(piece);
        if (option == cachingOptions().end()) {
            APPLOG_DEBUG('W', "ignoring unknown preference caching restriction %s", piece.c_str());
            continue;
        }
        m_info.RestrictPrefCaching(option->second);
        // "false" ends the list: pieces before it have already been applied, and pieces after it
        // are not read.
        if (option->second == RestrictPrefCaching_False) {
            return;
        }
    }
}

// Takes the version from the root element only. It relies on attributes arriving after addElement
// for the root and before any child replaces m_currentElement.
void XmlLocalQZPolMgr::addAttribute(const std::string& name, const std::string& value)
{
    if (name != "qzversion" || m_currentElement != kRootElement) {
        return;
    }
    m_info.QZVersion(std::string(value.c_str()));
    Version fileVersion(value.c_str(), ".,");
    Version ownVersion(KEYSTRAND_CLIENT_VERSION_TEXT, ".,");
    // A newer file only causes a warning; its settings are still read, and elements this client
    // does not know are ignored.
    if (fileVersion.compare(ownVersion) > 0) {
        APPLOG_DEBUG('W',
                     "The parsed Local Security Policy File version is newer than the current Keystrand "
                     "Client. Unexpected behaviors can result.");
    }
}

// Writes the root, the top-level settings and then the "UpdatePolicy" section, taking names and
// values as already checked. Both maps are sorted, so elements come out in name order, not in the
// order of the arguments.
bool XmlLocalQZPolMgr::writeLocalPolicy(const std::map<std::string, std::string>& topLevel,
                                        const std::map<std::string, std::string>& updatePolicy) const
{
    ZVCSaxWriter writer(getLocalSecurityPolicyDir(), kPolicyFileName, kRootElement);
    const XmlAttributeList rootAttributes = {
        {"xmlns", kNamespace},
        {"xmlns:xsi", kSchemaInstance},
        {"xsi:schemaLocation", std::string(kNamespace) + " KeystrandLocalPolicy.xsd"},
        {"qzversion", KEYSTRAND_CLIENT_VERSION_TEXT},
    };
    // Each step's result is kept only to stop early: the writer has logged
    // the refusal, and writeDocument fails for a refused document.
    writer.startDocument(&rootAttributes);
    for (const auto& entry : topLevel) {
        writer.startElement(entry.first, nullptr);
        writer.characters(entry.second);
        writer.endElement(entry.first);
    }
    // Without any update setting the section is left out altogether instead of being written
    // empty.
    if (!updatePolicy.empty()) {
        writer.startElement(kUpdatePolicy, nullptr);
        for (const auto& entry : updatePolicy) {
            if (entry.first != kAuthorizedServerList) {
                writer.startElement(entry.first, nullptr);
                writer.characters(entry.second);
                writer.endElement(entry.first);
                continue;
            }
            writer.startElement(kAuthorizedServerList, nullptr);
            size_t start = 0;
            // Splits at commas and semicolons and skips empty pieces, so "one,,two;three" gives
            // three "ServerName" elements. The bound includes size(), where substr still returns
            // an empty string.
            while (start <= entry.second.size()) {
                size_t cut = entry.second.find_first_of(",;", start);
                std::string server =
                    entry.second.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
                start = cut == std::string::npos ? entry.second.size() + 1 : cut + 1;
                if (!server.empty()) {
                    writer.startElement(kServerName, nullptr);
                    writer.characters(server);
                    writer.endElement(kServerName);
                }
            }
            writer.endElement(kAuthorizedServerList);
        }
        writer.endElement(kUpdatePolicy);
    }
    writer.endDocument();
    long result = writer.writeDocument();
    if (result != 0) {
        APPLOG_RETURN_CODE('E', "ZVCSaxWriter::writeDocument", 0);
        return false;
    }
    return true;
}

// Checks a value ignoring case and, on a match, replaces it with the table's spelling. The value
// is left as it was when nothing matches or the setting accepts any text.
bool XmlLocalQZPolMgr::valueIsAllowed(const LocalPolicySetting& setting, std::string& value) const
{
    if (setting.allowedValues.empty()) {
        return true;
    }
    for (const std::string& allowed : setting.allowedValues) {
        if (strcasecmp(allowed.c_str(), value.c_str()) == 0) {
            // Needed for reading the file back: "TRUE" becomes "true", the only spelling that
            // applySetting takes as on for a switch.
            value = allowed;
            return true;
        }
    }
    return false;
}

// Turns arguments such as "rtp=tls" into a policy file: the key finds "RestrictTunnelProtocols",
// the value becomes "TLS", and the pair goes into the top-level group. A bad argument is skipped
// and does not fail the call, so true does not mean that every argument was used. With no usable
// argument, a file holding just the root is written.
bool XmlLocalQZPolMgr::GenerateLocalPolicy(char** arguments, int count, bool overwrite)
{
    if (arguments == nullptr || count < 0) {
        APPLOG_DEBUG('E', "Invalid Arguments");
        return false;
    }
    // Keeping an existing file counts as success, so callers cannot tell from the result whether a
    // file was written.
    if (!overwrite && LocalPolicyFileExists()) {
        APPLOG_DEBUG('W', "Local Security Policy file already exists and therefore will not be generated");
        return true;
    }
    std::map<std::string, std::string> topLevel;
    std::map<std::string, std::string> updatePolicy;
    for (int i = 0; i < count; ++i) {
        if (arguments[i] == nullptr) {
            continue;
        }
        const std::string argument(arguments[i]);
        // Only the first equals sign separates key and value; later ones stay part of the value.
        size_t equals = argument.find('=');
        if (equals == std::string::npos) {
            APPLOG_DEBUG(
                'W', "ignoring invalid argument %s. Arguments in the form policy_abbreviation=value expected",
                argument.c_str());
            continue;
        }
        const std::string key = argument.substr(0, equals);
        std::string value = argument.substr(equals + 1);
        // An argument like "fm=" is skipped without a log line, as if it had not been given.
        if (value.empty()) {
            continue;
        }
        auto setting = m_policyMap.find(key);
        if (setting == m_policyMap.end()) {
            APPLOG_DEBUG('W', "ignoring undefined abbreviation %s", key.c_str());
            continue;
        }
        if (!valueIsAllowed(setting->second, value)) {
            APPLOG_DEBUG('W', "%s is not an allowed value for policy %s", value.c_str(),
                         setting->second.elementName.c_str());
            continue;
        }
        auto& group = setting->second.inUpdatePolicy ? updatePolicy : topLevel;
        // emplace keeps the entry already there. Rejected values never get this far, so with
        // "fm=maybe" followed by "fm=true" the second is the first valid one and is used.
        if (!group.emplace(setting->second.elementName, value).second) {
            APPLOG_DEBUG('W', "ignoring duplicate policy arg %s. The first value will be used",
                         setting->second.elementName.c_str());
        }
    }
    return writeLocalPolicy(topLevel, updatePolicy);
}
