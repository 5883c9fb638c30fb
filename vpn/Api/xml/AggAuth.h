#pragma once
// The aggregate-authentication state of one connection, the client's
// "config-auth" documents built from it and the reading of the gateway's. AggAuth keeps what the gateway
// sent that must be echoed back (session token and id, the opaque block,
// the group choice, the dialogue version) and builds one document per
// request type. The connection manager owns exactly one for its life.
//
// Runs on the connect thread (or the caller's thread without an event
// loop); no lock. The downloader-arguments answer reads the session values
// on the IPC thread while the connect thread waits for the downloader.
// Session token and id are wiped before they are replaced or released; the
// documents that carry them are the caller's to wipe.
//
// A builder's text is empty when the writer refused a piece (a value with
// characters XML cannot carry); the refusal is logged by the writer.

#include <list>
#include <map>
#include <string>
#include <utility>

#include "Api/xml/XmlAggAuthWriter.h"
#include "Common/Xml/XmlHierarchicalElement.h"

class CCertificateInfoTlv;
class XmlAggAuthMgr;
class XmlMgr;

// (field name, value) answers of a form, in the order they are written.
typedef std::list<std::pair<std::string, std::string>> AggAuthAnswers;

class AggAuth {
public:
    AggAuth();
    // Wipes the session values first.
    virtual ~AggAuth();
    AggAuth(const AggAuth&) = delete;
    AggAuth& operator=(const AggAuth&) = delete;

    void SetInitXMLParameters(const std::string& groupSelect, const std::string& groupAccess);
    static void SetQZIdexParameters(const std::list<std::pair<std::string, std::string>>& deviceIdAttributes,
                                    const std::map<std::string, bool>& macAddresses);
    void SetAggAuthVersion(AGGAUTH_VERSION version) { m_aggAuthVersion = version; }
    AGGAUTH_VERSION GetAggAuthVersion() const { return m_aggAuthVersion; }
    void addSoftwareVersion(const std::string& name, const std::string& version);

    const std::string& getSessionToken() const { return m_sessionToken; }
    const std::string& getSessionId() const { return m_sessionId; }
    std::string getAvailableVersion() const { return m_availableVersion; }
    // The saved "config" element as text, without declaration; empty when
    // none was saved.
    std::string getConfigStr() const;

    // "init": forgets the session first and takes the version given.
    std::string CreateInitXML(AGGAUTH_VERSION version);
    // Version 2 only for exactly "2".
    std::string CreateInitXML(const std::string& version);
    std::string CreateInitXMLusingCachedAggAuthVersion();
    // "auth-reply" into out (wiped first). Answers named by the gateway are
    // written as elements only when the name is a valid XML name.
    // certificates: the client certificate chains, written in version 2.
    void CreateAuthReplyXML(const AggAuthAnswers& answers, std::string& out,
                            const std::list<CCertificateInfoTlv*>* certificates = nullptr);
    std::string CreateAuthPollXML(const std::string& ssoSession, const std::string& sessionHash,
                                  const std::string& hashMethod, const AggAuthAnswers& answers);
    std::string CreateAckXML();
    // Forgets the session and the opaque block once the text is complete.
    std::string CreateLogoutXML(const std::string& reason);
    std::string CreateConfigRequestXML(const std::string& sessionToken, const std::string& sessionId);
    // "init" telling the gateway that no client certificate could be used.
    std::string CreateCertFailXML();

    // Parses a gateway reply into mgr and keeps what its type calls for:
    // opaque block and form of an "auth-request", session values, package
    // version and configuration of a "complete". With removePostTunnel the
    // post-tunnel custom attributes are dropped from the configuration.
    // AGGAUTH_ERROR_* codes (logged); nothing is kept on failure. mgr holds
    // the parsed tree in every case.
    long processXML(const std::string& reply, XmlAggAuthMgr& mgr, bool removePostTunnel);
    void saveOpaqueForSG(const XmlHierarchicalElement& root);
    void saveAuthPart(const XmlHierarchicalElement& root);
    void saveConfigPart(XmlHierarchicalElement& root, bool removePostTunnel);
    // Forgets the session values and the saved form.
    void Clear();
    // Forgets the session values and the opaque block, so that nothing of
    // one gateway's session is echoed to the next.
    void ForgetSession();
    // Checks a new password or PIN against the saved form's rules before it
    // is sent. 0 or an AGGAUTH_ERROR_* code (logged).
    long verifyCredentials(const AggAuthAnswers& answers) const;
    const XmlHierarchicalElement& getAuthPart() const { return m_authPart; }

    // "1" while the connection uses aggregate authentication, else empty;
    // the connection manager writes it directly.
    std::string m_aggAuthFlag;

private:
    void forgetSession();
    // The opaque block, when it is the one kept for the gateway.
    long addOpaqueForSG(XmlAggAuthWriter& writer) const;
    long addGroupElements(XmlAggAuthWriter& writer) const;
    // Session token, session id and opaque block, all written even when empty.
    long addSessionElements(XmlAggAuthWriter& writer) const;
    // The answers inside "auth"; remembers the group and scoutlet token.
    long addAnswers(XmlAggAuthWriter& writer, const AggAuthAnswers& answers, bool renameSecrets,
                    std::string& group, std::string& scoutletToken) const;
    // After "auth": the remembered scoutlet token and group, then the group
    // becomes the stored group choice.
    long addAfterAuth(XmlAggAuthWriter& writer, const std::string& group, const std::string& scoutletToken);
    void addCertificateChains(XmlAggAuthWriter& writer,
                              const std::list<CCertificateInfoTlv*>& certificates) const;
    static std::string finish(XmlAggAuthWriter& writer);

    std::string m_sessionToken;  // wiped
    std::string m_sessionId;  // wiped
    std::string m_availableVersion;
    std::string m_groupSelect;
    std::string m_groupAccess;
    std::list<std::pair<std::string, std::string>> m_softwareVersions;
    XmlHierarchicalElement m_opaque;
    XmlHierarchicalElement m_configPart;
    XmlHierarchicalElement m_authPart;
    AGGAUTH_VERSION m_aggAuthVersion;

public:
    // A copy of a reply fit for the log: the content and the attribute
    // values of every "session-token" and "session-id" element, self-closing
    // ones included, become "****". An element left open masks the rest of
    // the text. Reentrant.
    static std::string Mask(const std::string& reply);
};

// The element as text, as getConfigStr writes it; out is replaced.
void ElemtoXMLStr(const XmlHierarchicalElement& element, std::string& out);

// Replays the tree into the sink as a flat run of elements in document
// order, each closed before its children: name, text, attributes in name
// order, end; then the children.
void ElemToFlatList(const XmlHierarchicalElement& element, XmlMgr& sink);
