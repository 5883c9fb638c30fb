#pragma once
// One parsed gateway "config-auth" reply as an element tree, with one query
// per thing the connection manager asks of it. A root child is a direct
// child of the root; "anywhere" means the first match below the root, all
// direct children before any grandchild. Every query on a tree without a
// root gives the empty or false answer. Lives for one reply, on the connect
// thread.

#include <list>
#include <string>

#include "Common/Xml/XmlHierarchicalMgr.h"

class XmlAggAuthMgr : public XmlHierarchicalMgr {
public:
    XmlAggAuthMgr() = default;
    // Parses the text at once; the parser's code goes to result. The flag
    // has no effect.
    XmlAggAuthMgr(long& result, const std::string& text, bool unused);
    ~XmlAggAuthMgr() override = default;

    // Null before a document was read; the manager keeps ownership.
    XmlHierarchicalElement* getRoot() const { return m_pRoot.get(); }

    // The root's "type" and "aggregate-auth-version"; empty when absent.
    std::string getDocType() const;
    std::string getAggAuthVersion() const;
    // Root children "auth" and "config", or null.
    XmlHierarchicalElement* getAuthPart() const;
    XmlHierarchicalElement* getConfigPart() const;
    // The first "custom-attr" below the first "opaque" anywhere, or null.
    XmlHierarchicalElement* getCustomPart() const;
    bool isCertRequired() const;
    bool isMultiCertAuthRequired() const;
    std::string getMultiCertStore() const;
    // The texts of the "hash-algorithm" children, in document order.
    std::list<std::string> getMultiCertHashAlgorithm() const;
    bool isCriticalErrorReceived() const;
    bool isSCEPEnabled() const;
    bool isEnrollNowEnabled() const;
    bool isNoPkgPresent() const;
    std::string getCSPort() const;
    bool isScoutletRequired() const;
    std::string getSessionToken() const;
    std::string getSessionId() const;
};
