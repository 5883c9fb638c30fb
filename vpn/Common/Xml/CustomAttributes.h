#pragma once
// The gateway's custom attributes: the children of the "custom-attr"
// element of its configuration, each a named setting (child name) with its
// value (child text). Keeps a deep copy of the element and offers one typed
// getter per setting the client understands, each with its own default.
// Unknown children are logged and kept but never read. Values compare
// exactly and case-sensitively. One thread at a time.

#include <list>
#include <string>
#include <vector>

#include "Common/Utility/IPAddr.h"
#include "Common/Xml/XmlHierarchicalElement.h"

class CCustomAttributes {
public:
    // Copies the element and logs each of its attributes.
    explicit CCustomAttributes(const XmlHierarchicalElement& customAttr);

    // One of the twenty names the client understands.
    bool isValidAttribute(const std::string& name) const;

    bool IsDeferredUpdateAllowed() const;
    // "0.0.0" when absent or empty.
    std::string GetDeferredUpdateMinimumVersion() const;
    bool IsComplianceModuleDeferredUpdateAllowed() const;
    // "0.0.0.0" when absent or empty.
    std::string GetComplianceModuleDeferredUpdateMinimumVersion() const;
    // True, with the time-out in timeout, only for a whole decimal number
    // from 0 to 300; otherwise false and timeout untouched.
    bool IsDeferredUpdateAutoDismissEnabled(unsigned int& timeout) const;
    bool DeferUpdateOnAutoDismiss() const;
    // True unless the value is exactly "false".
    bool IsSkipUpdateOnUnsupportedOS() const;
    bool IsCircumventHostFiltering() const;
    bool IsTunnelFromAnySource() const;
    bool IsSkipDhcpServerRoute() const;
    // True when absent.
    bool IsDSCPPreservationAllowed() const;
    std::string GetDynamicSplitExcludeDomains() const;
    std::string GetDynamicSplitIncludeDomains() const;
    std::string GetSplitDnsExcludeDomains() const;
    // Every "perapp" child's value, newlines removed, in document order.
    std::vector<std::string> GetPerAppPolicyBlob() const;
    bool IsMgmtTunnelAllAllowed() const;
    // True when absent.
    bool IsTunnelOptimizationsEnabled() const;
    bool IsOMtuCachingEnabled() const;
    // IPv4 reads the V4 attribute; any other family the V6 one.
    bool BypassVirtualSubnetsOnly(ADDR_FAMILY family) const;

    // Replaces the list with the twelve attributes that only matter once the
    // tunnel is up, which the saved configuration leaves out.
    static void GetPostTunnelCustomAttributes(std::list<std::string>& names);

private:
    void initialize();
    void checkCustomAttributes() const;
    // The first direct child of that name, or null.
    const XmlHierarchicalElement* find(const char* name) const;
    // The value is exactly "true"; absentValue when there is no such child.
    bool isTrue(const char* name, bool absentValue) const;
    std::string valueOr(const char* name, const std::string& absentValue) const;

    XmlHierarchicalElement m_customAttr;
    std::vector<std::string> m_knownNames;
};
