/*
 * Serves the agent's certificate enrollment messages: shows status, gathers the data a certificate
 * request needs, imports the issued certificate and deletes certificates. ProcessIpcMessage hands
 * each message to a handler; an information or import request gets a reply stored in m_pReply,
 * which is either sent or kept while the user is asked. ProcessSCEPInfoFromPrompt takes the user's
 * answer and resumes the enrollment or the import from the kept state. Entries that touch this
 * state hold a Turn, which takes m_lock; notices, screens and disconnects for the client are
 * queued meanwhile and run once the lock is released.
 */
#include "Api/SCEPIfc.h"

#include "Api/AgentIfc.h"
#include "Api/ApiCert.h"
#include "Api/CertObj.h"
#include "Api/CertificateEnrollment.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/HostInitSettings.h"
#include "Api/HostProfile.h"
#include "Api/PreferenceBase.h"
#include "Api/PreferenceMgr.h"
#include "Api/ProfileMgr.h"
#include "Api/PromptEntry.h"
#include "Api/UserPreferences.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/Logging/AppLog.h"
#include "Common/TLV/NotifyAgentTlv.h"
#include "Common/TLV/SCEPTlv.h"
#include "Common/Utility/MachineIDInfo.h"
#include "Common/Utility/SecureString.h"
#include "Common/Utility/SecureWipe.h"
#include "Common/i18n/MsgCatalog.h"
#include "include/ResultCodes.h"

// These two names tie a field on the screen to its answer: promptUserForInfo puts them on the
// password fields and ProcessSCEPInfoFromPrompt finds the typed text by them.
const std::string SCEPIfc::ChallengePWTag = "challengepw";
const std::string SCEPIfc::CertStorePWTag = "certstorepw";
// In force from construction until SetPKCS12Password replaces it.
const char* const SCEPIfc::DefaultPKCS12Password = "kq7tW";

namespace {

// The user-side stores an enrolled certificate goes into.
constexpr unsigned int kEnrollmentStores = 0x540D;

// Replaces the first placeholder only.
void ReplaceFirst(std::string& text, const std::string& placeholder, const std::string& value)
{
    // With the placeholder "%USER%" and the value "ann", "CN=%USER%" becomes "CN=ann"; a text
    // without the placeholder stays as it is.
    size_t at = text.find(placeholder);
    if (at != std::string::npos) {
        text.replace(at, placeholder.size(), value);
    }
}

}  // namespace

// Starts with no reply stored and none waiting. The client and the agent are kept by reference, so
// both must outlive this object.
SCEPIfc::SCEPIfc(ClientIfcBase& client, AgentIfc& agent)
    : m_client(client),
      m_agent(agent),
      m_replyKind(PENDING_NONE),
      m_replyWaits(false),
      m_replyNumber(0),
      m_missingData(0),
      m_bPrompted(false),
      m_bPromptForCAPassword(false),
      m_pkcs12Password(DefaultPKCS12Password),
      m_turnDepth(0)
{}

// The scope in which the pending reply, the passwords and the enrollment data may be touched.
// m_turnDepth counts turns opened inside one another, so that only the outermost one hands the
// queued calls to the client.
class SCOPED_CAPABILITY SCEPIfc::Turn {
public:
    explicit Turn(SCEPIfc& link) ACQUIRE(link.m_lock) : m_link(link)
    {
        m_link.m_lock.Lock();
        // Changed only after the lock is taken, as the count is shared by every thread that
        // enters.
        ++m_link.m_turnDepth;
    }
    // Not analysed: the lock is given back before the queued calls run.
    ~Turn() RELEASE() NO_THREAD_SAFETY_ANALYSIS
    {
        std::vector<std::function<void()>> calls;
        if (--m_link.m_turnDepth == 0) {
            // The swap leaves the member empty, so each call runs once, and a call that opens a
            // new turn starts with a fresh queue.
            calls.swap(m_link.m_clientCalls);
        }
        // A queued call may take long or come back into this object, so it must not run under this
        // turn's lock. In an inner turn the local list is empty and the loop does nothing.
        m_link.m_lock.Unlock();
        for (const std::function<void()>& call : calls) {
            call();
        }
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    SCEPIfc& m_link;
};

void SCEPIfc::noticeToClient(const char* text, bool error)
{
    // The lambda keeps the pointer, not the characters, and runs after the caller has returned.
    // The text must therefore live that long; the callers here pass string literals.
    toClient([this, text, error] {
        m_client.notice(text, error ? MsgType_Error : MsgType_Info, false, false, false, false);
    });
}

// Clears the three passwords and overwrites the certificate bundle in place, because freeing the
// memory alone would leave the bytes readable in the heap. The empty check avoids handing over a
// null data pointer.
SCEPIfc::~SCEPIfc()
{
    SecureText::Reset(m_caPassword);
    SecureText::Reset(m_storePassword);
    SecureText::Reset(m_pkcs12Password);
    if (!m_pkcs12Data.empty()) {
        SecureWipe(m_pkcs12Data.data(), m_pkcs12Data.size());
    }
}

void SCEPIfc::SetPKCS12Password(const std::string& password)
{
    Turn turn(*this);
    // The old password is cleared before the assignment, which could otherwise move to a new
    // buffer and free the old characters unwiped. The new one counts from the next importCert on.
    SecureText::Reset(m_pkcs12Password);
    m_pkcs12Password = password;
}

// ---------------------------------------------------------------------------
// Agent messages

long SCEPIfc::ProcessIpcMessage(CIpcMessage* message)
{
    // Refused before the turn is taken: a null message or one of another kind changes nothing
    // here.
    if (message == nullptr || message->getMessageId() != MESSAGE_ID_SCEP) {
        return SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    }
    Turn turn(*this);
    long rc = 0;
    // The constructor reports through rc, so the object is used only after the check below.
    SCEPTlv request(rc, *message, MESSAGE_ID_SCEP);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SCEPTlv", rc);
        return rc;
    }
    // An absent attribute reads as 0, as the agent leaves out what it has
    // not set.
    SCEP_TLV_TYPE type = static_cast<SCEP_TLV_TYPE>(0);
    rc = request.GetMessageType(type);
    if (rc == TLV_ERROR_NO_ATTRIBUTE) {
        type = static_cast<SCEP_TLV_TYPE>(0);
    } else if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SCEPTlv::GetMessageType", rc);
        return rc;
    }
    // The handlers below take no turn of their own; they rely on the one opened above.
    switch (type) {
        case SCEP_TLV_TYPE_DISPLAY_STATUS:
            rc = readDisplayStatus(request);
            break;
        case SCEP_TLV_TYPE_INFO_REQUEST:
            rc = handleAgentCertInfoRequest(request);
            break;
        case SCEP_TLV_TYPE_IMPORT_CERT:
            rc = handleAgentImportCert(request);
            break;
        case SCEP_TLV_TYPE_DELETE_CERT:
            rc = handleDeleteCertificate(request);
            break;
        default:
            APPLOG_DEBUG('E', "Unknown SCEPTlv message type: %d", static_cast<int>(type));
            return SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SCEPIfc::ProcessIpcMessage", rc);
    }
    return rc;
}

// Does the same as the status branch of ProcessIpcMessage for a caller that already has the parsed
// message, and so opens the turn itself.
long SCEPIfc::handleAgentDisplayStatus(SCEPTlv& request)
{
    Turn turn(*this);
    return readDisplayStatus(request);
}

long SCEPIfc::readDisplayStatus(SCEPTlv& request)
{
    SCEP_NOTIFICATION_TYPE notification = static_cast<SCEP_NOTIFICATION_TYPE>(0);
    long rc = request.GetNotificationID(notification);
    // As with the message type, an absent value is read as 0 and judged by displayStatus; any
    // other read error ends here.
    if (rc == TLV_ERROR_NO_ATTRIBUTE) {
        notification = static_cast<SCEP_NOTIFICATION_TYPE>(0);
    } else if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SCEPTlv::GetNotificationID", rc);
        return rc;
    }
    return displayStatus(notification);
}

// Turns a notification into a notice for the user. Those that end the enrollment, and unknown
// ones, also clear the pending prompt mode that promptUserForInfo sets; the two progress notices
// leave it alone, since a screen may still be open. Needs an open turn, as it queues client calls.
long SCEPIfc::displayStatus(unsigned short notification)
{
    const char* text = nullptr;
    switch (notification) {
        case SCEP_NOTIFICATION_ENROLLMENT_STARTING:
            text = "Certificate Enrollment - Initiating, Please Wait.";
            break;
        case SCEP_NOTIFICATION_REQUEST_FORWARDED:
            text = "Certificate Enrollment - Request forwarded.";
            break;
        case SCEP_NOTIFICATION_APPROVAL_REQUIRED:
            m_client.unsetOperatingMode(OperatingMode_ENROLLMENT_PROMPT_PENDING);
            text =
                "Certificate Enrollment - Certificate Authority auto-approval required. Request failed, "
                "contact administrator.";
            break;
        case SCEP_NOTIFICATION_ENROLLMENT_SUCCEEDED:
            m_client.unsetOperatingMode(OperatingMode_ENROLLMENT_PROMPT_PENDING);
            // Success shows no text here; ProcessImportCert gives its own notice once the
            // certificate is stored.
            return 0;
        case SCEP_NOTIFICATION_ENROLLMENT_FAILED:
            m_client.unsetOperatingMode(OperatingMode_ENROLLMENT_PROMPT_PENDING);
            text = "Certificate Enrollment failed.";
            break;
        case SCEP_NOTIFICATION_DISCONNECT:
            // The client's own disconnect: the most derived override runs.
            toClient([this] { m_client.disconnect(); });
            return 0;
        default:
            m_client.unsetOperatingMode(OperatingMode_ENROLLMENT_PROMPT_PENDING);
            APPLOG_DEBUG('E', "Unknown SCEPTlv notification type: %d", static_cast<int>(notification));
            return SCEPIFC_ERROR_UNKNOWN_DISPLAY_STATUS;
    }
    noticeToClient(text);
    return 0;
}

// Makes the one stored reply for a new agent request. A reply that still waits for the user is
// answered with an error first, while it still exists. If building the new one fails, no reply is
// left and the kind is PENDING_NONE, so callers must return before using m_pReply.
long SCEPIfc::newReply(SCEPTlv& request, PendingKind kind)
{
    if (m_pReply && m_replyWaits) {
        // An earlier request still waits for the user: it gets its answer
        // now instead of being dropped with its reply.
        APPLOG_DEBUG('W', "An enrollment request was superseded before the user answered.");
        m_pReply->SetMessageStatus(SCEPIFC_ERROR_USER_PROMPT_FAILED);
        sendSCEPResponseToAgent(*m_pReply);
    }
    m_pReply.reset();
    m_replyWaits = false;
    m_replyKind = PENDING_NONE;
    long rc = 0;
    std::unique_ptr<SCEPTlv> reply(new SCEPTlv(rc, MESSAGE_ID_SCEP, request));
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SCEPTlv", rc);
        return rc;
    }
    m_pReply = std::move(reply);
    m_replyKind = kind;
    // Screens carry this number. If a screen was shown for reply 4 and a new request makes it 5,
    // an answer carrying 4 is recognised as stale and dropped.
    ++m_replyNumber;
    return 0;
}

// Answers a question about a certificate's expiry at once, or starts gathering enrollment data.
// Failures after the reply is made are put into its status, so the return value tells whether the
// agent could be answered, not whether the request succeeded: an unknown information type still
// returns 0 when its error reply is sent.
long SCEPIfc::handleAgentCertInfoRequest(SCEPTlv& request)
{
    long rc = newReply(request, PENDING_ENROLLMENT_DATA);
    if (rc != 0) {
        return rc;
    }
    long status = 0;
    SCEP_INFO_REQUEST_TYPE infoType = static_cast<SCEP_INFO_REQUEST_TYPE>(0);
    // The type is read only if the reply could be marked; either failure gives the same status.
    if (m_pReply->SetMessageType(SCEP_TLV_TYPE_INFO_REQUEST) != 0 ||
        request.GetInfoRequestType(infoType) != 0) {
        APPLOG_RETURN_CODE('E', "SCEPTlv::GetInfoRequestType", SCEPIFC_ERROR_BAD_IPC_MESSAGE);
        status = SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    } else if (infoType == SCEP_INFO_REQUEST_CERT_EXPIRY) {
        std::string thumbprint;
        rc = request.GetCertThumbprint(thumbprint);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "SCEPTlv::GetCertThumbprint", rc);
            status = SCEPIFC_ERROR_BAD_IPC_MESSAGE;
        } else {
            // The lookup by thumbprint happens in the constructor, so m_lastResult must be checked
            // before the expiry is read.
            CertObj certificate(thumbprint, CertType_Client, false);
            if (certificate.m_lastResult != 0) {
                APPLOG_RETURN_CODE('E', "CertObj::CertObj", certificate.m_lastResult);
                status = SCEPIFC_ERROR_BAD_IPC_MESSAGE;
            } else if (m_pReply->SetCertExpiry(certificate.getDaysUntilExpired()) != 0) {
                APPLOG_RETURN_CODE('E', "SCEPTlv::SetCertExpiry", SCEPIFC_ERROR_BAD_IPC_MESSAGE);
                status = SCEPIFC_ERROR_BAD_IPC_MESSAGE;
            }
        }
    } else if (infoType == SCEP_INFO_REQUEST_ENROLLMENT_DATA) {
        std::string host;
        std::string profile;
        rc = request.GetSGHost(host);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "SCEPTlv::GetSGHost", rc);
            status = SCEPIFC_ERROR_BAD_IPC_MESSAGE;
        } else {
            rc = request.GetProfileName(profile);
            // A missing profile name is no failure: the empty name makes obtainEnrollmentData look
            // the settings up by host.
            if (rc != 0) {
                APPLOG_RETURN_CODE('W', "SCEPTlv::GetProfileName", rc);
                profile.clear();
            }
            rc = obtainEnrollmentData(host, profile);
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "SCEPIfc::obtainEnrollmentData", rc);
                status = SCEPIFC_ERROR_BAD_IPC_MESSAGE;
            } else {
                rc = prepareCertRequest();
                // Here the reply has already been sent or waits for the user, so falling through
                // would answer the agent twice or too early. On an error the reply goes out below
                // with a failure status.
                if (rc == 0) {
                    return 0;
                }
                APPLOG_RETURN_CODE('E', "SCEPIfc::prepareCertRequest", rc);
                status = SCEPIFC_ERROR_BAD_IPC_MESSAGE;
            }
        }
    } else {
        status = SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    }
    m_pReply->SetMessageStatus(status);
    rc = sendSCEPResponseToAgent(*m_pReply);
    return rc != 0 ? rc : 0;
}

// Loads what one enrollment needs from the profiles and the user's preferences and replaces the
// data of the previous enrollment. If the preferences cannot be read, the earlier data stays
// untouched. If they can but hold no enrollment section, the earlier data is still replaced, and
// the result is SCEPIFC_ERROR_PROFILE_NOT_CONFIGURED.
long SCEPIfc::obtainEnrollmentData(const std::string& host, const std::string& profile)
{
    PreferenceMgr* manager = PreferenceMgr::acquireInstance();
    if (manager == nullptr) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    // With host "gw1" and profile "corp" the settings are looked up as the profile "corp"; with an
    // empty profile, as the host "gw1". The host entry further down is found by host in both
    // cases.
    const bool byProfile = !profile.empty();
    const std::string name = byProfile ? profile : host;
    APPLOG_DEBUG('I', "Loading HostInitSettings for: %s", name.c_str());
    std::string defaultUser;
    std::unique_ptr<CertificateEnrollment> enrollment;
    bool promptForCAPassword = false;
    long rc = 0;
    {
        // The profiles and the user's file are read only under the hold,
        // which a load waits for; what later turns need is copied out.
        PreferenceMgr::Hold hold(*manager);
        ProfileMgr* profiles = nullptr;
        rc = manager->getProfileMgr(profiles);
        UserPreferences* user = nullptr;
        if (rc == 0) {
            rc = manager->getParsedPreferenceFile(PreferenceScope_User, user);
        }
        // A call may succeed and still leave its pointer null, so both are checked before use.
        if (rc == 0 && (profiles == nullptr || user == nullptr)) {
            rc = PREFERENCEMGR_ERROR_NULL_POINTER;
        }
        if (rc == 0) {
            defaultUser = user->getDefaultUser();
            HostInitSettings* settings = profiles->getHostInitSettings(name, byProfile);
            if (settings != nullptr && settings->m_certificateEnrollment != nullptr) {
                enrollment = std::make_unique<CertificateEnrollment>(*settings->m_certificateEnrollment);
                HostProfile entry = profiles->getHostProfile(host);
                // A host entry that names its own CA URL also decides whether to ask for the
                // challenge password; otherwise the enrollment section decides.
                promptForCAPassword = entry.getCAURL().empty() ? enrollment->GetPromptForChallengePW()
                                                               : entry.getPromptForChallengePW();
            }
        }
    }
    // Reached on success and failure alike, to match the acquire above, and only after the block
    // has ended the hold, which refers to the manager.
    manager->releaseInstance();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "PreferenceMgr::getProfileMgr", rc);
        return rc;
    }
    // A new request may show its own screen and must not send a CA password typed for an earlier
    // one.
    m_bPrompted = false;
    SecureText::Reset(m_caPassword);
    m_userName = defaultUser;
    m_gatewayHost = host;
    m_pEnrollment = std::move(enrollment);
    if (m_pEnrollment == nullptr) {
        APPLOG_DEBUG('E', "HostInitSettings::getCertificateEnrollment was NULL");
        return SCEPIFC_ERROR_PROFILE_NOT_CONFIGURED;
    }
    m_importStore = m_pEnrollment->GetCertImportStore();
    m_bPromptForCAPassword = promptForCAPassword;
    return 0;
}

// Builds the distinguished name and then sends it, asks the user, or gives up. It can run twice
// for a request: first on the agent's message, then on the user's answer. m_bPrompted allows one
// screen only, so data still missing on the second run ends in
// SCEPIFC_ERROR_INSUFFICIENT_ENROLLMENT_DATA.
long SCEPIfc::prepareCertRequest()
{
    // The second run adds all attributes again, so those of the first must go.
    m_enroller.ClearDistName();
    if (m_pEnrollment == nullptr) {
        APPLOG_DEBUG('E', "NULL SCEP enrollment pointers");
    } else {
        m_missingData = 0;
        for (const std::string& attribute : m_pEnrollment->GetDNAttrList()) {
            // Works on a copy: the configured attribute keeps its placeholders for the run after
            // the prompt.
            std::string text = attribute;
            bool leaveOut = false;
            if (text.find("%USER%") != std::string::npos) {
                // Without a user name the attribute is left out of this run and the name is noted
                // as missing, so nothing is sent before the user has been asked.
                if (m_userName.empty()) {
                    m_missingData |= MISSING_USER_NAME;
                    leaveOut = true;
                } else {
                    ReplaceFirst(text, "%USER%", m_userName);
                }
            }
            if (text.find("%MACHINEID%") != std::string::npos) {
                // Read once and kept, so later attributes and later requests reuse it.
                if (m_machineId.empty()) {
                    long rc = getMachineID();
                    if (rc != 0) {
                        APPLOG_RETURN_CODE('E', "SCEPIfc::getMachineID", rc);
                        // The agent gets the error as the reply's status. If that is sent, 0 goes
                        // back and the caller does not answer again.
                        return sendCertInfoRequestResponseToAgent(rc);
                    }
                }
                ReplaceFirst(text, "%MACHINEID%", m_machineId);
            }
            if (!leaveOut) {
                long rc = m_enroller.AddDistNameAttribute(text);
                // An attribute that is refused is logged and the loop goes on with the next.
                if (rc != 0) {
                    APPLOG_RETURN_CODE('E', "CCertSCEPEnroller::AddDistNameAttribute", rc);
                }
            }
        }
    }
    // An empty answer on the screen counts as missing too, so on the second run it ends the
    // request.
    if (m_bPromptForCAPassword && m_caPassword.empty()) {
        m_missingData |= MISSING_CA_PASSWORD;
    }
    if (m_missingData == 0) {
        long rc = sendCertInfoRequestResponseToAgent(0);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "SCEPIfc::sendCertInfoRequestResponseToAgent", rc);
        }
        return rc;
    }
    if (!m_bPrompted) {
        m_bPrompted = true;
        // From here the reply stays unsent until ProcessSCEPInfoFromPrompt gets the answer or
        // newReply supersedes it.
        keepForPrompt();
        return promptUserForInfo();
    }
    APPLOG_DEBUG('E', "Failed to obtain required SCEP enrollment data.");
    // Without a stored reply there is nothing to send, and the error is passed on through the
    // branch below.
    long rc = m_pReply ? m_pReply->SetMessageStatus(SCEPIFC_ERROR_INSUFFICIENT_ENROLLMENT_DATA)
                       : SCEPIFC_ERROR_NULL_POINTER;
    if (rc == 0) {
        rc = sendSCEPResponseToAgent(*m_pReply);
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SCEPIfc::sendSCEPResponseToAgent", rc);
        return sendCertInfoRequestResponseToAgent(rc);
    }
    return 0;
}

// Completes the stored reply and sends it. The name and the CA password are added only for status
// 0; with another status just that status is set. If a value cannot be set, nothing is sent and
// the caller gets the error.
long SCEPIfc::sendCertInfoRequestResponseToAgent(long status)
{
    if (!m_pReply) {
        APPLOG_RETURN_CODE('E', "SCEPIfc::sendCertInfoRequestResponseToAgent", SCEPIFC_ERROR_NULL_POINTER);
        return SCEPIFC_ERROR_NULL_POINTER;
    }
    long rc = m_pReply->SetMessageStatus(status);
    if (rc == 0 && status == 0) {
        std::vector<unsigned char> der;
        rc = m_enroller.GetDistNameDER(der);
        if (rc == 0) {
            rc = m_pReply->SetDistName(der);
        }
        // An empty password is not set, so the attribute is added here only when there is
        // something to carry.
        if (rc == 0 && !m_caPassword.empty()) {
            rc = m_pReply->SetCAPass(m_caPassword);
        }
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SCEPTlv", rc);
        return rc;
    }
    return sendSCEPResponseToAgent(*m_pReply);
}

// Builds the screen for what m_missingData names and queues it for the client. Returning 0 means
// only that the question was queued; the answer comes later through ProcessSCEPInfoFromPrompt.
long SCEPIfc::promptUserForInfo()
{
    ConnectPromptInfo screen("");
    m_client.setOperatingMode(OperatingMode_ENROLLMENT_PROMPT_PENDING);
    // Compared as a whole, since ProcessImportCert sets this flag alone. The enrollment flags are
    // tested one by one below, so a missing user name and CA password give one screen with two
    // fields.
    if (m_missingData == MISSING_STORE_PASSWORD) {
        screen.addPromptEntry(new PromptEntry(CertStorePWTag, Translated("Store Password:"), Prompt_Password,
                                              "", PromptEntryBase::EmptyLabelValues));
        screen.setMessage(Translated("Please enter your Certificate store password."));
    } else {
        if (m_missingData & MISSING_USER_NAME) {
            screen.addPromptEntry(new PromptEntry(PromptEntry::Username, Translated("Username:"),
                                                  Prompt_Input, "", PromptEntryBase::EmptyLabelValues));
        }
        if (m_missingData & MISSING_CA_PASSWORD) {
            screen.addPromptEntry(new PromptEntry(ChallengePWTag, Translated("CA Password:"), Prompt_Password,
                                                  "", PromptEntryBase::EmptyLabelValues));
        }
        screen.setMessage(Translated(
            "Please enter the required data for enrollment.  If CA Password prompt is present enter "
            "the Challenge Password required by the CA."));
    }
    screen.setConnectPromptType(static_cast<ConnectPromptType>(1));
    // Comes back with the answer and is compared there with the number of the reply then stored.
    screen.setEnrollmentRequestId(m_replyNumber);
    screen.setSubmitButtonName(Translated("Enroll"));
    // The screen is captured by value because this function has returned by the time the call
    // runs; mutable lets the captured copy be passed on as non-const.
    toClient([this, screen]() mutable { m_client.setUserPrompt(screen); });
    return 0;
}

// Takes the user's answer to an enrollment screen and resumes the request that asked. It needs a
// reply that waits, the right screen type and the matching request number. A refused answer leaves
// the waiting reply as it was, so the right screen can still be answered.
long SCEPIfc::ProcessSCEPInfoFromPrompt(ConnectPromptInfo& screen)
{
    Turn turn(*this);
    if (!m_pReply || !m_replyWaits) {
        return SCEPIFC_ERROR_NULL_POINTER;
    }
    if (screen.getConnectPromptType() != static_cast<ConnectPromptType>(1)) {
        APPLOG_DEBUG('E', "Unexpected prompt type");
        return SCEPIFC_ERROR_USER_PROMPT_FAILED;
    }
    if (screen.getEnrollmentRequestId() != m_replyNumber) {
        // Typed for a request that has been answered or replaced since.
        APPLOG_DEBUG('W', "An enrollment answer for a replaced request was dropped.");
        // The passwords typed into the stale screen are of no use any more and are cleared at
        // once.
        screen.clearPasswordData();
        return SCEPIFC_ERROR_USER_PROMPT_FAILED;
    }
    bool importAnswer = false;
    for (PromptEntry* field : screen.getListPromptEntry()) {
        if (field == nullptr) {
            continue;
        }
        const std::string& name = field->getPromptName();
        if (name == ChallengePWTag) {
            // Cleared first for the same reason as in SetPKCS12Password: the assignment may free
            // the old buffer.
            SecureText::Reset(m_caPassword);
            m_caPassword = field->getTrueValue();
            long rc = m_pReply->SetCAPass(m_caPassword);
            if (rc != 0) {
                APPLOG_RETURN_CODE('E', "SCEPTlv::SetCAPass", rc);
                return rc;
            }
        } else if (name == PromptEntry::Username) {
            m_userName = field->getTrueValue();
        } else if (name == CertStorePWTag) {
            SecureText::Reset(m_storePassword);
            m_storePassword = field->getTrueValue();
            // Marks that the store password was asked for, which only the import does.
            importAnswer = true;
        }
    }
    // The answer is taken: the reply is sent below or waits for a new prompt.
    m_replyWaits = false;
    // Both conditions must hold for a new import try: a store password alone does not start one
    // while the stored reply belongs to an enrollment. Either path may ask the user again and make
    // the reply wait once more.
    long rc = importAnswer && m_replyKind == PENDING_IMPORT ? ProcessImportCert(true) : prepareCertRequest();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', importAnswer ? "SCEPIfc::ProcessImportCert" : "SCEPIfc::prepareCertRequest",
                           rc);
    }
    return rc;
}

// Takes over the certificate bundle from the agent and tries to import it. The bundle is read
// before anything is changed, so a message without one leaves the earlier bundle and reply alone.
// It stays in m_pkcs12Data afterwards, because a retry with another store password needs it again.
long SCEPIfc::handleAgentImportCert(SCEPTlv& request)
{
    std::vector<unsigned char> data;
    long rc = request.GetP12Data(data);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SCEPTlv::GetP12Data", rc);
        return rc;
    }
    // A PKCS#12 bundle can hold a private key, so the previous one is overwritten before its
    // buffer is given up.
    if (!m_pkcs12Data.empty()) {
        SecureWipe(m_pkcs12Data.data(), m_pkcs12Data.size());
    }
    m_pkcs12Data.swap(data);
    if (!data.empty()) {
        SecureWipe(data.data(), data.size());
    }
    rc = newReply(request, PENDING_IMPORT);
    if (rc != 0) {
        return rc;
    }
    int accessControl = 0;
    rc = request.GetCertAccessControl(accessControl);
    // The attribute is optional, so its absence does not stop the import.
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        APPLOG_RETURN_CODE('E', "SCEPTlv::GetCertAccessControl", rc);
        return rc;
    }
    rc = m_pReply->SetMessageType(SCEP_TLV_TYPE_IMPORT_CERT);
    if (rc == 0) {
        rc = ProcessImportCert(true);
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SCEPIfc::ProcessImportCert", rc);
        // The request ends with the error reply below. Were it still marked as waiting, a late
        // answer would be accepted, or newReply would answer it a second time.
        m_replyWaits = false;
        m_pReply->SetMessageStatus(SCEPIFC_ERROR_BAD_IPC_MESSAGE);
        sendSCEPResponseToAgent(*m_pReply);
    }
    return rc;
}

// Tries the import and puts its outcome into the stored reply. A failed import is reported to the
// agent as the status, so 0 is returned when that reply is sent. A wrong store password is the
// exception: no reply goes out and the user is asked.
long SCEPIfc::ProcessImportCert(bool accept)
{
    long status = 0;
    if (!accept) {
        APPLOG_DEBUG('W', "Certificate import was declined");
        status = SCEPIFC_ERROR_IMPORT_DECLINED;
    } else {
        noticeToClient("Certificate Enrollment - Storing Certificate.");
        // The first try uses the store password kept from an earlier answer, empty if there was
        // none.
        long rc = importCert(m_pkcs12Data, m_pkcs12Password, m_storePassword);
        if (rc == 0) {
            noticeToClient("Certificate Enrollment - Certificate successfully imported.");
            APPLOG_DEBUG('I', "Certificate import succeeded");
        } else if (rc == CERTSTORE_ERROR_VERIFY_TOUCHID_NO_PIN_SET) {
            APPLOG_RETURN_CODE('E', "SCEPIfc::importCert", rc);
            noticeToClient(
                "Certificate Enrollment - Certificate import has failed to add biometric or device "
                "passcode protection. Please turn on device passcode and try again.",
                true);
            // Queued, so it runs only when the turn has ended, after the reply below has been sent
            // to the agent.
            toClient([this] { m_client.disconnect(); });
            status = rc;
        } else if (rc == CERTSTORE_ERROR_BAD_PASSWORD) {
            // Asked again after every wrong password; the reply waits.
            m_missingData = MISSING_STORE_PASSWORD;
            // m_bPrompted plays no part here, so the one-screen limit of the enrollment does not
            // apply to the store password.
            keepForPrompt();
            return promptUserForInfo();
        } else {
            noticeToClient("Certificate Enrollment - Certificate import has failed.");
            APPLOG_RETURN_CODE('E', "SCEPIfc::importCert", rc);
            status = rc;
        }
    }
    if (!m_pReply) {
        return SCEPIFC_ERROR_NULL_POINTER;
    }
    long rc = m_pReply->SetMessageStatus(status);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SCEPTlv::SetMessageStatus", rc);
        return rc;
    }
    return sendSCEPResponseToAgent(*m_pReply);
}

// Imports the bundle into the stores chosen by m_importStore, which comes from the enrollment data
// loaded last. An unknown store name fails before anything is imported.
long SCEPIfc::importCert(const std::vector<unsigned char>& data, const std::string& pkcs12Password,
                         const std::string& storePassword)
{
    unsigned int mask = 0;
    if (m_importStore == PreferenceBase::AllStores || m_importStore == PreferenceBase::UserStore) {
        // The combined mask already contains both single ones used below: 0x540D is 0x4000 +
        // 0x1000 + 0x400 + 0x8 + 0x4 + 0x1.
        mask = kEnrollmentStores;
    } else if (m_importStore == PreferenceBase::UserFirefoxNSS) {
        mask = 0x8;
    } else if (m_importStore == PreferenceBase::UserPEMFile) {
        mask = 0x400;
    } else {
        return SCEPIFC_ERROR_IMPORT_FAILED;
    }
    CertObj* certificate =
        new CertObj(data.data(), static_cast<unsigned int>(data.size()), pkcs12Password, storePassword, mask);
    long rc = certificate->m_lastResult;
    if (rc == 0) {
        // On success the pointer is handed to the connect manager and must not be deleted here; on
        // failure it is still owned here and is deleted below, after its result has been read.
        m_client.connectMgrChecked()->setEnrollClientCert(certificate);
        return 0;
    }
    delete certificate;
    // A wrong password is an expected outcome that leads to a prompt, so it is not logged as an
    // error.
    if (rc != CERTSTORE_ERROR_BAD_PASSWORD) {
        APPLOG_RETURN_CODE('E', "CertObj::CertObj", rc);
    }
    return rc;
}

// Deletes the certificate with the given thumbprint and reports the result in a reply built
// locally.
long SCEPIfc::handleDeleteCertificate(SCEPTlv& request)
{
    // Its own reply: a reply waiting for the user's answer stays as it is.
    long rc = 0;
    SCEPTlv reply(rc, MESSAGE_ID_SCEP, request);
    if (rc == 0) {
        rc = reply.SetMessageType(SCEP_TLV_TYPE_INFO_REQUEST);
    }
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SCEPTlv", rc);
        return rc;
    }
    std::string thumbprint;
    // If the thumbprint cannot be read, nothing is deleted and the read error becomes the reply's
    // status.
    rc = request.GetCertThumbprint(thumbprint);
    if (rc == 0) {
        ApiCert certificates;
        rc = certificates.DeleteCertificate(thumbprint);
        if (rc != 0) {
            APPLOG_RETURN_CODE('E', "Apicert::DeleteCertificate", rc);
        }
    } else {
        APPLOG_RETURN_CODE('E', "SCEPTlv::GetCertThumbprint", rc);
    }
    // Every delete request is answered with how it went.
    reply.SetMessageStatus(rc);
    long sent = sendSCEPResponseToAgent(reply);
    // The deletion's own error comes first; a failure to send shows only when the deletion went
    // well.
    return rc != 0 ? rc : sent;
}

// Turns a reply into an IPC message and sends it. The reply object is left in place: a stored
// reply that was sent stays in m_pReply, and m_replyWaits tells whether it is still owed an
// answer.
long SCEPIfc::sendSCEPResponseToAgent(SCEPTlv& reply)
{
    CIpcMessage* message = nullptr;
    long rc = reply.getIpcMessage(message);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SCEPTlv::getIpcMessage", rc);
        return rc;
    }
    if (message == nullptr) {
        APPLOG_DEBUG('E', "SCEPTlv::getIpcMessage return pIpcMessage equal to NULL");
        return SCEPIFC_ERROR_NULL_POINTER;
    }
    rc = m_agent.SendIpcMessageToAgent(*message);
    // The message has to be given back whether or not it was sent, so this comes before the result
    // is looked at.
    message->destroyIpcMessage();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AgentIfc::SendIpcMessageToAgent", rc);
    }
    return rc;
}

// Tells the agent the host of a legacy enrollment. It uses only local objects and the agent, none
// of the pending state, and so opens no turn.
long SCEPIfc::InformAgentLegacyRequest(const std::string& host)
{
    long rc = 0;
    NotifyAgentTlv notice(rc, static_cast<IPC_MESSAGE_ID>(31));
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "NotifyAgentTlv", rc);
        return rc;
    }
    rc = notice.SetSCEPHostUrl(host);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "NotifyAgentTlv::SetSCEPHostUrl", rc);
        return rc;
    }
    CIpcMessage* message = nullptr;
    rc = notice.getIpcMessage(message);
    if (rc != 0 || message == nullptr) {
        // A null message with a result of 0 is turned into an error, so that the caller does not
        // take it for sent.
        rc = rc != 0 ? rc : SCEPIFC_ERROR_NULL_POINTER;
        APPLOG_RETURN_CODE('E', "NotifyAgentTlv::getIpcMessage", rc);
        return rc;
    }
    rc = m_agent.SendIpcMessageToAgent(*message);
    message->destroyIpcMessage();
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "AgentIfc::SendIpcMessageToAgent", rc);
    }
    return rc;
}

long SCEPIfc::getMachineID()
{
    std::string id;
    if (!MachineIDInfo::GetMachineID(id)) {
        APPLOG_DEBUG('E', "MachineIDInfo::GetMachineID failed");
        return SCEPIFC_ERROR_SCOUTLET_MACHINE_ID_FAILED;
    }
    // Stored only on success; after a failure the member stays empty and prepareCertRequest tries
    // again next time.
    m_machineId = id;
    return 0;
}

// ---------------------------------------------------------------------------
// Operations the system does not call

long SCEPIfc::sendImportCertResponseToAgent(long status)
{
    Turn turn(*this);
    // Only a reply made by newReply can be answered; without one there is no request to refer to.
    if (!m_pReply) {
        return SCEPIFC_ERROR_NULL_POINTER;
    }
    long rc = m_pReply->SetMessageStatus(status);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SCEPTlv::SetMessageStatus", rc);
        return rc;
    }
    return sendSCEPResponseToAgent(*m_pReply);
}

// Runs the import once more with the bundle and passwords held now; as from the agent's message,
// it may end in a prompt instead of a reply.
long SCEPIfc::prepareCertImport()
{
    Turn turn(*this);
    long rc = ProcessImportCert(true);
    if (rc != 0) {
        APPLOG_RETURN_CODE('E', "SCEPIfc::ProcessImportCert", rc);
    }
    return rc;
}

// Judges the enrollment section loaded last by obtainEnrollmentData; before any load, or after one
// that found none, the profile counts as not configured.
long SCEPIfc::validateProfileSCEPData()
{
    Turn turn(*this);
    if (m_pEnrollment == nullptr) {
        return SCEPIFC_ERROR_PROFILE_NOT_CONFIGURED;
    }
    return m_pEnrollment->HasSCEPData() ? 0 : SCEPIFC_ERROR_NO_SCEP_DATA;
}

// Shows the failure notice and clears the pending prompt mode, without sending the agent anything.
long SCEPIfc::NotifyEnrollmentResult()
{
    Turn turn(*this);
    return displayStatus(SCEP_NOTIFICATION_ENROLLMENT_FAILED);
}

// Depends on its argument alone and so needs no turn. Status 0 means success, an enroller that
// cannot poll means the authority must approve first, and every other status is a failure.
unsigned short SCEPIfc::mapStatusToNotificationID(long status)
{
    if (status == 0) {
        return SCEP_NOTIFICATION_ENROLLMENT_SUCCEEDED;
    }
    return status == CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED ? SCEP_NOTIFICATION_APPROVAL_REQUIRED
                                                                  : SCEP_NOTIFICATION_ENROLLMENT_FAILED;
}
