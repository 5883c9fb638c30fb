/*
 * Reads typed settings out of a private copy of an XML element. The constructor copies the
 * element, fills the list of known names and then logs each child, in that order because the
 * logging consults the list. Most getters go through find, usually by way of isTrue or valueOr,
 * and supply their own default for an absent child. The known names affect only isValidAttribute
 * and the log level and text; no getter consults them.
 */
#include "Common/Xml/CustomAttributes.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "Common/Logging/AppLog.h"

namespace {

// Lookups compare these spellings exactly, and the naming styles differ, so keep each one as it
// is. A new name also belongs in initialize, or checkCustomAttributes logs it as unknown, and
// possibly in GetPostTunnelCustomAttributes.
const char kDeferredUpdateAllowed[] = "DeferredUpdateAllowed";
const char kDeferredUpdateMinimumVersion[] = "DeferredUpdateMinimumVersion";
const char kComplianceDeferredUpdateAllowed[] = "DeferredUpdateAllowed_ComplianceModule";
const char kComplianceDeferredUpdateMinimumVersion[] = "DeferredUpdateMinimumVersion_ComplianceModule";
const char kDeferredUpdateDismissTimeout[] = "DeferredUpdateDismissTimeout";
const char kDeferredUpdateDismissResponse[] = "DeferredUpdateDismissResponse";
const char kSkipUpdateOnUnsupportedOS[] = "SkipUpdateOnUnsupportedOS";
const char kCircumventHostFiltering[] = "circumvent-host-filtering";
const char kTunnelFromAnySource[] = "tunnel-from-any-source";
const char kNoDhcpServerRoute[] = "no-dhcp-server-route";
const char kDSCPPreservationAllowed[] = "DSCPPreservationAllowed";
const char kDynamicSplitExcludeDomains[] = "dynamic-split-exclude-domains";
const char kDynamicSplitIncludeDomains[] = "dynamic-split-include-domains";
const char kSplitDnsExcludeDomains[] = "split-dns-exclude-domains";
const char kPerApp[] = "perapp";
const char kManagementTunnelAllAllowed[] = "ManagementTunnelAllAllowed";
const char kTunnelOptimizationsEnabled[] = "TunnelOptimizationsEnabled";
const char kOMtuCachingEnabled[] = "OMtuCachingEnabled";
const char kBypassVirtualSubnetsOnlyV4[] = "BypassVirtualSubnetsOnlyV4";
const char kBypassVirtualSubnetsOnlyV6[] = "BypassVirtualSubnetsOnlyV6";

// Inclusive limit. It widens to long long when compared with the parsed number, so a negative
// number stays negative instead of turning into a large unsigned one.
const unsigned int kMaxDismissTimeout = 300;

}  // namespace

// The member has to be built with some name, so it starts with an empty one and the assignment
// then replaces name, text, attributes and children. Later changes to the caller's element do not
// show here.
CCustomAttributes::CCustomAttributes(const XmlHierarchicalElement& customAttr) : m_customAttr("")
{
    m_customAttr = customAttr;
    initialize();
    checkCustomAttributes();
}

void CCustomAttributes::initialize()
{
    m_knownNames = {kDeferredUpdateAllowed,
                    kDeferredUpdateMinimumVersion,
                    kComplianceDeferredUpdateAllowed,
                    kComplianceDeferredUpdateMinimumVersion,
                    kDeferredUpdateDismissTimeout,
                    kDeferredUpdateDismissResponse,
                    kSkipUpdateOnUnsupportedOS,
                    kCircumventHostFiltering,
                    kTunnelFromAnySource,
                    kNoDhcpServerRoute,
                    kDSCPPreservationAllowed,
                    kDynamicSplitExcludeDomains,
                    kDynamicSplitIncludeDomains,
                    kSplitDnsExcludeDomains,
                    kPerApp,
                    kManagementTunnelAllAllowed,
                    kTunnelOptimizationsEnabled,
                    kOMtuCachingEnabled,
                    kBypassVirtualSubnetsOnlyV4,
                    kBypassVirtualSubnetsOnlyV6};
}

void CCustomAttributes::checkCustomAttributes() const
{
    // Children can be dereferenced unchecked because the element's copy assignment leaves null
    // children out.
    for (const std::unique_ptr<XmlHierarchicalElement>& child : m_customAttr.m_children) {
        if (isValidAttribute(child->m_name)) {
            APPLOG_DEBUG('I', "Found custom attribute %s=%s", child->m_name.c_str(), child->m_value.c_str());
        } else {
            APPLOG_DEBUG('W', "Ignoring unknown custom attribute %s=%s", child->m_name.c_str(),
                         child->m_value.c_str());
        }
    }
}

bool CCustomAttributes::isValidAttribute(const std::string& name) const
{
    for (const std::string& known : m_knownNames) {
        if (known == name) {
            return true;
        }
    }
    return false;
}

// The empty attribute name switches off the attribute test in findChildElement, so the child name
// alone decides. When a name occurs twice, the first child in document order wins and the later
// one is ignored.
const XmlHierarchicalElement* CCustomAttributes::find(const char* name) const
{
    return m_customAttr.findChildElement(name, "", "");
}

// absentValue applies only when the child is missing. A child holding "TRUE", "1" or nothing gives
// false, even for a setting whose default is true.
bool CCustomAttributes::isTrue(const char* name, bool absentValue) const
{
    const XmlHierarchicalElement* child = find(name);
    return child == nullptr ? absentValue : child->m_value == "true";
}

// A child that is present but empty returns the empty string, not absentValue. The version getters
// therefore test for empty themselves instead of passing their default in here.
std::string CCustomAttributes::valueOr(const char* name, const std::string& absentValue) const
{
    const XmlHierarchicalElement* child = find(name);
    return child == nullptr ? absentValue : child->m_value;
}

bool CCustomAttributes::IsDeferredUpdateAllowed() const { return isTrue(kDeferredUpdateAllowed, false); }

std::string CCustomAttributes::GetDeferredUpdateMinimumVersion() const
{
    std::string version = valueOr(kDeferredUpdateMinimumVersion, "");
    return version.empty() ? "0.0.0" : version;
}

bool CCustomAttributes::IsComplianceModuleDeferredUpdateAllowed() const
{
    return isTrue(kComplianceDeferredUpdateAllowed, false);
}

// This default has four parts, while the one in GetDeferredUpdateMinimumVersion has three, so the
// two are not interchangeable.
std::string CCustomAttributes::GetComplianceModuleDeferredUpdateMinimumVersion() const
{
    std::string version = valueOr(kComplianceDeferredUpdateMinimumVersion, "");
    return version.empty() ? "0.0.0.0" : version;
}

// "300" stores 300 and returns true, and "0" is accepted as well. "301", "30s" and an empty value
// return false, so a caller must check the result before reading timeout.
bool CCustomAttributes::IsDeferredUpdateAutoDismissEnabled(unsigned int& timeout) const
{
    const XmlHierarchicalElement* child = find(kDeferredUpdateDismissTimeout);
    if (child == nullptr) {
        return false;
    }
    const char* text = child->m_value.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success. Without this line an ERANGE
    // left by an earlier call would reject a good number.
    errno = 0;
    long long number = strtoll(text, &end, 10);
    // The whole value must be the number: nothing read, trailing characters,
    // an overflow, a negative number or more than 300 are all refused.
    if (end == text || *end != '\0' || errno == ERANGE || number < 0 || number > kMaxDismissTimeout) {
        return false;
    }
    // The checks above limit the number to 0 through 300, so the narrowing loses nothing.
    timeout = static_cast<unsigned int>(number);
    return true;
}

// A missing child and any text other than "defer" give the same answer, false.
bool CCustomAttributes::DeferUpdateOnAutoDismiss() const
{
    const XmlHierarchicalElement* child = find(kDeferredUpdateDismissResponse);
    return child != nullptr && child->m_value == "defer";
}

bool CCustomAttributes::IsSkipUpdateOnUnsupportedOS() const
{
    const XmlHierarchicalElement* child = find(kSkipUpdateOnUnsupportedOS);
    return child == nullptr || child->m_value != "false";
}

bool CCustomAttributes::IsCircumventHostFiltering() const { return isTrue(kCircumventHostFiltering, false); }

bool CCustomAttributes::IsTunnelFromAnySource() const { return isTrue(kTunnelFromAnySource, false); }

bool CCustomAttributes::IsSkipDhcpServerRoute() const { return isTrue(kNoDhcpServerRoute, false); }

// Only a missing child gives the default of true; a child with any text but "true" turns the
// setting off.
bool CCustomAttributes::IsDSCPPreservationAllowed() const { return isTrue(kDSCPPreservationAllowed, true); }

std::string CCustomAttributes::GetDynamicSplitExcludeDomains() const
{
    return valueOr(kDynamicSplitExcludeDomains, "");
}

std::string CCustomAttributes::GetDynamicSplitIncludeDomains() const
{
    return valueOr(kDynamicSplitIncludeDomains, "");
}

std::string CCustomAttributes::GetSplitDnsExcludeDomains() const
{
    return valueOr(kSplitDnsExcludeDomains, "");
}

// Walks the children directly because find would stop at the first match. Two children holding
// "ab", newline, "cd" and an empty text give "abcd" and "". Only the newline character is dropped;
// carriage returns and spaces stay.
std::vector<std::string> CCustomAttributes::GetPerAppPolicyBlob() const
{
    std::vector<std::string> blobs;
    for (const std::unique_ptr<XmlHierarchicalElement>& child : m_customAttr.m_children) {
        if (child->m_name != kPerApp) {
            continue;
        }
        std::string blob;
        for (char c : child->m_value) {
            if (c != '\n') {
                blob += c;
            }
        }
        // Empty results are added too, so the list has one entry for each matching child.
        blobs.push_back(blob);
    }
    return blobs;
}

bool CCustomAttributes::IsMgmtTunnelAllAllowed() const { return isTrue(kManagementTunnelAllAllowed, false); }

bool CCustomAttributes::IsTunnelOptimizationsEnabled() const
{
    return isTrue(kTunnelOptimizationsEnabled, true);
}

bool CCustomAttributes::IsOMtuCachingEnabled() const { return isTrue(kOMtuCachingEnabled, false); }

bool CCustomAttributes::BypassVirtualSubnetsOnly(ADDR_FAMILY family) const
{
    return isTrue(family == ADDR_FAMILY_IPV4 ? kBypassVirtualSubnetsOnlyV4 : kBypassVirtualSubnetsOnlyV6,
                  false);
}

// Needs no instance, since it works from the name constants rather than the parsed element. Of the
// known names it omits the six deferred-update ones, SkipUpdateOnUnsupportedOS and
// TunnelOptimizationsEnabled.
void CCustomAttributes::GetPostTunnelCustomAttributes(std::list<std::string>& names)
{
    names = {kCircumventHostFiltering,    kTunnelFromAnySource,
             kNoDhcpServerRoute,          kDSCPPreservationAllowed,
             kDynamicSplitExcludeDomains, kDynamicSplitIncludeDomains,
             kSplitDnsExcludeDomains,     kPerApp,
             kManagementTunnelAllAllowed, kOMtuCachingEnabled,
             kBypassVirtualSubnetsOnlyV4, kBypassVirtualSubnetsOnlyV6};
}
