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
    // Client thread: the enrollment screen the user submitted.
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

    long readDisplayStatus(SCEPTlv& request);
    long displayStatus(unsigned short notification);
    long handleAgentCertInfoRequest(SCEPTlv& request);
    long handleAgentImportCert(SCEPTlv& request);
    long handleDeleteCertificate(SCEPTlv& request);
    long obtainEnrollmentData(const std::string& host, const std::string& profile);
    long prepareCertRequest();
    long promptUserForInfo();
    long ProcessImportCert(bool accept);
    long importCert(const std::vector<unsigned char>& data, const std::string& pkcs12Password,
                    const std::string& storePassword);
    long sendCertInfoRequestResponseToAgent(long status);
    long sendSCEPResponseToAgent(SCEPTlv& reply);
    long getMachineID();
    // A new reply to request, made the current one. A reply that was still
    // waiting for the user's answer to an earlier request is answered first
    // (with SCEPIFC_ERROR_USER_PROMPT_FAILED), so no request goes unanswered.
    long newReply(SCEPTlv& request, PendingKind kind);
    // The current reply waits for the user's answer.
    void keepForPrompt() { m_replyWaits = true; }
    // Holds the object's lock for one operation; the calls into the client
    // that the operation queued are made after the outermost turn has
    // released the lock, in the order they were queued.
    class Turn;
    // Queues a call into the client for the end of the current turn.
    void toClient(std::function<void()> call) { m_clientCalls.push_back(std::move(call)); }
    void noticeToClient(const char* text, bool error = false);

    CCertSCEPEnroller m_enroller;
    ClientIfcBase& m_client;  // not owned
    AgentIfc& m_agent;  // not owned
    std::unique_ptr<SCEPTlv> m_pReply;  // the reply being prepared [m_lock]
    PendingKind m_replyKind;  // [m_lock]
    bool m_replyWaits;  // the reply waits for the user [m_lock]
    CertificateEnrollment* m_pEnrollment;  // borrowed from the profile manager [m_lock]
    uint16_t m_missingData;  // [m_lock]
    bool m_bPrompted;  // [m_lock]
    std::string m_caPassword;  // secret [m_lock]
    std::string m_userName;  // [m_lock]
    std::string m_machineId;  // [m_lock]
    bool m_bPromptForCAPassword;  // [m_lock]
    std::string m_gatewayHost;  // [m_lock]
    std::string m_storePassword;  // secret [m_lock]
    std::string m_pkcs12Password;  // secret [m_lock]
    std::vector<unsigned char> m_pkcs12Data;  // secret [m_lock]
    std::string m_importStore;  // [m_lock]
    // Calls into the client waiting for the end of the turn. [m_lock]
    std::vector<std::function<void()>> m_clientCalls;
    unsigned int m_turnDepth;  // turns the holding thread has open [m_lock]
    CManualLock m_lock;
};
