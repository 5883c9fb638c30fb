// Client certificates in the gateway dialogue: the candidates of one attempt,
// the first certificate of an attempt (the connect road's steps for
// setConnectionData: the one the preferences name, else the stores' first),
// the choice for an SSL or IKEv2 request, the failure path, the accepted
// certificate's hash and multiple-certificate authentication. Connect thread
// (or the caller's thread without one); no lock, like the rest of the dialogue.

#include <algorithm>
#include <list>
#include <string>

#include "Api/ApiCert.h"
#include "Api/CertObj.h"
#include "Api/CertificateMatch.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrConnectRoad.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/HostInitSettings.h"
#include "Api/HostProfile.h"
#include "Api/PreferenceBase.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/UserPreferences.h"
#include "Api/xml/AggAuth.h"
#include "Api/xml/XmlAggAuthMgr.h"
#include "Common/Logging/AppLog.h"
#include "Common/Utility/InstanceSmartPtr.h"
#include "Common/TLV/CertificateInfoTlv.h"
#include "Common/Utility/ConfigCookie.h"
#include "Common/Utility/safe_string.h"
#include "Common/Xml/XmlHierarchicalMgr.h"
#include "include/ResultCodes.h"

namespace {

// A mask test, not an equality: a store type with several bits set counts as a machine store as
// soon as one of them lies in MachineStores.
bool isMachineStore(unsigned int storeType) { return (storeType & ApiCert::MachineStores) != 0; }

// The client-initialisation settings of a host; null when there are none.
// Valid while the caller holds the manager's lock.
HostInitSettings* hostInitSettings(PreferenceMgr& mgr, const std::string& host) REQUIRES(mgr.memberLock())
{
    // Either step can come back empty, the profile manager or the host's settings, and callers get
    // null for both. They must test the result and finish copying from it before they release the
    // lock.
    ProfileMgr* profiles = ProfileMgr::loadedFrom(mgr);
    return profiles != nullptr ? profiles->getHostInitSettings(host, false) : nullptr;
}

// Store-type bits of the machine stores: for the valid-machine-certificate
// test, and for matching stored preferences.
constexpr unsigned int kMachineStoreMask = 0x2 | 0x80 | 0x800 | 0x2000;
// Without 0x80, unlike the mask above. A valid certificate in 0x80 therefore makes
// storedClientCert insist on a machine store, yet is not itself accepted there as the match for
// the stored thumbprint.
constexpr unsigned int kPreferenceMachineStoreMask = 0x2 | 0x800 | 0x2000;
bool inStores(CertObj* certificate, unsigned int mask) { return (certificate->GetStoreType() & mask) != 0; }
}  // namespace

// Machine-store certificates first, the machine's certificate files (0x2)
// before the other machine stores (the system's own, 0x80, among them);
// stable sorting keeps the rest in their order. One rank per store type, so
// a strict weak order: comparing the two rules apart left three machine
// stores unordered among themselves, which no sort may be given.
bool machineStoreBefore(unsigned int storeA, unsigned int storeB)
{
    // Only the exact value 0x2 ranks 0; other machine stores share rank 1 and everything else gets
    // 2. So 0x80 and 0x800 tie, and neither comes before the other.
    auto rank = [](unsigned int storeType) {
        if (storeType == 0x2) {
            return 0;
        }
        return isMachineStore(storeType) ? 1 : 2;
    };
    // Must stay a strict less-than: with equal ranks the answer is false both ways round, which
    // std::stable_sort requires of its comparison.
    return rank(storeA) < rank(storeB);
}

// Adapts the store-type order to certificate pointers for the sort in setClientCertList. Both
// pointers are dereferenced unchecked, so the list must hold no null entry.
bool sortMachineCerts(CertObj* a, CertObj* b)
{
    return machineStoreBefore(a->GetStoreType(), b->GetStoreType());
}

// Rebuilds the attempt's candidate list for one host: it fills a filter from the host's
// certificate-match settings, or from defaults, lets m_apiCert search with it and hands the result
// to setClientCertList. The protocol type and IKE authentication method are read from
// m_connectIfcData, so they must be set before this call.
void ConnectMgr::resetCertRegistration(std::string host)
{
    // Held for the whole function, because the manager is needed again for the store preference
    // after the locked block has ended.
    CInstanceSmartPtr<PreferenceMgr> hold(PreferenceMgr::acquireInstance());
    PreferenceMgr* manager = hold.get();
    CERT_ENTRY filter;
    bool matched = false;
    if (manager != nullptr) {
        // The filter is copied from the settings under the manager's lock.
        PreferenceMgr::Hold lock(*manager);
        HostInitSettings* settings = hostInitSettings(*manager, host);
        if (settings != nullptr && settings->m_certificateMatch != nullptr) {
            const CertificateMatch& match = *settings->m_certificateMatch;
            APPLOG_DEBUG('I', "ConnectMgr::resetCertRegistration %s", match.dump().c_str());
            // The formatted rules are copied into the filter's own buffers, each bounded by its
            // field size, so the filter no longer depends on the settings once the lock is
            // released.
            safe_strlcpyA(filter.KeyUsage, match.getFormattedMatchKey().c_str(), sizeof(filter.KeyUsage));
            safe_strlcpyA(filter.ExtKeyUsage, match.getFormattedExtendedMatchKey().c_str(),
                          sizeof(filter.ExtKeyUsage));
            safe_strlcpyA(filter.DistNameRule, match.getFormattedDistinguishedName().c_str(),
                          sizeof(filter.DistNameRule));
            filter.MatchOnlyCertsWithEKU = match.isMatchOnlyCertsWithEKU() ? 1 : 0;
            filter.MatchOnlyCertsWithKU = match.isMatchOnlyCertsWithKU() ? 1 : 0;
            matched = true;
        }
    }
    // Reached without a match when there is no manager, no settings for the host, or settings
    // without a certificate match. The search then asks for client-authentication certificates
    // instead of running with no usage rule at all.
    if (!matched) {
        safe_strlcpyA(filter.KeyUsage, "8", sizeof(filter.KeyUsage));
        safe_strlcpyA(filter.ExtKeyUsage, "clientAuth", sizeof(filter.ExtKeyUsage));
    }

    // Without a manager the function stops before the search, so the candidate list keeps its
    // previous contents.
    if (hold.get() == nullptr) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return;
    }
    std::string storeChoice;
    // A failed read is only logged as a warning; the search still runs, with storeChoice as the
    // call left it.
    long rc = hold.get()->getPreferenceValue(CertificateStoreMac, storeChoice);
    if (rc != 0) {
        APPLOG_RETURN_CODE('W', "PreferenceMgr::getPreferenceValue", rc);
    }
    setClientCertList(m_apiCert.getCertList(&filter, storeChoice, m_connectIfcData.m_protocolType,
                                            m_connectIfcData.m_ikeAuthMethod));
}

// Replaces the whole candidate list, also with an empty one, and puts machine-store certificates
// in front. Only pointers are copied; the certificates dropped from the list are not deleted here.
void ConnectMgr::setClientCertList(const std::list<CertObj*>& certs)
{
    m_clientCertList = certs;
    // std::stable_sort needs random-access iterators, which a std::list does not offer, hence the
    // detour through a vector. Store types in the order user, 0x80, 0x2, 0x800 come out as 0x2,
    // 0x80, 0x800, user.
    std::vector<CertObj*> ordered(m_clientCertList.begin(), m_clientCertList.end());
    std::stable_sort(ordered.begin(), ordered.end(), sortMachineCerts);
    m_clientCertList.assign(ordered.begin(), ordered.end());
}

// Looking (remove false) never changes the list: the certificate it returns
// is the one a later taking call gets, so it must still be there.
CertObj* ConnectMgr::nextClientCert(bool remove)
{
    // Given an invalid A followed by valid B and C, a looking call returns B and leaves all three
    // in place. A taking call drops A for good, returns B and leaves only C.
    while (!m_clientCertList.empty()) {
        auto it = m_clientCertList.begin();
        if (!remove) {
            for (; it != m_clientCertList.end(); ++it) {
                APPLOG_DEBUG('I', "%s", (*it)->toString().c_str());
                if ((*it)->isCertificateValid()) {
                    return *it;
                }
                APPLOG_DEBUG('I', "Certificate not valid, getting next.");
            }
            // Looking can yield null although the list is not empty, namely when no entry in it is
            // valid.
            return nullptr;
        }
        CertObj* cert = *it;
        APPLOG_DEBUG('I', "%s", cert->toString().c_str());
        // Erased before the validity test, so invalid certificates leave the list too and each
        // round shortens it, which ends the loop. The pointer was copied out first because erasing
        // invalidates the iterator.
        m_clientCertList.erase(it);
        if (cert->isCertificateValid()) {
            return cert;
        }
        APPLOG_DEBUG('I', "Certificate not valid, getting next.");
    }
    return nullptr;
}

// Settles the attempt's first certificate in order of precedence: one already in the connection
// data, then the one the preferences name, then the first valid candidate. The preferences may be
// null; the stored choices are then skipped and nothing is remembered.
void ConnectMgrConnectRoad::chooseFirstClientCert(UserPreferences* preferences)
{
    CertObj* chosen = nullptr;
    // The stored thumbprint is consulted only while the connection data holds no certificate, so a
    // choice made earlier in the attempt is not overridden by the preferences.
    if (!m_mgr.m_connectIfcData.hasClientAuthCert() && preferences != nullptr) {
        chosen = storedClientCert(*preferences);
    }

    // A second certificate makes sense only beside a first, so this waits until one was found just
    // now or was already set. It runs after storedClientCert has moved its find to the front,
    // which lets the second go in right behind it.
    if (preferences != nullptr && !m_mgr.m_connectIfcData.hasAggAuthClientCert() &&
        (chosen != nullptr || m_mgr.m_connectIfcData.hasClientAuthCert())) {
        chooseStoredSecondCert(*preferences);
    }

    if (chosen != nullptr) {
        APPLOG_DEBUG('I', "Certificate retrieved from preferences:\n%s", chosen->toString().c_str());
    } else {
        chosen = m_mgr.m_connectIfcData.getClientAuthCert();
        if (chosen == nullptr && !m_mgr.m_clientCertList.empty()) {
            // Only looks, so the certificate stays among the candidates while it is in use.
            chosen = m_mgr.nextClientCert(false);
        }
        if (chosen != nullptr) {
            if (preferences != nullptr) {
                // Remembers the thumbprint in the preferences object passed in, so that
                // storedClientCert can find the same certificate another time.
                preferences->setClientCertThumbprint(chosen->getCertThumbprint());
            }
            APPLOG_DEBUG('I', "Certificate retrieved from system store:\n%s", chosen->toString().c_str());
        }
    }
    // For IPsec the choice must head the list. Removing it and then pushing it gives exactly one
    // entry, also when it came from the connection data and was not among the candidates.
    if (chosen != nullptr && m_mgr.m_connectIfcData.m_protocolType == PROTOCOL_TYPE_IPSEC) {
        m_mgr.m_clientCertList.remove(chosen);
        m_mgr.m_clientCertList.push_front(chosen);
    }
    // May pass null, when neither the preferences, the connection data nor the candidates supplied
    // a certificate.
    m_mgr.m_connectIfcData.setClientAuthCert(chosen);
}

// The valid certificate the preferences name (a machine store's one when a
// valid machine certificate exists), moved to the front; null otherwise.
CertObj* ConnectMgrConnectRoad::storedClientCert(UserPreferences& preferences)
{
    CertObj* chosen = nullptr;
    std::string stored = preferences.getClientCertThumbprint();
    // A thumbprint that fails this check is overwritten in the preferences and no candidate is
    // compared with it.
    if (!m_mgr.m_apiCert.isClientThumbprintValid(stored)) {
        preferences.setClientCertThumbprint(ConnectMgr::EmptyString);
    } else {
        bool machineCertAvailable = false;
        // This pass has to finish before the matching starts: whether a user-store match may be
        // used depends on the entire list, not just on the entries ahead of it.
        for (CertObj* candidate : m_mgr.m_clientCertList) {
            if (inStores(candidate, kMachineStoreMask) && candidate->isCertificateValid()) {
                machineCertAvailable = true;
                APPLOG_DEBUG('I', "Valid machine certificate available on the system.");
                break;
            }
        }
        // The same certificate may sit in several stores under one thumbprint, so an ignored match
        // does not end the search. With a valid machine certificate present, a copy in the user
        // store is passed over and a later copy in 0x800 is taken.
        for (CertObj* candidate : m_mgr.m_clientCertList) {
            if (candidate->getCertThumbprint() != stored) {
                continue;
            }
            if (!machineCertAvailable) {
                APPLOG_DEBUG('I', "Using certificate which matched stored preferences");
                chosen = candidate;
                break;
            }
            if (inStores(candidate, kPreferenceMachineStoreMask)) {
                APPLOG_DEBUG('I', "Using machine store certificate which matched stored preferences");
                chosen = candidate;
                break;
            }
            APPLOG_DEBUG('I',
                         "Ignoring certificate which matched stored preferences (not from machine store)");
        }
        // Validity is tested once, on the match the loop settled on. If that one is invalid the
        // result is null, the list stays as it was, and no other copy is tried.
        if (chosen != nullptr && chosen->isCertificateValid()) {
            m_mgr.m_clientCertList.remove(chosen);
            m_mgr.m_clientCertList.push_front(chosen);
        } else {
            chosen = nullptr;
        }
    }
    return chosen;
}

// The second certificate of a multiple-certificate login the preferences
// name, from a user store, placed second in the list.
void ConnectMgrConnectRoad::chooseStoredSecondCert(UserPreferences& preferences)
{
    // Tries the stored thumbprints in order and stops at the first usable one, so at most one
    // second certificate is set.
    for (const std::string& thumbprint : preferences.getMultiClientCertThumbprints()) {
        if (!m_mgr.m_apiCert.isClientThumbprintValid(thumbprint)) {
            continue;
        }
        CertObj* match = nullptr;
        for (CertObj* candidate : m_mgr.m_clientCertList) {
            if (candidate->getCertThumbprint() == thumbprint) {
                match = candidate;
                break;
            }
        }
        if (match == nullptr) {
            continue;
        }
        if (!match->isCertificateValid()) {
            // One match that is no longer valid clears all the stored second thumbprints, not just
            // its own.
            preferences.setMultiClientCertThumbprints(std::list<std::string>());
            continue;
        }
        if (inStores(match, kPreferenceMachineStoreMask)) {
            APPLOG_DEBUG('I', "Ignoring certificate which matched stored preferences (not from user store)");
            continue;
        }
        APPLOG_DEBUG('I', "Using user store certificate which matched stored preferences");
        m_mgr.m_connectIfcData.setAggAuthClientCert(match);
        m_mgr.m_clientCertList.remove(match);
        // The position is worked out after the removal, which could have invalidated it. From A,
        // B, C with C matched, the list becomes A, B and then A, C, B. If nothing else is left,
        // begin equals end and the match simply becomes the only entry.
        auto second = m_mgr.m_clientCertList.begin();
        if (second != m_mgr.m_clientCertList.end()) {
            ++second;
        }
        m_mgr.m_clientCertList.insert(second, match);
        break;
    }
}

// Answers an SSL certificate request by moving on to the next candidate, or by taking the failure
// path when none is left. The reason for the failure is recorded first, since it is read from the
// current certificate, which is about to be replaced.
void ConnectMgr::getCertForSslProtocol(ConnectPromptInfo& screen)
{
    CertObj* current = m_connectIfcData.getClientAuthCert();
    if (current == nullptr) {
        m_clientIfc.setLastVpnError(VPNERROR_NO_CLIENT_CERT);
    } else {
        // The certificate's own error is the more precise reason; the general VPNERROR_CLIENT_CERT
        // is used only when it reports 0.
        const long certError = current->getCertificateError();
        m_clientIfc.setLastVpnError(certError != 0 ? static_cast<VPNError>(certError) : VPNERROR_CLIENT_CERT);
    }
    if (m_clientCertList.empty()) {
        certAuthHasFailed(screen);
        return;
    }
    // Can be null even though the list was not empty. The connection data then receives null and
    // no thumbprint is remembered, but a new connection is still requested.
    CertObj* cert = getNextClientCert();
    m_connectIfcData.setClientAuthCert(cert);
    if (cert != nullptr) {
        rememberClientCertThumbprint(cert->getCertThumbprint());
    }
    // A TLS client certificate is presented during the handshake, so another choice takes effect
    // only on a fresh connection.
    m_connectIfcData.m_newConnectionRequired = true;
    if (m_connectIfcData.hasRVDData()) {
        m_connectIfcData.clearRVDData();
    }
}

// The IKEv2 counterpart of getCertForSslProtocol. An empty list is no failure here: the function
// returns and the connection data keeps the certificate it has.
void ConnectMgr::getCertForIpsecProtocol()
{
    if (m_clientCertList.empty()) {
        return;
    }
    CertObj* cert = getNextClientCert();
    m_connectIfcData.setClientAuthCert(cert);
    if (cert != nullptr) {
        // The agent asks again for the signature: the choice stays first.
        m_clientCertList.push_front(cert);
        rememberClientCertThumbprint(cert->getCertThumbprint());
    }
}

// Common end of a certificate login with no candidate left: it sets the failure marks, forgets the
// stored choices, prepares the screen, warns the user and, for aggregate authentication over SSL,
// queues a failure message to the gateway.
void ConnectMgr::certAuthHasFailed(ConnectPromptInfo& screen)
{
    m_certAuthHasFailed = true;
    m_connectIfcData.m_clientAuthCertFailed = true;

    // Both stored choices are dropped so that the next attempt does not begin with certificates
    // that have just failed. If the user preferences cannot be held, only this step is skipped.
    if (PreferenceFileHold user{PreferenceScope_User}) {
        user->setClientCertThumbprint("");
        user->setMultiClientCertThumbprints(std::list<std::string>());
    }
    m_connectIfcData.clearClientAuthCert();

    updateConnectPromptForManualSCEP(m_clientIfc.getDefaultHostName(), screen);

    APPLOG_DEBUG(
        'E', "Certificate authentication requested from gateway, no valid certs found in users cert store.");
    m_clientIfc.notice("No valid certificates available for authentication.", MsgType_Warn, false, false,
                       false, false);

    // Replaces the pending request with the certificate-failure XML and asks for a new connection
    // to carry it. Other protocols and plain authentication keep their request untouched.
    if (isAggAuthEnabled() && m_connectIfcData.m_protocolType == PROTOCOL_TYPE_SSL) {
        SecureString<std::string>::Reset(m_connectIfcData.m_aggAuthRequest);
        m_connectIfcData.m_aggAuthRequest = m_aggAuth.CreateCertFailXML();
        m_connectIfcData.m_newConnectionRequired = true;
    }
}

// For callers that send a reply themselves: after the common failure steps the failure XML is also
// put into reply, whatever the protocol.
void ConnectMgr::certAuthHasFailed(ConnectPromptInfo& screen, std::string& reply)
{
    certAuthHasFailed(screen);
    reply = m_aggAuth.CreateCertFailXML();
}

// Reads the certificate hash from one of two places: the aggregate-authentication configuration
// when m_aggAuthFlag is set, otherwise the configuration cookie. A missing or unparsable source
// gives an empty string, and a failure in the XML does not fall back to the cookie.
std::string ConnectMgr::getClientAuthCertHash()
{
    if (!m_connectIfcData.m_aggAuthFlag.empty()) {
        long rc = 0;
        XmlHierarchicalMgr config(rc, m_aggAuth.getConfigStr(), false, true);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "XmlHierarchicalMgr::XmlHierarchicalMgr", rc);
            return std::string();
        }
        XmlHierarchicalElement* base = config.getDescendant("vpn-base-config", "", "");
        if (base == nullptr) {
            APPLOG_DEBUG('E', "Profile manifest not present");
            return std::string();
        }
        return base->getDescendantValue("client-cert-hash");
    }
    if (m_connectIfcData.getConfigCookie().empty()) {
        return std::string();
    }
    CConfigCookie cookie;
    long rc = cookie.ParseConfigCookie(m_connectIfcData.getConfigCookie());
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "CConfigCookie::ParseConfigCookie", rc);
        return std::string();
    }
    return cookie.GetCfgCookieValue(ZVC_CFG_COOKIE_CH);
}

bool ConnectMgr::certAgentConnectAllowed() { return m_clientIfc.isOperatingMode(OperatingMode_MGMT_TUNNEL); }

// True only for a machine-store certificate in management-tunnel mode; both conditions must hold.
// A null certificate, or one without an underlying client certificate, gives false.
bool ConnectMgr::certNeedsAgentConnect(CertObj* cert)
{
    if (cert == nullptr || cert->getClientCertificate() == nullptr) {
        return false;
    }
    unsigned int store = static_cast<unsigned int>(cert->getClientCertificate()->GetStoreType());
    // Compares whole values, unlike the mask tests above, so a store type with two of these bits
    // set, such as 0x82, would not count as a machine store.
    bool machine = store == 0x2 || store == 0x80 || store == 0x800 || store == 0x2000;
    return machine && m_clientIfc.isOperatingMode(OperatingMode_MGMT_TUNNEL);
}

// Takes in the gateway's request for a second certificate and picks the digest to sign with. It
// must succeed before createMultiCertAuthReplyXML is given a second certificate, because the
// signing there relies on the digest chosen here.
bool ConnectMgr::setMultiClientCertRequestMessageData(const std::string& request, XmlAggAuthMgr& reader)
{
    // Stored before the algorithms are examined, so the request text is kept even when the
    // function returns false.
    m_connectIfcData.m_multiCertRequestData = request;
    std::list<std::string> names = reader.getMultiCertHashAlgorithm();
    if (names.empty()) {
        APPLOG_DEBUG(
            'E', "[MCA] Received <multiple-client-cert-request> message with no <hash-algorithm> element");
        return false;
    }
    for (const std::string& name : names) {
        eHashAlg algorithm = static_cast<eHashAlg>(0);
        if (getHashAlgorithmType(name, algorithm) != 0) {
            APPLOG_DEBUG('E', "received invalid hash algorithm element %s", name.c_str());
            continue;
        }
        // The strongest offered digest wins.
        if (static_cast<int32_t>(algorithm) > static_cast<int32_t>(m_connectIfcData.m_hashAlgorithm)) {
            // Value and name change together because both are used later: the name goes into the
            // second certificate's information, while getHashAlgorithmString works from the value.
            m_connectIfcData.m_hashAlgorithm = algorithm;
            m_connectIfcData.m_hashAlgorithmName = name;
        }
    }
    // Unknown names are skipped one by one above, so a request fails only if no digest has been
    // chosen at all; 0 stands for none.
    if (m_connectIfcData.m_hashAlgorithm == 0) {
        APPLOG_DEBUG(
            'E',
            "[MCA] Received <multiple-client-cert-request> message with no valid <hash-algorithm> elements");
        return false;
    }
    return true;
}

// Goes through the remaining candidates until one suits as second certificate, and stores it in
// the connection data. Null means that none suited; the second certificate in the connection data
// is then not touched.
CertObj* ConnectMgr::getNextAggAuthClientCert()
{
    m_connectIfcData.clearClientAuthCertAccepted();
    CertObj* first = m_connectIfcData.getClientAuthCert();
    bool startBeforeLogon = m_clientIfc.isOperatingMode(OperatingMode_SECOND_GUI);
    for (CertObj* cert = getNextClientCert(); cert != nullptr; cert = getNextClientCert()) {
        unsigned int store = cert->GetStoreType();
        // In SECOND_GUI mode the second certificate must come from a different store type than the
        // first: with a first from 0x2, another from 0x2 is passed over and one from 0x80 fits. In
        // other modes it must come from a user store.
        bool fits = startBeforeLogon ? (first == nullptr || store != first->GetStoreType())
                                     : (store & ApiCert::UserStores) != 0;
        if (fits) {
            m_connectIfcData.setAggAuthClientCert(cert);
            APPLOG_DEBUG('I', "[MCA] called ConnectIfcData:setAggAuthClientCert(), storeType=0x%lx",
                         static_cast<unsigned long>(store));
            return cert;
        }
    }
    return nullptr;
}

// Builds the reply that describes both certificates to the gateway. Without a second one it lists
// the first alone. On each error return the reply is left unwritten, so callers must check the
// code before sending it.
long ConnectMgr::createMultiCertAuthReplyXML(CertObj* second, std::string& reply, RoadRequest request)
{
    CertObj* first = m_connectIfcData.getClientAuthCert();
    if (first == nullptr) {
        APPLOG_RETURN_CODE_MSG('E', "ConnectMgr::createMultiCertAuthReplyXML",
                               CONNECTMGR_ERROR_NO_CLIENT_AUTH_CERT_AVAILABLE,
                               "[MCA] First certificate for multiple certificate authentication not found.");
        return CONNECTMGR_ERROR_NO_CLIENT_AUTH_CERT_AVAILABLE;
    }
    CCertificateInfoTlv firstInfo;
    // Marks the first certificate as already shown by the connection's own protocol, which is why
    // it needs no signature here, unlike the second.
    firstInfo.SetCertExchangedViaProtocol(true);
    firstInfo.SetCertStoreMultiCertAuth(getMultiClientCertStoreId(first->GetStoreType()));
    std::list<CCertificateInfoTlv*> infos = {&firstInfo};

    // Declared outside the block below because infos keeps a bare pointer to it, which must stay
    // valid until CreateAuthReplyXML has run.
    CCertificateInfoTlv secondInfo;
    if (second != nullptr) {
        std::string signature;
        long rc = m_connectIfcData.HashAndSignMultiCertRequestData(second, signature);
        // Not treated as a plain failure: the user is asked for the certificate's password on
        // behalf of the given request, and the code is returned without an error being logged.
        if (rc == CERTIFICATE_ERROR_BAD_PASSWORD) {
            promptForCertPassword(request);
            return rc;
        }
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "[MCA] CertObj::GetClientCertificateInfo", rc);
            return rc;
        }
        APPLOG_DEBUG(
            'I', "[MCA] Successfully signed Multiple Certificate Authentication data with 2nd certificate");
        rc = second->GetCertificateInfo(secondInfo, getMultiClientCertStoreId(second->GetStoreType()),
                                        m_connectIfcData.m_hashAlgorithmName, signature, true);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "[MCA] CertObj::GetClientCertificateInfo", rc);
            return rc;
        }
        infos.push_back(&secondInfo);
    }
    m_aggAuth.CreateAuthReplyXML(AggAuthAnswers(), reply, &infos);
    return 0;
}

// Translates the chosen digest into its XML element name. With no digest chosen, or one outside
// these three, it returns an error and leaves name unchanged.
long ConnectMgr::getHashAlgorithmString(std::string& name)
{
    switch (static_cast<int32_t>(m_connectIfcData.m_hashAlgorithm)) {
        case HASH_ALG_SHA256:
            name = HashAlgorithmSha256Element;
            return 0;
        case HASH_ALG_SHA384:
            name = HashAlgorithmSha384Element;
            return 0;
        case HASH_ALG_SHA512:
            name = HashAlgorithmSha512Element;
            return 0;
        default:
            APPLOG_RETURN_CODE('E', "ConnectMgr::getHashAlgorithmString", CONNECTMGR_ERROR_UNEXPECTED);
            return CONNECTMGR_ERROR_UNEXPECTED;
    }
}

std::string ConnectMgr::getMultiClientCertStoreId(unsigned int storeType)
{
    return isMachineStore(storeType) ? "1M" : "1U";
}

// Joins the host entry's pins with those of its profile settings and passes them to the connection
// data. The settings act as the switch: without them, or with pinning disabled, even the host's
// own pins are not set.
void ConnectMgr::setConnectionDataCertificatePins(HostProfile& host)
{
    CInstanceSmartPtr<PreferenceMgr> hold(PreferenceMgr::acquireInstance());
    PreferenceMgr* manager = hold.get();
    if (manager == nullptr) {
        return;
    }
    std::list<std::string> pins = host.m_certificatePins;
    {
        // The profile's pins are copied under the manager's lock.
        PreferenceMgr::Hold lock(*manager);
        HostInitSettings* settings = hostInitSettings(*manager, host.getHostName());
        if (settings == nullptr || !settings->isEnabled(CertificatePinning)) {
            return;
        }
        // Appended without removing duplicates: two host pins and three profile pins give five
        // entries, the host's first.
        pins.insert(pins.end(), settings->m_certificatePins.begin(), settings->m_certificatePins.end());
    }
    m_connectIfcData.SetCertificatePins(pins);
}
