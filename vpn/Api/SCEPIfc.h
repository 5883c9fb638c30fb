#pragma once
// The API's enrollment link: the client's side of certificate enrollment.
// The agent runs the SCEP exchange itself and asks the client, by
// enrollment messages, for what only the client has: the days a client
// certificate has left, the subject name and CA password of a new request
// (from the profile's enrollment settings and the user's answers), the
// import of the issued PKCS#12 bundle and the deletion of a certificate.
// Every request is answered with a reply addressed to it.
//
// Threads: agent messages arrive on the IPC thread, the user's prompt
// answers on the client thread. The object's own lock serialises the two.
// It is never held across a call into the client (a notice, a prompt, the
// disconnect): those take the event manager's main lock, which the client
// thread holds while it answers one of our prompts from inside
// ProcessEvents, so holding ours there would be a lock-order deadlock. Such
// calls are queued during an operation and made once the lock is released.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Common/Utility/ManualLock.h"
#include "CommonCrypt/Certificates/CertSCEPEnroll.h"

class AgentIfc;
class CIpcMessage;
class CertificateEnrollment;
class ClientIfcBase;
class ConnectPromptInfo;
class SCEPTlv;

class SCEPIfc {
public:
    // Prompt field names.
    static const std::string ChallengePWTag;
    static const std::string CertStorePWTag;
    // The password of the PKCS#12 bundles the agent hands over unless the
    // owner sets another; the agent must use the same value.
    static const char* const DefaultPKCS12Password;

    // What the user still has to supply.
    enum : uint16_t
    {
        MISSING_USER_NAME = 0x1,
        MISSING_CA_PASSWORD = 0x2,
        MISSING_STORE_PASSWORD = 0x4
    };

    SCEPIfc(ClientIfcBase& client, AgentIfc& agent);
    ~SCEPIfc();
    SCEPIfc(const SCEPIfc&) = delete;
    SCEPIfc& operator=(const SCEPIfc&) = delete;

    // IPC thread; the message stays the caller's.
    long ProcessIpcMessage(CIpcMessage* message);
    // Client thread: the enrollment screen the user submitted. Only the
    // screen shown for the reply waiting now is taken; any other's answers
    // are wiped and dropped.
    long ProcessSCEPInfoFromPrompt(ConnectPromptInfo& screen);
    // Asks the agent to start the enrollment for host.
    long InformAgentLegacyRequest(const std::string& host);

    // The PKCS#12 password shared with the agent (a setting of the owner,
    // DefaultPKCS12Password until set). The old value is wiped.
    void SetPKCS12Password(const std::string& password);

    // Not called inside the system; kept for the enrollment flow's users.
    long handleAgentDisplayStatus(SCEPTlv& request);
    long sendImportCertResponseToAgent(long status);
    long prepareCertImport();
    long validateProfileSCEPData();
    long NotifyEnrollmentResult();
    static unsigned short mapStatusToNotificationID(long status);

private:
    // What the reply waiting for the user's answer answers.
    enum PendingKind
    {
        PENDING_NONE,
        PENDING_ENROLLMENT_DATA,
        PENDING_IMPORT
    };

    long readDisplayStatus(SCEPTlv& request) REQUIRES(m_lock);
    long displayStatus(unsigned short notification) REQUIRES(m_lock);
    long handleAgentCertInfoRequest(SCEPTlv& request) REQUIRES(m_lock);
    long handleAgentImportCert(SCEPTlv& request) REQUIRES(m_lock);
    long handleDeleteCertificate(SCEPTlv& request) REQUIRES(m_lock);
    long obtainEnrollmentData(const std::string& host, const std::string& profile) REQUIRES(m_lock);
    long prepareCertRequest() REQUIRES(m_lock);
    long promptUserForInfo() REQUIRES(m_lock);
    long ProcessImportCert(bool accept) REQUIRES(m_lock);
    long importCert(const std::vector<unsigned char>& data, const std::string& pkcs12Password,
                    const std::string& storePassword) REQUIRES(m_lock);
    long sendCertInfoRequestResponseToAgent(long status) REQUIRES(m_lock);
    long sendSCEPResponseToAgent(SCEPTlv& reply) REQUIRES(m_lock);
    long getMachineID() REQUIRES(m_lock);
    // A new reply to request, made the current one. A reply that was still
    // waiting for the user's answer to an earlier request is answered first
    // (with SCEPIFC_ERROR_USER_PROMPT_FAILED), so no request goes unanswered.
    long newReply(SCEPTlv& request, PendingKind kind) REQUIRES(m_lock);
    // The current reply waits for the user's answer.
    void keepForPrompt() REQUIRES(m_lock) { m_replyWaits = true; }
    // Holds the object's lock for one operation; the calls into the client
    // that the operation queued are made after the outermost turn has
    // released the lock, in the order they were queued.
    class Turn;
    // Queues a call into the client for the end of the current turn.
    void toClient(std::function<void()> call) REQUIRES(m_lock) { m_clientCalls.push_back(std::move(call)); }
    void noticeToClient(const char* text, bool error = false) REQUIRES(m_lock);

    CCertSCEPEnroller m_enroller;
    ClientIfcBase& m_client;  // not owned
    AgentIfc& m_agent;  // not owned
    std::unique_ptr<SCEPTlv> m_pReply GUARDED_BY(m_lock);  // the reply being prepared
    PendingKind m_replyKind GUARDED_BY(m_lock);
    bool m_replyWaits GUARDED_BY(m_lock);  // the reply waits for the user
    // The current reply's number, carried by the screens shown for it: an
    // answer typed for a reply that another request has since replaced is
    // told apart and dropped. Every reply gets the next one; 0 is none.
    uint64_t m_replyNumber GUARDED_BY(m_lock);
    // A copy of the profile's settings, taken under the preference manager's
    // hold: a profile reload between turns frees the original.
    std::unique_ptr<CertificateEnrollment> m_pEnrollment GUARDED_BY(m_lock);
    uint16_t m_missingData GUARDED_BY(m_lock);
    bool m_bPrompted GUARDED_BY(m_lock);
    std::string m_caPassword GUARDED_BY(m_lock);  // secret
    std::string m_userName GUARDED_BY(m_lock);
    std::string m_machineId GUARDED_BY(m_lock);
    bool m_bPromptForCAPassword GUARDED_BY(m_lock);
    std::string m_gatewayHost GUARDED_BY(m_lock);
    std::string m_storePassword GUARDED_BY(m_lock);  // secret
    std::string m_pkcs12Password GUARDED_BY(m_lock);  // secret
    std::vector<unsigned char> m_pkcs12Data GUARDED_BY(m_lock);  // secret
    std::string m_importStore GUARDED_BY(m_lock);
    // Calls into the client waiting for the end of the turn.
    std::vector<std::function<void()>> m_clientCalls GUARDED_BY(m_lock);
    unsigned int m_turnDepth GUARDED_BY(m_lock);  // turns the holding thread has open
    CManualLock m_lock;
};
