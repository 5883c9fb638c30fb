/*
 * Builds the XML documents the client sends to the gateway and takes from the gateway's replies
 * what the next document needs. CreateInitXML fixes the protocol version and drops the old
 * session; processXML then stores the opaque block and the form of an auth-request,
 * verifyCredentials checks the user's answers against that form's id, and CreateAuthReplyXML sends
 * them with the opaque block. A complete reply brings the session token, session id and
 * configuration, which later documents and getConfigStr use. The builders stop at the first
 * nonzero code of the writer and still go through finish(). Fields holding session secrets are
 * passed to Secret::Reset before they take a new value.
 */
#include "Api/xml/AggAuth.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>

#include "Api/xml/XmlAggAuthMgr.h"
#include "Common/Logging/AppLog.h"
#include "Common/TLV/CertificateInfoTlv.h"
#include "Common/Utility/SecureString.h"
#include "Common/Xml/CustomAttributes.h"
#include "Common/Xml/XmlMgr.h"
#include "Common/Xml/XmlParser.h"
#include "include/ResultCodes.h"

namespace {

const char kClient[] = "vpn";

typedef SecureString<std::string> Secret;

// Answers sent to the gateway as "password", whatever the form called them.
const std::set<std::string>& secretAnswerNames()
{
    // Built at the first call, so the set does not depend on the order in which static objects of
    // different files are initialized.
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

}  // namespace

// Until a gateway sends its own block, the opaque element has a name but no is-for attribute, so
// addOpaqueForSG leaves it out. The config part's empty name is what getConfigStr takes as "never
// saved".
AggAuth::AggAuth() : m_opaque("opaque"), m_configPart(""), m_authPart(""), m_aggAuthVersion(AGGAUTH_VERSION_1)
{}

AggAuth::~AggAuth()
{
    Secret::Reset(m_sessionToken);
    Secret::Reset(m_sessionId);
    m_authPart.Clear();
}

void AggAuth::SetInitXMLParameters(const std::string& groupSelect, const std::string& groupAccess)
{
    // This choice lasts only until the next auth-reply or auth-poll: the group answered there
    // replaces it, and a later init document carries that group instead. The group access stays as
    // set here.
    m_groupSelect = groupSelect;
    m_groupAccess = groupAccess;
}

void AggAuth::SetQZIdexParameters(const std::list<std::pair<std::string, std::string>>& deviceIdAttributes,
                                  const std::map<std::string, bool>& macAddresses)
{
    // Both values are static members of the writer, so one call replaces them for every AggAuth
    // object in the process, not just for this one.
    XmlAggAuthWriter::sm_deviceIDAttribs = deviceIdAttributes;
    XmlAggAuthWriter::sm_macAddressMap = macAddresses;
}

void AggAuth::addSoftwareVersion(const std::string& name, const std::string& version)
{
    // Entries are appended without a look at earlier ones, so adding the same name twice keeps
    // both.
    m_softwareVersions.emplace_back(name, version);
}

void ElemtoXMLStr(const XmlHierarchicalElement& element, std::string& out)
{
    // The element is written without startDocument or endDocument, so the text is not wrapped in a
    // config-auth message of the client. The old content of out is reset first, as it may hold
    // secrets from an earlier call.
    XmlAggAuthWriter writer;
    writer.addElement(element);
    Secret::Reset(out);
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

// Not the same as ForgetSession: this one keeps the gateway's opaque block, so an init document
// created right after it can still send the block back.
void AggAuth::forgetSession()
{
    Secret::Reset(m_sessionToken);
    Secret::Reset(m_sessionId);
    m_availableVersion.clear();
}

std::string AggAuth::finish(XmlAggAuthWriter& writer)
{
    // The document has to be ended before it is fetched. The builders come here after a refused
    // step too, and rely on the writer to give out no partial document then.
    writer.endDocument();
    return writer.getDocument();
}

long AggAuth::addOpaqueForSG(XmlAggAuthWriter& writer) const
{
    // Leaving the block out is no error, so the callers' chains go on with 0. In contrast,
    // addSessionElements writes the opaque element without this test.
    if (m_opaque.getAttribute("is-for") != "sg") {
        return 0;
    }
    return writer.addElement(m_opaque);
}

long AggAuth::addGroupElements(XmlAggAuthWriter& writer) const
{
    // An empty value means "not chosen" and writes no element at all, rather than an empty one.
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
    // An init starts a new login, so the old token and id must not reach a later reply or logout.
    // The version is stored because the documents that follow, such as auth-reply and logout, are
    // started with it.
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
    // Only the exact text "2" selects version 2; "", "1" and "2.0" all give version 1.
    return CreateInitXML(version == "2" ? AGGAUTH_VERSION_2 : AGGAUTH_VERSION_1);
}

// Repeats an init with the version of the last one, or version 1 when there was none. It forgets
// the session as any other init does.
std::string AggAuth::CreateInitXMLusingCachedAggAuthVersion() { return CreateInitXML(m_aggAuthVersion); }

// An init document with client-cert-fail placed between the opaque block and the group elements.
// Unlike CreateInitXML it leaves the session token, the session id and the stored version as they
// are.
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
    // Writes the answers in their order, but for two that do not belong inside the auth element:
    // the group and the scoutlet token are handed back, and addAfterAuth writes them once auth is
    // closed. When either comes twice, the last value wins.
    for (const auto& answer : answers) {
        const std::string& name = answer.first;
        if (name == "group_list") {
            group = answer.second;
            continue;
        }
        if (name == "scoutlet-token") {
            Secret::Reset(scoutletToken);
            scoutletToken = answer.second;
            continue;
        }
        std::string element = name;
        // Set for auth-reply, clear for auth-poll, where the names go out unchanged. For example,
        // the answers new_password, verify_password and password_min become a single password
        // element in an auth-reply: the first is renamed and the other two are dropped.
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
    // Stored before anything is written, so the choice is kept even if the writer refuses a later
    // step. An empty group clears the earlier choice, and the next init then has no group-select.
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
    // A certificate with missing data is skipped with a log line and the next one is tried, while
    // a refusal by the writer ends the loop. Each value is read and checked before startElement,
    // so a skipped certificate leaves no half-written chain in the reply.
    for (CCertificateInfoTlv* info : certificates) {
        if (info == nullptr) {
            continue;
        }
        // Stays false when the flag is absent, so such a certificate is written out in full below.
        // A flag that is present but cannot be read skips the certificate.
        bool viaProtocol = false;
        if (info->HasCertExchangedViaProtocol() && info->GetCertExchangedViaProtocol(viaProtocol) != 0) {
            APPLOG_DEBUG(
                'E', "Failed to retrieve the value for client-cert-exchanged-via-protocol. Will continue.");
            continue;
        }
        // A value counts as missing when it is absent, unreadable or empty.
        auto read = [](bool present, long rc, const std::string& value) {
            // The getter has filled value by now: arguments are evaluated before the call, and
            // value is a reference, so their order does not matter. The getter runs even when
            // present is false; its result is then ignored.
            return present && rc == 0 && !value.empty();
        };
        std::string store;
        if (!read(info->HasCertStoreMultiCertAuth(), info->GetCertStoreMultiCertAuth(store), store)) {
            APPLOG_DEBUG('E', "cert-store attribute is required for the client-cert-chain.");
            continue;
        }
        const XmlAttributeList storeAttribute{{"cert-store", store}};
        if (viaProtocol) {
            // The certificate already went over the protocol, so the chain holds just the store
            // name and an empty marker; certificate text and signature are neither read nor
            // required.
            if (writer.startElement("client-cert-chain", &storeAttribute) != 0 ||
                writer.addChildlessElement("client-cert-sent-via-protocol", "") != 0 ||
                writer.endElement("client-cert-chain") != 0) {
                return;
            }
            continue;
        }
        Secret certificate, format, signature, hashAlgorithm;
        // The references let the getters write straight into the Secret objects instead of into
        // plain strings that would have to be reset separately.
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
    Secret::Reset(out);
    XmlAggAuthWriter writer;
    Secret group, scoutletToken;
    // The order of the calls is the order in the document: session-token, session-id, opaque, then
    // auth with the answers and certificate chains, and after it scoutlet-token and group-select.
    // The && chain keeps a later part from being written once an earlier one was refused.
    if (writer.startDocument(kClient, "auth-reply", m_aggAuthVersion) == 0 &&
        addSessionElements(writer) == 0 && writer.startElement("auth", nullptr) == 0 &&
        addAnswers(writer, answers, true, group, scoutletToken) == 0) {
        // Certificate chains go out only under version 2; under version 1 a given list is ignored
        // without a message.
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
    // Laid out like the auth-reply, with three differences: the three SSO elements come before the
    // answers inside auth, the answers keep their form names and none is held back as local, and
    // there are no certificate chains.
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
    // An ack carries no session elements and no opaque block. The result needs no test here, as no
    // further step depends on it.
    writer.startDocument(kClient, "ack", m_aggAuthVersion);
    return finish(writer);
}

std::string AggAuth::CreateLogoutXML(const std::string& reason)
{
    XmlAggAuthWriter writer;
    if (writer.startDocument(kClient, "logout", m_aggAuthVersion) == 0 &&
        writer.addChildlessElement("logout-reason", reason) == 0) {
        long rc = 0;
        // The token decides for both elements: without one the session id is left out too, so a
        // logout before any login holds the reason and at most the gateway's opaque block.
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
    // The document must be complete before the session is forgotten, as it is written from the
    // same fields. The session and the opaque block are dropped even when the writer refused a
    // step, so a second logout cannot send them again.
    std::string document = finish(writer);
    forgetSession();
    m_opaque = XmlHierarchicalElement("opaque");
    return document;
}

std::string AggAuth::CreateConfigRequestXML(const std::string& sessionToken, const std::string& sessionId)
{
    // The given token and id become the object's own session, so a later auth-reply or logout
    // sends them as well. The arguments must not refer to these two fields themselves, which are
    // reset before the copy is made.
    Secret::Reset(m_sessionToken);
    m_sessionToken = sessionToken;
    Secret::Reset(m_sessionId);
    m_sessionId = sessionId;
    XmlAggAuthWriter writer;
    if (writer.startDocument(kClient, "config-request", m_aggAuthVersion) == 0 &&
        writer.addChildlessElement("session-token", m_sessionToken) == 0) {
        writer.addChildlessElement("session-id", m_sessionId);
    }
    return finish(writer);
}

// Parses one gateway reply into mgr and stores what its type calls for. The return value is 0 or
// an AGGAUTH_ERROR code, and on the error paths the stored session, form and configuration stay
// unchanged. removePostTunnel matters only for a complete message.
long AggAuth::processXML(const std::string& reply, XmlAggAuthMgr& mgr, bool removePostTunnel)
{
    if (reply.empty()) {
        APPLOG_RETURN_CODE_MSG('E', "AggAuth::processXML", AGGAUTH_ERROR_NOTHING_TO_PARSE, "Empty reply");
        return AGGAUTH_ERROR_NOTHING_TO_PARSE;
    }
    // The parser's own code appears in the log only; the caller gets one fixed code for whatever
    // made the parsing fail.
    long rc = XmlParser(&mgr).parseXml(reply);
    if (rc != 0) {
        APPLOG_RETURN_CODE_MSG('E', "XmlParser::parseXml", rc, "Unable to process response from Gateway.");
        return AGGAUTH_ERROR_FAILED_TO_PARSE_XML;
    }
    XmlHierarchicalElement* root = mgr.getRoot();
    if (root == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "AggAuth::processXML", AGGAUTH_ERROR_INVALID_XML_DOCUMENT,
                               "Missing root element in the xml document");
        return AGGAUTH_ERROR_INVALID_XML_DOCUMENT;
    }
    const std::string type = mgr.getDocType();
    // The text may be well-formed XML and still not be a message of this protocol: the root must
    // be config-auth and name a type. Only then is the type compared.
    if (root->m_name != "config-auth" || type.empty()) {
        APPLOG_RETURN_CODE_MSG('E', "AggAuth::processXML", AGGAUTH_ERROR_UNKNOWN_XML_DOCUMENT,
                               "Received unknown xml document format");
        return AGGAUTH_ERROR_UNKNOWN_XML_DOCUMENT;
    }
    // Accepted, but nothing is stored from them, so the form and opaque block of an earlier
    // auth-request remain in use.
    if (type == "hello" || type == "auth-pending") {
        return 0;
    }
    if (type == "auth-request") {
        saveOpaqueForSG(*root);
        saveAuthPart(*root);
        return 0;
    }
    if (type == "complete") {
        const XmlHierarchicalElement* token = root->findChildElement("session-token", "", "");
        // A complete message without a token or id keeps the stored one, while m_availableVersion
        // is assigned in either case.
        if (token != nullptr) {
            Secret::Reset(m_sessionToken);
            m_sessionToken = token->m_value;
        }
        const XmlHierarchicalElement* id = root->findChildElement("session-id", "", "");
        if (id != nullptr) {
            Secret::Reset(m_sessionId);
            m_sessionId = id->m_value;
        }
        m_availableVersion = root->getDescendantValue("pkgversion");
        saveConfigPart(*root, removePostTunnel);
        return 0;
    }
    APPLOG_RETURN_CODE_MSG('E', "AggAuth::processXML", AGGAUTH_ERROR_UNSUPPORTED_AGGR_AUTH_MSG_TYPE,
                           "Received xml document of unsupported type: %s", type.c_str());
    return AGGAUTH_ERROR_UNSUPPORTED_AGGR_AUTH_MSG_TYPE;
}

void AggAuth::saveOpaqueForSG(const XmlHierarchicalElement& root)
{
    // Only the gateway's own block is echoed; anything else keeps the last one.
    const XmlHierarchicalElement* opaque = root.findChildElement("opaque", "", "");
    if (opaque != nullptr && opaque->getAttribute("is-for") == "sg") {
        m_opaque = *opaque;
    }
}

void AggAuth::saveAuthPart(const XmlHierarchicalElement& root)
{
    const XmlHierarchicalElement* auth = root.findChildElement("auth", "", "");
    // A request without an auth element keeps the previous form. The id attribute of the form
    // stored here later selects the checks in verifyCredentials.
    if (auth != nullptr) {
        m_authPart = *auth;
    }
}

void AggAuth::saveConfigPart(XmlHierarchicalElement& root, bool removePostTunnel)
{
    XmlHierarchicalElement* config = root.findChildElement("config", "", "");
    if (config == nullptr) {
        return;
    }
    if (removePostTunnel) {
        XmlHierarchicalElement* opaque = config->findChildElement("opaque", "", "");
        XmlHierarchicalElement* custom =
            opaque != nullptr ? opaque->findChildElement("custom-attr", "", "") : nullptr;
        if (custom != nullptr) {
            // The elements are deleted in the caller's tree, not in a copy, so mgr's document
            // lacks them as well afterwards. That is why root is not const here.
            std::list<std::string> postTunnel;
            CCustomAttributes::GetPostTunnelCustomAttributes(postTunnel);
            custom->deleteChildElements(postTunnel);
        }
    }
    // Copied after the deletion, so getConfigStr does not show the removed attributes. A complete
    // message without a config element returned earlier and keeps the last saved part.
    m_configPart = *config;
}

void AggAuth::ForgetSession()
{
    // Goes further than forgetSession: with the opaque block back to its bare form, the next init
    // does not echo anything from the previous gateway conversation.
    forgetSession();
    m_opaque = XmlHierarchicalElement("opaque");
}

void AggAuth::Clear()
{
    // Drops the session secrets and the form but keeps the opaque block, the group choice, the
    // configuration and the available version.
    Secret::Reset(m_sessionToken);
    Secret::Reset(m_sessionId);
    m_authPart.Clear();
}

namespace {

// The last answer of that name; empty when there is none.
std::string answerOf(const AggAuthAnswers& answers, const char* name)
{
    std::string value;
    for (const auto& answer : answers) {
        if (answer.first == name) {
            // With two answers of the same name the earlier value is reset before the later one
            // replaces it, as it may be a password or pin.
            Secret::Reset(value);
            value = answer.second;
        }
    }
    return value;
}

bool allBytes(const std::string& text, int (*accept)(int))
{
    for (char c : text) {
        // The cast is needed because passing a negative char to isdigit or isalnum is undefined.
        // An empty text passes, so a minimum length has to be checked separately.
        unsigned char byte = static_cast<unsigned char>(c);
        // isdigit and isalnum of the C locale; nothing above 127 passes.
        if (byte >= 128 || accept(byte) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Checks the answers on the client before a reply is built, by the id of the stored form. Returns
// the code of the first rule broken, or 0; a form with another id is not checked at all. The
// values compared here, such as verify_password and pin_min, are those addAnswers keeps out of the
// auth-reply.
long AggAuth::verifyCredentials(const AggAuthAnswers& answers) const
{
    const std::string form = m_authPart.getAttribute("id");
    if (form == "password_new" || form == "password_expiring") {
        Secret newPassword(answerOf(answers, "new_password"));
        Secret verifyPassword(answerOf(answers, "verify_password"));
        const std::string minimum = answerOf(answers, "password_min");
        const std::string& newText = newPassword;
        const std::string& verifyText = verifyPassword;
        // With an expiring password the change is optional, so two empty fields pass whatever the
        // minimum is. On a password_new form they match as well, but then fail any minimum of 1 or
        // more.
        if (form == "password_expiring" && newText.empty() && verifyText.empty()) {
            return 0;
        }
        if (newText != verifyText) {
            APPLOG_RETURN_CODE_MSG('E', "AggAuth::verifyCredentials", AGGAUTH_ERROR_PASSWORDS_DONT_MATCH,
                                   "Passwords do not match.");
            return AGGAUTH_ERROR_PASSWORDS_DONT_MATCH;
        }
        // The length counts bytes, so a character encoded in two bytes counts twice. With a
        // password_min of "8", seven bytes are refused and eight pass; a minimum that is not a
        // number reads as 0 and refuses nothing. The cast keeps the comparison signed.
        if (!minimum.empty() && static_cast<long>(newText.size()) < atoi(minimum.c_str())) {
            APPLOG_RETURN_CODE_MSG('E', "AggAuth::verifyCredentials", AGGAUTH_ERROR_PASSWORD_TOO_SHORT,
                                   "The new password is too short");
            return AGGAUTH_ERROR_PASSWORD_TOO_SHORT;
        }
        return 0;
    }
    if (form == "userpin") {
        Secret pin(answerOf(answers, "pin"));
        Secret verifyPin(answerOf(answers, "verify_pin"));
        const std::string& pinText = pin;
        const std::string& verifyText = verifyPin;
        const long length = static_cast<long>(pinText.size());
        const std::string pinType = answerOf(answers, "pin_type");
        if (pinText != verifyText) {
            APPLOG_RETURN_CODE_MSG('E', "AggAuth::verifyCredentials", AGGAUTH_ERROR_PINS_DONT_MATCH,
                                   "Pins do not match.");
            return AGGAUTH_ERROR_PINS_DONT_MATCH;
        }
        // Both limits are inclusive: with pin_min "4" and pin_max "8", three bytes are too short,
        // nine too long, and four and eight pass. A missing pin_min reads as 0 and sets no lower
        // limit.
        if (length < atoi(answerOf(answers, "pin_min").c_str())) {
            APPLOG_RETURN_CODE_MSG('E', "AggAuth::verifyCredentials", AGGAUTH_ERROR_PIN_TOO_SHORT,
                                   "The new pin is too short");
            return AGGAUTH_ERROR_PIN_TOO_SHORT;
        }
        // The answers have to include pin_max: atoi gives 0 for a missing one, and a pin that is
        // not empty is then too long.
        if (length > atoi(answerOf(answers, "pin_max").c_str())) {
            APPLOG_RETURN_CODE_MSG('E', "AggAuth::verifyCredentials", AGGAUTH_ERROR_PIN_TOO_LONG,
                                   "The new pin is too long");
            return AGGAUTH_ERROR_PIN_TOO_LONG;
        }
        // A missing pin_type reads as 0, digits only. The pin "12a4" fails type 0 and passes type
        // 1, while "12-4" fails both; for other types the characters are not checked.
        const int type = atoi(pinType.c_str());
        if (type == 0 && !allBytes(pinText, isdigit)) {
            APPLOG_RETURN_CODE_MSG('E', "AggAuth::verifyCredentials", AGGAUTH_ERROR_PIN_INVALID_CHARACTERS,
                                   "The pin can contain digits only.");
            return AGGAUTH_ERROR_PIN_INVALID_CHARACTERS;
        }
        if (type == 1 && !allBytes(pinText, isalnum)) {
            APPLOG_RETURN_CODE_MSG('E', "AggAuth::verifyCredentials", AGGAUTH_ERROR_PIN_INVALID_CHARACTERS,
                                   "The pin can contain only digits and letters.");
            return AGGAUTH_ERROR_PIN_INVALID_CHARACTERS;
        }
        return 0;
    }
    return 0;
}

namespace {

// A tag added here is masked by Mask without further changes, as both helpers below work from the
// tag's text.
const char* const kSecretTags[] = {"session-token", "session-id"};

// The secret tag whose name starts at text[at] and ends there (followed by
// blank, "/", ">" or the end of the text), or null.
const char* secretTagAt(const std::string& text, size_t at)
{
    for (const char* tag : kSecretTags) {
        size_t length = strlen(tag);
        // The position may equal the size of the text, when the reply ends in an opening bracket:
        // compare then sees an empty rest and no tag matches. A larger position would throw
        // std::out_of_range.
        if (text.compare(at, length, tag) != 0) {
            continue;
        }
        size_t after = at + length;
        // Without this test a longer name such as session-tokens would be taken for session-token.
        // strchr also finds the terminating NUL of its list, so a NUL byte after the name ends it
        // as well.
        if (after == text.size() || strchr(" \t\r\n/>", text[after]) != nullptr) {
            return tag;
        }
    }
    return nullptr;
}

// Where the end tag "</tag" [blanks] ">" starts at or after from; npos when none.
size_t findEndTag(const std::string& text, size_t from, const char* tag)
{
    const std::string open = std::string("</") + tag;
    for (size_t at = text.find(open, from); at != std::string::npos; at = text.find(open, at + 1)) {
        // Blanks may stand before the closing bracket. A longer name that merely begins with the
        // tag has another character there, and the search goes on one position later.
        size_t after = text.find_first_not_of(" \t\r\n", at + open.size());
        if (after != std::string::npos && text[after] == '>') {
            return at;
        }
    }
    return std::string::npos;
}

}  // namespace

std::string AggAuth::Mask(const std::string& reply)
{
    // Built piece by piece from the reply so that no secret byte is ever
    // copied into the result.
    std::string masked;
    // Each round copies the text up to the next opening bracket and then decides on the tag. A
    // session-token element holding abc comes out with both tags intact and four asterisks in
    // place of abc.
    size_t pos = 0;
    while (pos < reply.size()) {
        size_t lt = reply.find('<', pos);
        if (lt == std::string::npos) {
            masked.append(reply, pos, std::string::npos);
            break;
        }
        masked.append(reply, pos, lt - pos);
        const char* tag = secretTagAt(reply, lt + 1);
        if (tag == nullptr) {
            // Only the bracket is copied, and the scan resumes right behind it. End tags take this
            // path too, because the name test then starts at their slash.
            masked += '<';
            pos = lt + 1;
            continue;
        }
        size_t at = lt + 1 + strlen(tag);
        masked.append(reply, lt, at - lt);
        // The rest of the start tag, every quoted attribute value masked.
        bool tagClosed = false;
        bool selfClosing = false;
        while (at < reply.size()) {
            char c = reply[at];
            // A quoted value is skipped as a whole, so a closing bracket inside it does not end
            // the tag. When the second quote is missing, the rest of the reply is dropped and the
            // result ends after the asterisks.
            if (c == '"' || c == '\'') {
                size_t quoteEnd = reply.find(c, at + 1);
                masked += c;
                masked += "****";
                if (quoteEnd == std::string::npos) {
                    at = reply.size();
                    break;
                }
                masked += c;
                at = quoteEnd + 1;
                continue;
            }
            masked += c;
            ++at;
            if (c == '>') {
                tagClosed = true;
                // The position is already past the bracket, so two back is the character before
                // it. That index is in range because at least the tag's name precedes the bracket.
                selfClosing = reply[at - 2] == '/';
                break;
            }
        }
        // A self-closing tag has no content to hide. An unclosed one has used up the reply, so the
        // outer loop ends.
        if (!tagClosed || selfClosing) {
            pos = at;
            continue;
        }
        // An element left open hides everything after it.
        masked += "****";
        // The scan resumes at the end tag, not behind it, so the outer loop copies that tag as
        // ordinary text. Whatever lies between is skipped, nested elements included.
        size_t end = findEndTag(reply, at, tag);
        pos = end == std::string::npos ? reply.size() : end;
    }
    return masked;
}

// Feeds an element and its descendants to the sink in document order, parents before children, but
// as a flat sequence. The parent is ended before its children are added, so a holding b and c
// gives a, b and c one after another with no nesting. Attributes have to be added while their
// element is still open, and the local copies of their values are reset once handed over, as they
// may be secret.
void ElemToFlatList(const XmlHierarchicalElement& element, XmlMgr& sink)
{
    sink.addElement(element.m_name);
    sink.setElementValue(element.m_value);
    std::list<std::pair<std::string, std::string>> attributes;
    element.getAttributesList(attributes);
    for (auto& attribute : attributes) {
        sink.addAttribute(attribute.first, attribute.second);
        Secret::Reset(attribute.second);
    }
    sink.endElement(element.m_name);
    for (const std::unique_ptr<XmlHierarchicalElement>& child : element.m_children) {
        ElemToFlatList(*child, sink);
    }
}
