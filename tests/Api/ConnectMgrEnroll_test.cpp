// Enrollment, expiry and certificate-password decisions from the profile's
// enrollment settings, and the import of a certificate the gateway's
// authority delivered (a PKCS#12 bundle made by openssl).

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Api/CertObj.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgrCertFixture.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/PreferenceMgr.h"
#include "Api/PromptEntry.h"
#include "Api/UserPreferences.h"
#include "Common/IP/TlsPki.h"
#include "CommonCrypt/Certificates/CertFixture.h"
#include "CommonCrypt/Certificates/FileCertificate.h"
#include "support/CapturingLogger.h"
#include "support/ExternalTool.h"

namespace {

// The whole days the manager counts left on the certificate in the PEM
// file, from an object over its own copy of the certificate: no store is
// read.
long DaysLeft(const std::string& pemPath)
{
    const std::string pem = ReadFileBytes(pemPath);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EXPECT_NE(nullptr, x509) << pemPath;
    long result = -1;
    CFileCertificate cert(result, CERT_STORE_PEM_FILE_USER, x509);
    X509_free(x509);
    EXPECT_EQ(0, result);
    return CertObj(&cert, CertType_Client, false).getDaysUntilExpired();
}

class ConnectMgrEnrollTest : public certsso::ConnectMgrCertTest {
protected:
    // A profile whose enrollment settings carry the threshold and, when
    // asked, SCEP data with the get-certificate choice; one host "gw" at
    // gw.example.com in group "Staff".
    void WriteEnrollmentProfile(int threshold, bool scep, const std::string& scepHost = "")
    {
        std::string enrollment = "<CertificateExpirationThreshold>" + std::to_string(threshold) +
                                 "</CertificateExpirationThreshold>";
        if (!scepHost.empty()) {
            enrollment += "<AutomaticSCEPHost>" + scepHost + "</AutomaticSCEPHost>";
        }
        if (scep) {
            enrollment +=
                "<CertificateSCEP><Name_CN>Jane</Name_CN>"
                "<DisplayGetCertButton>true</DisplayGetCertButton></CertificateSCEP>";
        }
        WriteProfile("<CertificateEnrollment>" + enrollment + "</CertificateEnrollment>",
                     "<HostEntry><HostName>gw</HostName><HostAddress>gw.example.com</HostAddress>"
                     "<UserGroup>Staff</UserGroup></HostEntry>");
    }

    // The user's preference file as the running manager holds it, with its hold.
    static PreferenceFileHold User()
    {
        PreferenceFileHold user(PreferenceScope_User);
        EXPECT_EQ(0, user.result());
        return user;
    }
};

// The certificate expires within the threshold when its days left are not
// more than the threshold; the user is warned only without SCEP data (with
// it, enrollment renews the certificate).
TEST_F(ConnectMgrEnrollTest, ExpiryIsJudgedAgainstTheThreshold)
{
    long days = 0;
    PutClientCert(false, "user", iptest::Pki("rsaclient.pem"), iptest::Pki("rsaclient.key"));
    PutClientCert(false, "expired", certtest::Pki::File("expired.pem"), certtest::Pki::File("dated.key"));

    const struct {
        const char* label;
        int thresholdOffset;  // added to the certificate's days left
        bool scep;
        bool expired;
        bool expiring;
        bool warned;
    } cases[] = {
        {"exactly the threshold", 0, false, false, true, true},
        {"one day more than the threshold", -1, false, false, false, false},
        {"with SCEP data", 0, true, false, true, false},
        {"expired", 0, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file =
            c.expired ? certtest::Pki::File("expired.pem") : iptest::Pki("rsaclient.pem");
        std::string der = judge::Run({"openssl", "x509", "-outform", "DER", "-in", file}, "").out;
        const std::string thumbprint =
            certtest::HexUpper(judge::Run({"openssl", "dgst", "-sha1", "-binary"}, der).out);
        days = DaysLeft(file);
        WriteEnrollmentProfile(static_cast<int>(c.expired ? 30 : days + c.thresholdOffset), c.scep);
        WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
            LoadProfile();
            User()->setDefaultHostName("gw");
            ScopedLogCapture capture;
            CertObj cert(thumbprint, CertType_Client, false);
            ASSERT_EQ(0, cert.m_lastResult);
            long daysLeft = 12345;
            EXPECT_EQ(c.expiring, CertSsoTestAccess::isCertExpiringWithinThreshold(mgr, &cert, daysLeft));
            EXPECT_EQ(c.expired, capture.logger().Contains("Certificate is expired"));
            const size_t before = client.Notices().size();
            CertSsoTestAccess::warnClientCertExpiry(mgr, &cert);
            std::vector<std::string> notices = client.Notices();
            ASSERT_EQ(before + (c.warned ? 1 : 0), notices.size());
            if (c.warned) {
                EXPECT_EQ(
                    "0:Your VPN client certificate will expire in " + std::to_string(daysLeft) + " days.",
                    notices.back());
            }
        });
    }
    long untouched = 7;
    certsso::AnsweringClient client;
    EXPECT_FALSE(
        CertSsoTestAccess::isCertExpiringWithinThreshold(*client.getConnectMgr(), nullptr, untouched));
    EXPECT_EQ(7, untouched);
}

// The enrollment offer and the expiry warning follow the client's default
// host: the management tunnel's host for its client, else the first headend
// of a selection, else the user's stored host, else the profiles' first
// host. Two hosts in two profiles: "alpha" warns of expiry and offers no
// enrollment, "beta" (in a group, so the management tunnel's host) offers
// enrollment instead of warning. Each row checks every decision that reads
// the default host: the expiry threshold and warning, the offer on a
// connected exchange with a certificate about to expire, on the gateway's
// error 86 over IKEv2, and after certificate authentication failed.
TEST_F(ConnectMgrEnrollTest, TheDefaultHostsSettingsDecideEnrollmentAndExpiry)
{
    PutClientCert(false, "user", iptest::Pki("rsaclient.pem"), iptest::Pki("rsaclient.key"));
    const std::string der =
        judge::Run({"openssl", "x509", "-outform", "DER", "-in", iptest::Pki("rsaclient.pem")}, "").out;
    const std::string thumbprint =
        certtest::HexUpper(judge::Run({"openssl", "dgst", "-sha1", "-binary"}, der).out);
    // Both thresholds are the certificate's days left: it is about to expire.
    const std::string threshold = "<CertificateExpirationThreshold>" +
                                  std::to_string(DaysLeft(iptest::Pki("rsaclient.pem"))) +
                                  "</CertificateExpirationThreshold>";
    WriteProfile("<CertificateEnrollment>" + threshold + "</CertificateEnrollment>",
                 "<HostEntry><HostName>alpha</HostName><HostAddress>alpha.example.com</HostAddress>"
                 "</HostEntry>",
                 "a.xml");
    WriteProfile("<CertificateEnrollment>" + threshold +
                     "<CertificateSCEP><Name_CN>Jane</Name_CN>"
                     "<DisplayGetCertButton>true</DisplayGetCertButton></CertificateSCEP>"
                     "</CertificateEnrollment>",
                 "<HostEntry><HostName>beta</HostName><HostAddress>beta.example.com</HostAddress>"
                 "<UserGroup>Machines</UserGroup></HostEntry>",
                 "b.xml");
    // A legacy form and an IKEv2 request naming error 86, each with a field
    // so that the screen reaches the client.
    const std::string form =
        "<form method=\"post\" action=\"/\"><input type=\"password\" name=\"password\"/></form>";
    const std::string error86 =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"auth-request\" "
        "aggregate-auth-version=\"2\"><auth id=\"main\"><form><error id=\"86\">Enroll</error>"
        "<input type=\"password\" name=\"password\"/></form></auth></config-auth>";

    const struct {
        const char* label;
        uint32_t mode;  // operating-mode bits set after attach
        const char* selected;  // the headend a selection run found; null: none ran
        const char* stored;  // the user's stored default host
        const char* decider;  // null: the first host the profiles list (directory order)
    } cases[] = {
        {"management tunnel", OperatingMode_MGMT_TUNNEL, nullptr, "alpha", "beta"},
        {"headend selection", OperatingMode_AUTO_HEADEND_SELECTION, "beta.example.com", "alpha", "beta"},
        {"stored default host", 0, nullptr, "alpha", "alpha"},
        {"the profiles' first host", 0, nullptr, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
            User()->setDefaultHostName(c.stored);
            client.setOperatingMode(c.mode);
            if (c.selected != nullptr) {
                client.setAHSState(1);
                client.AHSSelectedHost(0, {c.selected}, 0, "", "");
            }
            const std::string decider = c.decider != nullptr ? c.decider : client.getHostNames().front();
            ASSERT_EQ(decider, client.getDefaultHostName());
            const bool beta = decider == "beta";
            CertObj cert(thumbprint, CertType_Client, false);
            ASSERT_EQ(0, cert.m_lastResult);

            long daysLeft = 0;
            EXPECT_TRUE(CertSsoTestAccess::isCertExpiringWithinThreshold(mgr, &cert, daysLeft));
            const size_t notices = client.Notices().size();
            CertSsoTestAccess::warnClientCertExpiry(mgr, &cert);
            EXPECT_EQ(notices + (beta ? 0 : 1), client.Notices().size());

            // A connected exchange with the certificate the gateway asked for.
            ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
            record.m_aggAuthFlag.clear();
            record.setContentType(ContentType_Xml);
            record.setResponseString(form);
            record.setResponseType(ResponseType_Connected);
            record.m_clientAuthCertNeeded = true;
            record.setClientAuthCert(&cert);
            EXPECT_TRUE(mgr.processIfcData());
            ASSERT_FALSE(client.Prompts().empty());
            EXPECT_EQ(beta, client.Prompts().back().hasEnrollmentCA());
            record.clearClientAuthCert();

            // The gateway's error 86 relayed by the agent, for the IKEv2
            // attempt under way.
            CertSsoTestAccess::StartRelayedAttempt(mgr);
            CertSsoTestAccess::Agg(mgr).m_aggAuthFlag = "1";
            record.setResponseType(ResponseType_Failed);
            std::string reply;
            bool clearCert = false;
            bool bannerAccepted = false;
            bool clearAggAuthCert = false;
            const size_t prompts = client.Prompts().size();
            EXPECT_EQ(0, CertSsoTestAccess::processResponseStringFromSGIkev2(
                             mgr, error86, reply, clearCert, bannerAccepted, clearAggAuthCert));
            ASSERT_EQ(prompts + 1, client.Prompts().size());
            EXPECT_EQ(86, client.Prompts().back().getAuthenticationError());
            EXPECT_EQ(beta, client.Prompts().back().hasEnrollmentCA());

            // Certificate authentication failed.
            ConnectPromptInfo screen("");
            CertSsoTestAccess::certAuthHasFailed(mgr, screen);
            EXPECT_EQ(beta, screen.hasEnrollmentCA());
        });
    }
}

TEST_F(ConnectMgrEnrollTest, EnrollmentIsNeededAfterAFailureAndStartsForTheScepHost)
{
    WriteEnrollmentProfile(30, true, "GW.EXAMPLE.COM/staff");
    certsso::AnsweringClient client;
    LoadProfile();
    ConnectMgr& mgr = *client.getConnectMgr();
    CertSsoTestAccess::SetConnectHost(mgr, "gw");

    EXPECT_FALSE(CertSsoTestAccess::needsCertEnrollment(mgr));
    EXPECT_FALSE(mgr.ShouldAutoSCEPEnroll(false));
    CertSsoTestAccess::CertAuthHasFailed(mgr) = true;
    EXPECT_TRUE(CertSsoTestAccess::needsCertEnrollment(mgr));
    client.setOperatingMode(OperatingMode_MGMT_TUNNEL);
    EXPECT_FALSE(CertSsoTestAccess::needsCertEnrollment(mgr));
    client.unsetOperatingMode(OperatingMode_MGMT_TUNNEL);

    // Address and group spell the SCEP host in other letter case; with
    // clearGroup the stored default group goes.
    User()->setDefaultGroup("Remembered");
    EXPECT_TRUE(mgr.ShouldAutoSCEPEnroll(false));
    EXPECT_EQ("Remembered", User()->getDefaultGroup());
    EXPECT_TRUE(mgr.ShouldAutoSCEPEnroll(true));
    EXPECT_EQ("", User()->getDefaultGroup());

    // The screen offers the get-certificate choice.
    ConnectPromptInfo screen("");
    CertSsoTestAccess::updateConnectPromptForManualSCEP(mgr, "gw", screen);
    EXPECT_TRUE(screen.hasEnrollmentCA());

    // Another connect host is no SCEP host.
    CertSsoTestAccess::SetConnectHost(mgr, "other.example.com");
    EXPECT_FALSE(mgr.ShouldAutoSCEPEnroll(false));
}

// A certificate password asked during an attempt is the screen of the
// request whose road asks for it: it carries that request's number, so
// that its answer goes nowhere once that request has ended.
TEST_F(ConnectMgrEnrollTest, APasswordScreenOfAnAttemptCarriesItsRequest)
{
    WriteEnrollmentProfile(30, false);
    WithClient([&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
        RoadRequest live;
        TakenConnectRequest taken = mgr.takeConnectRequest("gw", false, live);
        ASSERT_TRUE(taken);
        ASSERT_NE(0u, live.number());
        CertSsoTestAccess::StartAttempt(mgr, live);
        CertSsoTestAccess::promptForCertPassword(mgr, live);
        ASSERT_EQ(1u, client.Prompts().size());
        EXPECT_EQ(live.number(), client.Prompts().back().getConnectRequestNumber());
        CertSsoTestAccess::setConnectRequestActive(mgr, false);
    });
}

TEST_F(ConnectMgrEnrollTest, PasswordScreensAndTheImportOfAnEnrolledCertificate)
{
    const std::string bundle = iptest::ClientBundle("right");
    ASSERT_FALSE(bundle.empty());

    WithClient(
        [&](certsso::AnsweringClient& client, ConnectMgr& mgr) {
            // The certificate store password for a signature.
            CertSsoTestAccess::promptForCertPassword(mgr, RoadRequest{});
            std::unique_ptr<LocalRequest>& request = CertSsoTestAccess::Request(mgr);
            ASSERT_NE(nullptr, request);
            EXPECT_EQ(LocalRequest::REQUEST_CERT_PASSWORD, request->type);
            EXPECT_EQ(static_cast<uint32_t>(LocalRequest::STATUS_PROMPTED), request->status);
            ASSERT_EQ(1u, client.Prompts().size());
            ConnectPromptInfo store = client.Prompts().back();
            EXPECT_EQ(ConnectPrompt_Credentials, store.getConnectPromptType());
            EXPECT_EQ("Please enter your Certificate store password.", store.getMessage());
            ASSERT_NE(nullptr, store.getPromptEntry("certstorepswd"));
            EXPECT_EQ(Prompt_Password, store.getPromptEntry("certstorepswd")->getPromptType());

            ConnectPromptInfo import = CertSsoTestAccess::getCertPasswordRequestPrompts(mgr, true);
            EXPECT_EQ(ConnectPrompt_CertificateImport, import.getConnectPromptType());
            EXPECT_EQ("Please enter the password for certificate import.", import.getMessage());
            ASSERT_NE(nullptr, import.getPromptEntry("password"));
            EXPECT_EQ("Password", import.getPromptEntry("password")->getPromptLabel());

            // A bundle that cannot be read fails the import for good.
            const std::string damaged = bundle.substr(0, bundle.size() / 2);
            request = std::make_unique<LocalRequest>(LocalRequest::REQUEST_CERT_ENROLL);
            request->certificateData = reinterpret_cast<const unsigned char*>(damaged.data());
            request->certificateDataLength = static_cast<uint32_t>(damaged.size());
            request->certificatePassword = "right";
            mgr.processCertImport(false, RoadRequest{});
            EXPECT_EQ(nullptr, request);
            EXPECT_EQ("0:Certificate Enrollment - Certificate import has failed.", client.Notices().back());

            // The gateway's authority answered the enrollment request (sent
            // over GET) with the bundle; the first import tries no password.
            ConnectIfcData& record = CertSsoTestAccess::Record(mgr);
            record.setOpcode(Operation_Get);
            record.setContentType(ContentType_Pkcs12);
            record.setResponseBlob(reinterpret_cast<const unsigned char*>(bundle.data()),
                                   static_cast<unsigned int>(bundle.size()));
            request = std::make_unique<LocalRequest>(LocalRequest::REQUEST_CERT_ENROLL);
            LocalRequest* const enrollment = request.get();
            request->certificateData = record.getResponseBlob();
            request->certificateDataLength = record.getResponseBlobLength();
            {
                ScopedLogCapture capture;
                mgr.processCertImport(false, RoadRequest{});
                EXPECT_TRUE(capture.logger().Contains(
                    "Unable to import certificate, store has password, prompting user."));
            }
            // A wrong password keeps the request for the user's answer to the
            // import password screen.
            ASSERT_EQ(enrollment, request.get());
            EXPECT_EQ(static_cast<uint32_t>(LocalRequest::STATUS_PROMPTED), request->status);
            ASSERT_EQ(2u, client.Prompts().size());
            ConnectPromptInfo asked = client.Prompts().back();
            EXPECT_EQ(ConnectPrompt_CertificateImport, asked.getConnectPromptType());
            EXPECT_EQ("Please enter the password for certificate import.", asked.getMessage());
            const size_t noticesBefore = client.Notices().size();

            // The answer goes to the request, never to the gateway, and the
            // bundle is imported with it.
            ASSERT_NE(nullptr, asked.getPromptEntry("password"));
            asked.getPromptEntry("password")->setValue("right");
            {
                ScopedLogCapture answered;
                mgr.sendResponse(asked, false);
                EXPECT_TRUE(answered.logger().Contains("Using certificate which matched stored preferences"));
            }
            EXPECT_EQ(nullptr, request);
            EXPECT_EQ(std::string::npos, record.getLocation().find("right"));
            std::vector<std::string> notices = client.Notices();
            notices.erase(notices.begin(), notices.begin() + static_cast<long>(noticesBefore));
            ASSERT_FALSE(notices.empty());
            EXPECT_EQ("3:Certificate successfully imported. Establishing VPN...", notices.front());
            EXPECT_EQ(2u, client.Prompts().size());
            // The imported certificate is in the user's keychain and, remembered,
            // is the first choice of the new attempt, which the agent refuses
            // here: the user is told.
            std::string der =
                judge::Run({"openssl", "x509", "-outform", "DER", "-in", iptest::Pki("rsaclient.pem")}, "")
                    .out;
            const std::string sha1 =
                certtest::HexUpper(judge::Run({"openssl", "dgst", "-sha1", "-binary"}, der).out);
            CertObj stored(sha1, CertType_Client, false);
            EXPECT_EQ(0, stored.m_lastResult);
            EXPECT_NE(notices.end(),
                      std::find(notices.begin(), notices.end(),
                                "2:Unable to establish connection with newly imported Certificate."));

            // Without a request nothing happens.
            ScopedLogCapture capture;
            mgr.processCertImport(false, RoadRequest{});
            EXPECT_TRUE(capture.logger().Contains("No Certificate request to process."));
        },
        [](peers::StandInAgent& agent) { agent.AnswerConnectHost(false, ""); });
}

}  // namespace
