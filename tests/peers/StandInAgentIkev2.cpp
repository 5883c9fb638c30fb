/*
 * Builds script steps that play the agent's half of a user-authentication exchange, and the checks
 * applied to what comes back. Requests are encrypted under the session key, so the session's
 * ExchangeKey must have succeeded before such a step runs. WriteUserAuthRequest does the sending
 * for both Request and Relay; Relay then runs the session until an answer is in its inbox,
 * decrypts it and passes it to the check. Steps and checks share one convention: an empty text is
 * success, and other text is the failure to report.
 */
#include "peers/StandInAgentIkev2.h"

#include <chrono>

#include "CommonCrypt/DataCrypt.h"
#include "Common/IPC/IpcResponseInfo.h"
#include "support/HexText.h"

namespace peers {
namespace ikev2 {

namespace {

// Selects the kind through the message's own setter and returns that setter's code. A value
// outside the listed kinds gives -1, which stops the request from being sent.
long SetKind(UserAuthenticationTlv& message, USERAUTHTYPE kind)
{
    switch (kind) {
        case USERAUTHTYPE_AGG_AUTH:
            return message.SetTypeAsAggAuth();
        case USERAUTHTYPE_EAP_CREDENTIALS:
            return message.SetTypeAsEapCredentials();
        case USERAUTHTYPE_CERT_THUMBPRINT:
            return message.SetTypeAsCertThumbprint();
        case USERAUTHTYPE_CERT_SIGNING:
            return message.SetTypeAsCertSigning();
        case USERAUTHTYPE_AUTH_COMPLETE:
            return message.SetTypeAsAuthComplete();
        case USERAUTHTYPE_SERVER_CERT:
            return message.SetTypeAsServerCert();
        case USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT:
            return message.SetTypeAsAggAuthCertThumbprint();
    }
    return -1;
}

// The status of an answer that carries one (attribute 17); false otherwise.
bool ReadStatus(const UserAuthenticationTlv& answer, USERAUTHTYPE kind, long& status)
{
    // Auth-complete and server-cert answers hold their status in the normal response; agg-auth and
    // the certificate kinds hold it in the failure response, so false for those can simply mean
    // that the answer is not a failure. EAP credentials have no status to read. Use status only
    // after a true result.
    switch (kind) {
        case USERAUTHTYPE_AGG_AUTH:
            return answer.GetAggAuthFailureResponse(status) == 0;
        case USERAUTHTYPE_CERT_THUMBPRINT:
            return answer.GetCertThumbprintFailureResponse(status) == 0;
        case USERAUTHTYPE_CERT_SIGNING:
            return answer.GetCertSigningFailureResponse(status) == 0;
        case USERAUTHTYPE_AUTH_COMPLETE:
            return answer.GetAuthCompleteResponse(status) == 0;
        case USERAUTHTYPE_SERVER_CERT:
            return answer.GetServerCertResponse(status) == 0;
        case USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT:
            return answer.GetAggAuthCertThumbprintFailureResponse(status) == 0;
        case USERAUTHTYPE_EAP_CREDENTIALS:
            return false;
    }
    return false;
}

// Builds the request under the session key and writes it: empty when it
// went out, else what went wrong.
std::string WriteUserAuthRequest(StandInAgentSession& session, USERAUTHTYPE kind, const Fill& fill)
{
    if (!session.HasSessionKey()) {
        return "no session key to encrypt the request with";
    }
    long rc = 0;
    UserAuthenticationTlv request(rc, CIpcResponseInfo::MainCallbackToken(), &CDataCrypt::CreateDataCrypt);
    if (rc == 0) {
        rc = SetKind(request, kind);
    }
    if (rc == 0 && fill) {
        rc = fill(request);
    }
    if (rc != 0) {
        return "cannot build the request (" + hextext::CodeHex(rc) + ")";
    }
    CIpcMessage* raw = nullptr;
    rc = request.getIpcMessage(raw);
    if (rc != 0) {
        return "cannot serialise the request (" + hextext::CodeHex(rc) + ")";
    }
    StandInFrame frame(raw);
    bool sent = false;
    rc = session.Depot().writeIpc(*frame, APP_FILTER_ALL, nullptr, &sent);
    // A zero code is not enough: sent stays false when no client took the frame, and without this
    // test a Relay would wait out its whole limit for an answer to a request that never left.
    if (rc != 0 || !sent) {
        return "the request was not sent (" + hextext::CodeHex(rc) + ")";
    }
    return std::string();
}

}  // namespace

StandInAgent::Step Request(USERAUTHTYPE kind, Fill fill)
{
    // The arguments are captured by value because the step runs later, in the forked agent, when
    // the caller's temporaries are gone.
    return [kind, fill](StandInAgentSession& session) { return WriteUserAuthRequest(session, kind, fill); };
}

StandInAgent::Step Relay(USERAUTHTYPE kind, Fill fill, AnswerCheck check)
{
    return [kind, fill, check](StandInAgentSession& session) -> std::string {
        std::string failure = WriteUserAuthRequest(session, kind, fill);
        if (!failure.empty()) {
            return failure;
        }
        long rc = 0;
        StandInFrame answerFrame;
        // The inbox is looked at before the first wait, so an answer that is already there is
        // taken at once, even one left over from an earlier request.
        if (!session.RunUntil(
                [&] { return (answerFrame = session.Take(MESSAGE_ID_USER_AUTHENTICATION)) != nullptr; })) {
            return "no answer came";
        }
        session.Report("frame", hextext::ToHex(answerFrame->getBytes(), answerFrame->getFrameLength()));
        if (!answerFrame->isResponse()) {
            return "the answer is not marked as a response";
        }
        UserAuthenticationTlv answer(rc, *answerFrame, &CDataCrypt::CreateDataCrypt);
        if (rc != 0) {
            return "the answer does not open with the session key (" + hextext::CodeHex(rc) + ")";
        }
        // Starts at 0 so that the failure text below has a defined number to print when the kind
        // cannot be read.
        USERAUTHTYPE answered = static_cast<USERAUTHTYPE>(0);
        if (answer.getUserAuthType(answered) != 0 || answered != kind) {
            return "the answer is of kind " + std::to_string(answered) + ", not " + std::to_string(kind);
        }
        long status = 0;
        if (ReadStatus(answer, kind, status)) {
            session.Report("ikev2status", std::to_string(kind) + " " + hextext::CodeHex(status));
        }
        return check ? check(answer) : std::string();
    };
}

StandInAgent::Step NoFurtherAnswer(int milliseconds)
{
    return [milliseconds](StandInAgentSession& session) -> std::string {
        // The whole time must pass for success, while a stray message ends the step at once. With
        // 500 ms and rounds that each wait their full 20 ms, that is about 25 looks at the inbox.
        // Messages with other ids stay there for later steps.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < end) {
            session.RunStep();
            StandInFrame stray = session.Take(MESSAGE_ID_USER_AUTHENTICATION);
            if (stray != nullptr) {
                return "a further user-authentication message came";
            }
        }
        return std::string();
    };
}

AnswerCheck Status(long expected)
{
    return [expected](const UserAuthenticationTlv& answer) -> std::string {
        // A check sees only the answer, so the kind that decides where the status sits is read
        // from the answer again.
        USERAUTHTYPE kind = static_cast<USERAUTHTYPE>(0);
        answer.getUserAuthType(kind);
        long status = 0;
        if (!ReadStatus(answer, kind, status)) {
            return "the answer carries no status";
        }
        if (status != expected) {
            return "status " + hextext::CodeHex(status) + ", expected " + hextext::CodeHex(expected);
        }
        return std::string();
    };
}

AnswerCheck AggAuthDocumentContains(const std::string& text)
{
    return [text](const UserAuthenticationTlv& answer) -> std::string {
        std::string document;
        // The getter fills these three flags along with the document; this check ignores them.
        bool certificate = false, bannerAccepted = false, aggAuthCertificate = false;
        if (answer.GetAggAuthResponse(document, certificate, bannerAccepted, aggAuthCertificate) != 0) {
            return "the answer carries no document";
        }
        // An empty text is found in every document, so it only checks that the answer has one.
        if (document.find(text) == std::string::npos) {
            return "the document lacks \"" + text + "\": " + document;
        }
        return std::string();
    };
}

AnswerCheck EapCredentials(const std::string& identity, const std::string& password)
{
    return [identity, password](const UserAuthenticationTlv& answer) -> std::string {
        std::string gotIdentity, gotPassword;
        if (answer.GetEapCredentialsResponse(gotIdentity, gotPassword) != 0) {
            return "the answer carries no credentials";
        }
        if (gotIdentity != identity || gotPassword != password) {
            return "credentials " + gotIdentity + "/" + gotPassword;
        }
        return std::string();
    };
}

}  // namespace ikev2
}  // namespace peers
