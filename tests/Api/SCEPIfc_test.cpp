// The enrollment link: the agent's display statuses, refused messages, and
// the requests the stand-in agent sends, each answered with a reply
// addressed to it; a request waiting for the user's answer keeps its reply
// while another request is answered.

#include "Api/SCEPIfc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Api/ClientIfcBaseClients.h"
#include "Api/ConnectPromptInfo.h"
#include "Api/PromptEntry.h"
#include "Common/IPC/IpcMessage.h"
#include "Common/TLV/SCEPTlv.h"
#include "Common/TLV/StateTlv.h"
#include "include/ResultCodes.h"
#include "peers/StandInAgent.h"
#include "support/CapturingLogger.h"
#include "support/Namespace.h"
#include "support/PreferenceFixture.h"
#include "support/WaitFor.h"

namespace {

const IPC_MESSAGE_ID kScepMessageId = static_cast<IPC_MESSAGE_ID>(27);

// An enrollment message as the agent sends it: a request, so that the
// client's reply is routed back to it.
std::unique_ptr<SCEPTlv> Request(SCEP_TLV_TYPE type)
{
    long rc = 0;
    std::unique_ptr<SCEPTlv> message(new SCEPTlv(rc, kScepMessageId, CIpcResponseInfo::MainCallbackToken()));
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0, message->SetMessageType(type));
    return message;
}

long Process(SCEPIfc& link, const CIPCTLV& message)
{
    CIpcMessage* frame = nullptr;
    EXPECT_EQ(0, message.getIpcMessage(frame));
    if (frame == nullptr) {
        return -1;
    }
    long rc = link.ProcessIpcMessage(frame);
    frame->destroyIpcMessage();
    return rc;
}

class SCEPIfcTest : public testprefs::PreferenceFixture {};

// Keeps the last screen delivered, so that a test answers the screen shown
// for the request, as a user does.
class ScreenKeepingClient : public coretest::EventClient {
public:
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        coretest::EventClient::UserPromptCB(prompt);
        std::lock_guard<std::mutex> hold(m_screenMutex);
        m_lastScreen = prompt;
    }
    ConnectPromptInfo LastScreen()
    {
        std::lock_guard<std::mutex> hold(m_screenMutex);
        return m_lastScreen;
    }

private:
    std::mutex m_screenMutex;
    ConnectPromptInfo m_lastScreen{""};
};

// Display statuses: the notices, the prompt-pending bit they clear, and the
// refusals of an unknown notification, an unknown message type and a
// message of another id.
TEST_F(SCEPIfcTest, DisplayStatusesAndRefusedMessages)
{
    coretest::RecordingClient client;
    SCEPIfc& link = *client.getSCEPIfc();
    struct Case {
        unsigned short notification;
        const char* notice;  // null: none
        bool bitCleared;
        long result;
    } cases[] = {
        {1, "Certificate Enrollment - Initiating, Please Wait.", false, 0},
        {2, "Certificate Enrollment - Request forwarded.", false, 0},
        {3, "Certificate Authority auto-approval required", true, 0},
        {4, nullptr, true, 0},
        {5, "Certificate Enrollment failed.", true, 0},
        {7, nullptr, true, SCEPIFC_ERROR_UNKNOWN_DISPLAY_STATUS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notification);
        ScopedLogCapture log;
        client.setOperatingMode(OperatingMode_ENROLLMENT_PROMPT_PENDING);
        std::unique_ptr<SCEPTlv> message = Request(SCEP_TLV_TYPE_DISPLAY_STATUS);
        ASSERT_EQ(0, message->SetNotificationID(static_cast<SCEP_NOTIFICATION_TYPE>(c.notification)));
        EXPECT_EQ(c.result, Process(link, *message));
        EXPECT_EQ(!c.bitCleared, client.isOperatingMode(OperatingMode_ENROLLMENT_PROMPT_PENDING));
        if (c.notice != nullptr) {
            EXPECT_TRUE(log.logger().Contains(c.notice));
        } else {
            EXPECT_FALSE(log.logger().Contains("Certificate Enrollment"));
        }
        if (c.result != 0) {
            EXPECT_TRUE(log.logger().Contains("Unknown SCEPTlv notification type: 7"));
        }
    }

    ScopedLogCapture log;
    EXPECT_EQ(SCEPIFC_ERROR_BAD_IPC_MESSAGE, Process(link, *Request(static_cast<SCEP_TLV_TYPE>(4))));
    EXPECT_TRUE(log.logger().Contains("Unknown SCEPTlv message type: 4"));
    long rc = 0;
    CStateTlv other(rc);
    EXPECT_EQ(SCEPIFC_ERROR_BAD_IPC_MESSAGE, Process(link, other));
    EXPECT_EQ(SCEPIFC_ERROR_BAD_IPC_MESSAGE, link.ProcessIpcMessage(nullptr));
    // A prompt answer without a request waiting for it.
    ConnectPromptInfo screen("");
    EXPECT_EQ(SCEPIFC_ERROR_NULL_POINTER, link.ProcessSCEPInfoFromPrompt(screen));
}

// The agent asks for enrollment data while the profile's subject needs a
// user name nobody has stored: the client is prompted and that reply waits.
// A delete request meanwhile gets its own answer, with the failure of
// deleting a certificate that is not there. The user's answer then sends
// the waiting reply, whose subject openssl reads as CN=alice, OU=Eng.
TEST_F(SCEPIfcTest, EnrollmentDataWaitsForTheUserWhileADeleteIsAnswered)
{
    WriteProfile(
        "<CertificateEnrollment><CertificateSCEP><Name_CN>%USER%</Name_CN>"
        "<Department_OU>Eng</Department_OU></CertificateSCEP></CertificateEnrollment>",
        "<HostEntry><HostName>Gateway</HostName><HostAddress>vpn.example.test</HostAddress></HostEntry>");
    const std::string derPath = m_root.file("subject.der");
    IN_NAMESPACE([&] {
        std::unique_ptr<SCEPTlv> enrollment = Request(SCEP_TLV_TYPE_INFO_REQUEST);
        ASSERT_EQ(0, enrollment->SetInfoRequestType(SCEP_INFO_REQUEST_ENROLLMENT_DATA));
        ASSERT_EQ(0, enrollment->SetSGHost("vpn.example.test"));
        ASSERT_EQ(0, enrollment->SetProfileName("p.xml"));
        std::unique_ptr<SCEPTlv> deletion = Request(SCEP_TLV_TYPE_DELETE_CERT);
        ASSERT_EQ(0, deletion->SetCertThumbprint(std::string(40, '0')));

        peers::StandInAgent agent;
        agent.ExpectClient(0x111D)
            .ExchangeKey()
            .AnswerState(STATE_DISCONNECTED)
            .WaitForGo()
            .Send(*enrollment)
            .Send(*deletion)
            .Expect(
                kScepMessageId,
                [](const CIpcMessage& frame) -> std::string {
                    long rc = 0;
                    SCEPTlv reply(rc, frame, kScepMessageId);
                    long status = 0;
                    SCEP_TLV_TYPE type = static_cast<SCEP_TLV_TYPE>(0);
                    if (rc != 0 || reply.GetMessageStatus(status) != 0 || reply.GetMessageType(type) != 0) {
                        return "unreadable reply";
                    }
                    if (status == 0 || type != SCEP_TLV_TYPE_INFO_REQUEST) {
                        return "the delete reply holds status " + std::to_string(status);
                    }
                    return "";
                })
            .Checkpoint("deleted")
            .Expect(kScepMessageId,
                    [derPath](const CIpcMessage& frame) -> std::string {
                        long rc = 0;
                        SCEPTlv reply(rc, frame, kScepMessageId);
                        long status = -1;
                        std::vector<unsigned char> der;
                        if (rc != 0 || reply.GetMessageStatus(status) != 0 || reply.GetDistName(der) != 0) {
                            return "unreadable reply";
                        }
                        if (status != 0) {
                            return "the enrollment reply holds status " + std::to_string(status);
                        }
                        return WriteFileBytes(derPath, std::string(der.begin(), der.end()))
                                   ? ""
                                   : "DER not written";
                    })
            .Checkpoint("enrolled");
        ASSERT_TRUE(agent.Start()) << agent.Finish();

        ScreenKeepingClient client;
        ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
        agent.Go();

        const std::string asked =
            "Please enter the required data for enrollment.  If CA Password prompt is present enter the "
            "Challenge Password required by the CA.";
        ASSERT_TRUE(client.PumpUntil([&] {
            std::vector<std::string> prompts = client.Prompts();
            return agent.Reached("deleted") && !prompts.empty() && prompts.back() == asked;
        })) << agent.Finish();
        EXPECT_TRUE(client.isOperatingMode(OperatingMode_ENROLLMENT_PROMPT_PENDING));
        EXPECT_FALSE(agent.Reached("enrolled"));

        ConnectPromptInfo screen = client.LastScreen();
        ASSERT_NE(nullptr, screen.getPromptEntry(PromptEntry::Username));
        screen.getPromptEntry(PromptEntry::Username)->setValue("alice");
        EXPECT_EQ(0, client.getSCEPIfc()->ProcessSCEPInfoFromPrompt(screen));
        EXPECT_TRUE(testwait::WaitUntil([&] { return agent.Reached("enrolled"); })) << agent.Finish();
        client.detach();
        EXPECT_EQ("", agent.Finish());
    });
    // The subject as openssl reads it, in the profile's order.
    FILE* parse = popen(("openssl asn1parse -inform DER -in '" + derPath + "'").c_str(), "r");
    ASSERT_NE(nullptr, parse);
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), parse) != nullptr) {
        out += buffer;
    }
    EXPECT_EQ(0, pclose(parse));
    size_t cn = out.find(":commonName");
    size_t alice = out.find(":alice");
    size_t ou = out.find(":organizationalUnitName");
    size_t eng = out.find(":Eng");
    EXPECT_TRUE(cn != std::string::npos && alice > cn && ou > alice && eng > ou) << out;
}

}  // namespace

namespace {

// Imports of a bundle made by openssl into the user's stores: under the
// PKCS#12 password the link shares with the agent it succeeds; under another
// one it fails; once the owner sets that other password as the shared one,
// the same bundle imports.
TEST_F(SCEPIfcTest, ImportAnsweredUnderTheSharedPassword)
{
    WriteProfile(
        "<CertificateEnrollment><CertificateSCEP><Name_CN>x</Name_CN></CertificateSCEP>"
        "</CertificateEnrollment>");
    const std::string key = m_root.file("client.key");
    const std::string cert = m_root.file("client.pem");
    ASSERT_EQ(0,
              std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=enrolled -days 30 -keyout '" +
                           key + "' -out '" + cert + "' 2>/dev/null")
                              .c_str()));
    struct Case {
        const char* bundlePassword;
        const char* shared;  // null: the default
        bool imported;
    } cases[] = {{SCEPIfc::DefaultPKCS12Password, nullptr, true},
                 {"another", nullptr, false},
                 {"another", "another", true}};
    IN_NAMESPACE([&] {
        // Attached, as the agent's requests come: the bundle's password is kept
        // under the session key of the key exchange while it is handled.
        peers::StandInAgent agent;
        agent.ExpectClient(0x111D).ExchangeKey().AnswerState(STATE_DISCONNECTED);
        ASSERT_TRUE(agent.Start()) << agent.Finish();
        coretest::EventClient client;
        ASSERT_TRUE(client.attach(ClientType_CLI, true, true));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.bundlePassword);
            const std::string bundle = m_root.file("bundle.p12");
            ASSERT_EQ(0, std::system(("openssl pkcs12 -export -inkey '" + key + "' -in '" + cert +
                                      "' -out '" + bundle + "' -passout pass:" + c.bundlePassword)
                                         .c_str()));
            const std::string bytes = ReadFileBytes(bundle);
            SCEPIfc link(client, *client.getAgentIfc());
            if (c.shared != nullptr) {
                link.SetPKCS12Password(c.shared);
            }
            // The enrollment-data request names the profile whose import store applies.
            std::unique_ptr<SCEPTlv> enrollment = Request(SCEP_TLV_TYPE_INFO_REQUEST);
            ASSERT_EQ(0, enrollment->SetInfoRequestType(SCEP_INFO_REQUEST_ENROLLMENT_DATA));
            ASSERT_EQ(0, enrollment->SetSGHost("vpn.example.test"));
            ASSERT_EQ(0, enrollment->SetProfileName("p.xml"));
            Process(link, *enrollment);
            std::unique_ptr<SCEPTlv> request = Request(SCEP_TLV_TYPE_IMPORT_CERT);
            ASSERT_EQ(0, request->SetP12Data(std::vector<unsigned char>(bytes.begin(), bytes.end())));
            ScopedLogCapture log;
            Process(link, *request);
            EXPECT_TRUE(log.logger().Contains("Certificate Enrollment - Storing Certificate."));
            EXPECT_EQ(c.imported, log.logger().Contains("Certificate import succeeded"));
            EXPECT_EQ(!c.imported,
                      log.logger().Contains("Certificate Enrollment - Certificate import has failed."));
        }
        client.detach();
        agent.Finish();
    });
}

}  // namespace
