#include "Api/xml/AggAuth.h"

#include <set>

#include "Common/Logging/AppLog.h"
#include "Common/TLV/CertificateInfoTlv.h"
#include "Common/Utility/SecureString.h"

namespace {

const char kClient[] = "vpn";

typedef SecureString<std::string> Secret;

// Answers sent to the gateway as "password", whatever the form called them.
const std::set<std::string>& secretAnswerNames()
{
    static const std::set<std::string> names{"password", "new_password", "whichpin",
                                             "syspin",   "pin",          "answer"};
    return names;
}

// Answers that only serve the client's own checks and never go out.
const std::set<std::string>& localAnswerNames()
{
    static const std::set<std::string> names{"password_min", "password_days", "verify_password",
                                             "verify_pin",   "pin_type",      "pin_max",
                                             "pin_min",      "net_access"};
    return names;
}

void wipe(std::string& text) { SecureString<std::string>::Reset(text); }

}  // namespace

AggAuth::AggAuth() : m_opaque("opaque"), m_configPart(""), m_authPart(""), m_aggAuthVersion(AGGAUTH_VERSION_1)
{}

AggAuth::~AggAuth()
{
    wipe(m_sessionToken);
    wipe(m_sessionId);
    m_authPart.Clear();
}

void AggAuth::SetInitXMLParameters(const std::string& groupSelect, const std::string& groupAccess)
{
    m_groupSelect = groupSelect;
    m_groupAccess = groupAccess;
}

void AggAuth::SetQZIdexParameters(const std::list<std::pair<std::string, std::string>>& deviceIdAttributes,
                                  const std::map<std::string, bool>& macAddresses)
{
    XmlAggAuthWriter::sm_deviceIDAttribs = deviceIdAttributes;
    XmlAggAuthWriter::sm_macAddressMap = macAddresses;
}

void AggAuth::addSoftwareVersion(const std::string& name, const std::string& version)
{
    m_softwareVersions.emplace_back(name, version);
}

void ElemtoXMLStr(const XmlHierarchicalElement& element, std::string& out)
{
    XmlAggAuthWriter writer;
    writer.addElement(element);
    wipe(out);
    out = writer.getDocument();
}

std::string AggAuth::getConfigStr() const
{
    std::string text;
    // A config part that was never saved has no name and writes as nothing.
    if (!m_configPart.m_name.empty()) {
        ElemtoXMLStr(m_configPart, text);
    }
    return text;
}

void AggAuth::forgetSession()
{
    wipe(m_sessionToken);
    wipe(m_sessionId);
    m_availableVersion.clear();
}

std::string AggAuth::finish(XmlAggAuthWriter& writer)
{
    writer.endDocument();
    return writer.getDocument();
}

long AggAuth::addOpaqueForSG(XmlAggAuthWriter& writer) const
{
    if (m_opaque.getAttribute("is-for") != "sg") {
        return 0;
    }
    return writer.addElement(m_opaque);
}

long AggAuth::addGroupElements(XmlAggAuthWriter& writer) const
{
    if (!m_groupSelect.empty()) {
        long rc = writer.addChildlessElement("group-select", m_groupSelect);
        if (rc != 0) {
            return rc;
        }
    }
    if (!m_groupAccess.empty()) {
        return writer.addChildlessElement("group-access", m_groupAccess);
    }
    return 0;
}

long AggAuth::addSessionElements(XmlAggAuthWriter& writer) const
{
    long rc = writer.addChildlessElement("session-token", m_sessionToken);
    if (rc != 0) {
        return rc;
    }
    rc = writer.addChildlessElement("session-id", m_sessionId);
    if (rc != 0) {
        return rc;
    }
    return writer.addElement(m_opaque);
}

std::string AggAuth::CreateInitXML(AGGAUTH_VERSION version)
{
    forgetSession();
    m_aggAuthVersion = version;
    XmlAggAuthWriter writer;
    // Each step stops at the first refusal; the writer then hands out nothing.
    if (writer.startDocument(kClient, "init", version) == 0 && addOpaqueForSG(writer) == 0 &&
        addGroupElements(writer) == 0) {
        writer.addCapabilities(version);
    }
    return finish(writer);
}

std::string AggAuth::CreateInitXML(const std::string& version)
{
    return CreateInitXML(version == "2" ? AGGAUTH_VERSION_2 : AGGAUTH_VERSION_1);
}

std::string AggAuth::CreateInitXMLusingCachedAggAuthVersion() { return CreateInitXML(m_aggAuthVersion); }

std::string AggAuth::CreateCertFailXML()
{
    XmlAggAuthWriter writer;
    if (writer.startDocument(kClient, "init", m_aggAuthVersion) == 0 && addOpaqueForSG(writer) == 0 &&
        writer.addChildlessElement("client-cert-fail", "") == 0 && addGroupElements(writer) == 0) {
        writer.addCapabilities(m_aggAuthVersion);
    }
    return finish(writer);
}

long AggAuth::addAnswers(XmlAggAuthWriter& writer, const AggAuthAnswers& answers, bool renameSecrets,
                         std::string& group, std::string& scoutletToken) const
{
    for (const auto& answer : answers) {
        const std::string& name = answer.first;
        if (name == "group_list") {
            group = answer.second;
            continue;
        }
        if (name == "scoutlet-token") {
            wipe(scoutletToken);
            scoutletToken = answer.second;
            continue;
        }
        std::string element = name;
        if (renameSecrets) {
            if (localAnswerNames().count(name) != 0) {
                continue;
            }
            if (secretAnswerNames().count(name) != 0) {
                element = "password";
            }
        }
        // Field names come from the gateway's form: one that cannot be an
        // element name is left out rather than break the whole reply.
        if (!ZVCSaxWriter::IsValidName(element)) {
            APPLOG_DEBUG('W', "An answer whose field name is not a valid XML name is left out of the reply.");
            continue;
        }
        long rc = writer.addChildlessElement(element, answer.second);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

long AggAuth::addAfterAuth(XmlAggAuthWriter& writer, const std::string& group,
                           const std::string& scoutletToken)
{
    m_groupSelect = group;
    if (!scoutletToken.empty()) {
        long rc = writer.addChildlessElement("scoutlet-token", scoutletToken);
        if (rc != 0) {
            return rc;
        }
    }
    if (!group.empty()) {
        return writer.addChildlessElement("group-select", group);
    }
    return 0;
}

void AggAuth::addCertificateChains(XmlAggAuthWriter& writer,
                                   const std::list<CCertificateInfoTlv*>& certificates) const
{
    for (CCertificateInfoTlv* info : certificates) {
        if (info == nullptr) {
            continue;
        }
        bool viaProtocol = false;
        if (info->HasCertExchangedViaProtocol() && info->GetCertExchangedViaProtocol(viaProtocol) != 0) {
            APPLOG_DEBUG(
                'E', "Failed to retrieve the value for client-cert-exchanged-via-protocol. Will continue.");
            continue;
        }
        // A value counts as missing when it is absent, unreadable or empty.
        auto read = [](bool present, long rc, const std::string& value) {
            return present && rc == 0 && !value.empty();
        };
        std::string store;
        if (!read(info->HasCertStoreMultiCertAuth(), info->GetCertStoreMultiCertAuth(store), store)) {
            APPLOG_DEBUG('E', "cert-store attribute is required for the client-cert-chain.");
            continue;
        }
        const XmlAttributeList storeAttribute{{"cert-store", store}};
        if (viaProtocol) {
            if (writer.startElement("client-cert-chain", &storeAttribute) != 0 ||
                writer.addChildlessElement("client-cert-sent-via-protocol", "") != 0 ||
                writer.endElement("client-cert-chain") != 0) {
                return;
            }
            continue;
        }
        Secret certificate, format, signature, hashAlgorithm;
        std::string& certificateText = certificate;
        std::string& formatText = format;
        std::string& signatureText = signature;
        std::string& hashText = hashAlgorithm;
        if (!read(info->HasCertBase64(), info->GetCertBase64(certificateText), certificateText)) {
            APPLOG_DEBUG('E', "client-cert is required for the client-cert-chain");
            continue;
        }
        if (!read(info->HasCertFormat(), info->GetCertFormat(formatText), formatText)) {
            APPLOG_DEBUG('E', "cert-format attribute is required for the client-cert");
            continue;
        }
        if (!read(info->HasCertAuthSignatureBase64(), info->GetCertAuthSignatureBase64(signatureText),
                  signatureText)) {
            APPLOG_DEBUG('E', "client-cert-auth-signature is required for the client-cert-chain");
            continue;
        }
        if (!read(info->HasCertAuthSignatureHashAlg(), info->GetCertAuthSignatureHashAlg(hashText),
                  hashText)) {
            APPLOG_DEBUG('E',
                         "hash-algorithm-chosen attribute is required for the client-cert-auth-signature");
            continue;
        }
        const XmlAttributeList formatAttribute{{"cert-format", formatText}};
        const XmlAttributeList hashAttribute{{"hash-algorithm-chosen", hashText}};
        if (writer.startElement("client-cert-chain", &storeAttribute) != 0 ||
            writer.addChildlessElement("client-cert", certificateText, &formatAttribute) != 0 ||
            writer.addChildlessElement("client-cert-auth-signature", signatureText, &hashAttribute) != 0 ||
            writer.endElement("client-cert-chain") != 0) {
            return;
        }
    }
}

void AggAuth::CreateAuthReplyXML(const AggAuthAnswers& answers, std::string& out,
                                 const std::list<CCertificateInfoTlv*>* certificates)
{
    wipe(out);
    XmlAggAuthWriter writer;
    Secret group, scoutletToken;
    if (writer.startDocument(kClient, "auth-reply", m_aggAuthVersion) == 0 &&
        addSessionElements(writer) == 0 && writer.startElement("auth", nullptr) == 0 &&
        addAnswers(writer, answers, true, group, scoutletToken) == 0) {
        if (certificates != nullptr && m_aggAuthVersion == AGGAUTH_VERSION_2) {
            addCertificateChains(writer, *certificates);
        }
        if (writer.endElement("auth") == 0) {
            addAfterAuth(writer, group, scoutletToken);
        }
    } else {
        // The stored group choice follows the answers even when the reply failed.
        m_groupSelect = static_cast<std::string&>(group);
    }
    out = finish(writer);
}

std::string AggAuth::CreateAuthPollXML(const std::string& ssoSession, const std::string& sessionHash,
                                       const std::string& hashMethod, const AggAuthAnswers& answers)
{
    XmlAggAuthWriter writer;
    Secret group, scoutletToken;
    if (writer.startDocument(kClient, "auth-poll", m_aggAuthVersion) == 0 &&
        addSessionElements(writer) == 0 && writer.startElement("auth", nullptr) == 0 &&
        writer.addChildlessElement("sso-session", ssoSession) == 0 &&
        writer.addChildlessElement("sso-session-hash", sessionHash) == 0 &&
        writer.addChildlessElement("sso-hash-method", hashMethod) == 0 &&
        addAnswers(writer, answers, false, group, scoutletToken) == 0 && writer.endElement("auth") == 0) {
        addAfterAuth(writer, group, scoutletToken);
    } else {
        m_groupSelect = static_cast<std::string&>(group);
    }
    return finish(writer);
}

std::string AggAuth::CreateAckXML()
{
    XmlAggAuthWriter writer;
    writer.startDocument(kClient, "ack", m_aggAuthVersion);
    return finish(writer);
}

std::string AggAuth::CreateLogoutXML(const std::string& reason)
{
    XmlAggAuthWriter writer;
    if (writer.startDocument(kClient, "logout", m_aggAuthVersion) == 0 &&
        writer.addChildlessElement("logout-reason", reason) == 0) {
        long rc = 0;
        if (!m_sessionToken.empty()) {
            rc = writer.addChildlessElement("session-token", m_sessionToken);
            if (rc == 0) {
                rc = writer.addChildlessElement("session-id", m_sessionId);
            }
        }
        if (rc == 0) {
            addOpaqueForSG(writer);
        }
    }
    std::string document = finish(writer);
    forgetSession();
    m_opaque = XmlHierarchicalElement("opaque");
    return document;
}

std::string AggAuth::CreateConfigRequestXML(const std::string& sessionToken, const std::string& sessionId)
{
    wipe(m_sessionToken);
    m_sessionToken = sessionToken;
    wipe(m_sessionId);
    m_sessionId = sessionId;
    XmlAggAuthWriter writer;
    if (writer.startDocument(kClient, "config-request", m_aggAuthVersion) == 0 &&
        writer.addChildlessElement("session-token", m_sessionToken) == 0) {
        writer.addChildlessElement("session-id", m_sessionId);
    }
    return finish(writer);
}

std::string AggAuth::Mask(const std::string& reply)
{
    std::string masked = reply;
    for (const char* tag : {"session-token", "session-id"}) {
        std::string open = std::string("<") + tag + ">";
        std::string close = std::string("</") + tag + ">";
        size_t start = masked.find(open);
        if (start == std::string::npos) {
            continue;
        }
        start += open.size();
        size_t end = masked.find(close, start);
        if (end == std::string::npos) {
            continue;
        }
        masked.replace(start, end - start, "****");
    }
    return masked;
}
