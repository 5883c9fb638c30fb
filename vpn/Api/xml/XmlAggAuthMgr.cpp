/*
 * Answers questions about one parsed reply by looking elements up in the tree on each call;
 * nothing is cached. Some queries look only at the root's children, others at any depth, so where
 * an element sits decides whether it is found. Element pointers handed out point into this
 * object's tree and must not outlive it.
 */
#include "Api/xml/XmlAggAuthMgr.h"

XmlAggAuthMgr::XmlAggAuthMgr(long& result, const std::string& text, bool unused)
    : XmlHierarchicalMgr(result, text, unused, true)
{}

std::string XmlAggAuthMgr::getDocType() const
{
    // The root is dereferenced directly here, so the null test is needed before any document has
    // been read.
    return m_pRoot != nullptr ? m_pRoot->getAttribute("type") : std::string();
}

std::string XmlAggAuthMgr::getAggAuthVersion() const
{
    return m_pRoot != nullptr ? m_pRoot->getAttribute("aggregate-auth-version") : std::string();
}

XmlHierarchicalElement* XmlAggAuthMgr::getAuthPart() const { return getChild("auth", "", ""); }

XmlHierarchicalElement* XmlAggAuthMgr::getConfigPart() const { return getChild("config", "", ""); }

XmlHierarchicalElement* XmlAggAuthMgr::getCustomPart() const
{
    // Only the first "opaque" is searched; if it lacks "custom-attr", the result is null even when
    // a later one has it.
    XmlHierarchicalElement* opaque = getDescendant("opaque", "", "");
    return opaque != nullptr ? opaque->getDescendant("custom-attr", "", "") : nullptr;
}

bool XmlAggAuthMgr::isCertRequired() const { return getChild("client-cert-request", "", "") != nullptr; }

bool XmlAggAuthMgr::isMultiCertAuthRequired() const
{
    return getChild("multiple-client-cert-request", "", "") != nullptr;
}

std::string XmlAggAuthMgr::getMultiCertStore() const
{
    XmlHierarchicalElement* request = getChild("multiple-client-cert-request", "", "");
    return request != nullptr ? request->getAttribute("cert-store") : std::string();
}

std::list<std::string> XmlAggAuthMgr::getMultiCertHashAlgorithm() const
{
    std::list<std::string> algorithms;
    XmlHierarchicalElement* request = getChild("multiple-client-cert-request", "", "");
    if (request == nullptr) {
        return algorithms;
    }
    // Walks the children itself because a lookup by name yields one match; repeated algorithms
    // stay in the list.
    for (const std::unique_ptr<XmlHierarchicalElement>& child : request->m_children) {
        if (child->m_name == "hash-algorithm") {
            algorithms.push_back(child->m_value);
        }
    }
    return algorithms;
}

bool XmlAggAuthMgr::isCriticalErrorReceived() const { return getChild("error", "", "") != nullptr; }

bool XmlAggAuthMgr::isSCEPEnabled() const
{
    XmlHierarchicalElement* scep = getDescendant("scep", "", "");
    // The match is exact: "Enabled" counts as off.
    return scep != nullptr && scep->m_value == "enabled";
}

bool XmlAggAuthMgr::isEnrollNowEnabled() const { return getDescendant("enrollnow", "", "") != nullptr; }

// Presence alone decides: an element with the text "false" still gives true.
bool XmlAggAuthMgr::isNoPkgPresent() const { return getDescendant("nopkg", "", "") != nullptr; }

std::string XmlAggAuthMgr::getCSPort() const { return getDescendantValue("csport"); }

// An element that is present but empty counts as not required.
bool XmlAggAuthMgr::isScoutletRequired() const { return !getDescendantValue("scoutlet-token").empty(); }

std::string XmlAggAuthMgr::getSessionToken() const { return getDescendantValue("session-token"); }

std::string XmlAggAuthMgr::getSessionId() const { return getDescendantValue("session-id"); }
