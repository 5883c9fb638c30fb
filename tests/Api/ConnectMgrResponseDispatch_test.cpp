// The gateway response dispatch of the real connection manager: each
// outcome a gateway exchange can leave in the connection record, and what
// the dispatch makes of it (go on, repeat from the start, give up), with
// the notices the user gets. The client is a bare API core that is never
// attached: notices reach the log, which is what is checked.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "Api/ClientIfcBase.h"
#include "SilentClient.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrTestAccess.h"
#include "Api/ProxyIfc.h"
#include "Api/UserPreferences.h"
#include "Common/i18n/CatalogFixture.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"

namespace {

// Drives processIfcData from a table: a row fills the connection record by hand in place of a real
// exchange, one call dispatches it, and the return value, restart flag, failure state and captured
// log are compared with that row. The fixture makes the user's preference directory exist before
// the test body creates a client. Capture, client and record are new for each row, so no flag or
// failure state carries over to the next. Within a row the order matters: capture, client, record
// fields, the row's own setup, dispatch, checks.
class DispatchTest : public CatalogFixture {
protected:
    void SetUp() override
    {
        CatalogFixture::SetUp();
        const std::string home = UserPreferences::getPreferenceDir(PreferenceScope_User, "");
        // The quotes keep a path with spaces as one argument, and -p makes an existing directory
        // count as success. A failure here is fatal, so the test body does not run.
        ASSERT_EQ(0, std::system(("mkdir -p '" + home + "'").c_str()));
    }
};

// The text of a notice as the API core logs it.
std::string Notice(const char* type, const std::string& text)
{
    // The type is part of the text, so the same words sent as "warning" and as "information" are
    // different notices to the checks below.
    return std::string("Message type ") + type + " sent to the user:\n" + text;
}

// Joins the captured records for a failure message. The EXPECT macros evaluate what is streamed
// into them only when they fail, so passing checks never build this text.
std::string Dump(ScopedLogCapture& log)
{
    std::string out;
    for (const LogRecord& record : log.logger().Records()) {
        out += "\n  " + record.text;
    }
    return out;
}

}  // namespace

TEST_F(DispatchTest, OutcomesOfAnExchange)
{
    struct Case {
        const char* what;
        ContentType content;
        unsigned int responseType;
        // Zero means the loop leaves the record's last error alone.
        long lastError;
        // Runs after the loop has filled in the common fields, so it can override them; nullptr
        // means the row needs nothing more.
        std::function<void(ConnectIfcData&)> setup;
        bool result;
        // Read together with result: true with restart set repeats from the start, true without it
        // goes on with the same attempt, and false gives up.
        bool restart;
        // Zero does not imply success: the HTML answer gives up and still leaves 0.
        uint32_t failureState;
        std::vector<std::string> logged;  // each must appear
        std::vector<std::string> notLogged;  // none may appear
    };
    const std::string unable = Notice("warning", "Unable to contact gw.example.");
    // Matches the warning form only. The downloader row at the end of the table expects the same
    // sentence as an information notice.
    const std::string failed = Notice("warning", "Connection attempt has failed.");
    auto withSecondary = [](ConnectIfcData& record) {
        ASSERT_EQ(record.updateHostAddresses("192.0.2.1", "192.0.2.2"), 0);
        record.m_usePrimaryAddress = true;
    };
    // Rows are meant to be compared with their neighbours. Response type 13 with a secondary gives
    // true, restart and state 0; the same addresses with type 23 give false, no restart and state
    // 1, so the response type alone decides there.
    const Case cases[] = {
        {"unreachable primary with a secondary: the secondary next",
         ContentType_Unknown,
         13,
         0,
         withSecondary,
         true,
         true,
         0,
         {"will try the secondary address 192.0.2.2"},
         {unable}},
        {"unreachable without a secondary",
         ContentType_Unknown,
         13,
         0,
         [](ConnectIfcData& record) { ASSERT_EQ(record.updateHostAddresses("192.0.2.1", ""), 0); },
         false,
         false,
         1,
         {unable},
         {"secondary address"}},
        {"no network connectivity: no secondary, no backup",
         ContentType_Unknown,
         23,
         0,
         withSecondary,
         false,
         false,
         1,
         {unable},
         {"secondary address"}},
        {"unreachable through a proxy: the secondary is not tried",
         ContentType_Unknown,
         13,
         0,
         [&](ConnectIfcData& record) {
             // Same addresses as in the first row, so the proxy is the only difference that can
             // turn the retry into a failure.
             withSecondary(record);
             record.setProxy(new ProxyIfc(Proxy_Basic, false));
         },
         false,
         false,
         1,
         {unable},
         {"secondary address"}},
        {"a proxy that goes direct counts as none",
         ContentType_Unknown,
         13,
         0,
         [&](ConnectIfcData& record) {
             withSecondary(record);
             // A proxy object is set here too, yet the outcome equals the first row's: its type
             // counts, not its presence.
             record.setProxy(new ProxyIfc(Proxy_None, false));
         },
         true,
         true,
         0,
         {"will try the secondary address"},
         {unable}},
        {"empty reply: once more, without a notice",
         ContentType_Unknown,
         0,
         CTRANSPORT_ERROR_EMPTY_REPLY,
         nullptr,
         true,
         true,
         0,
         {},
         {failed}},
        {"failed exchange: its error text",
         ContentType_Unknown,
         0,
         CTRANSPORT_ERROR_UNEXPECTED,
         [](ConnectIfcData& record) {
             // Replaces the empty text the loop stored and passes the same code again, so the row
             // still dispatches on that error.
             record.setLastError("TLS handshake went wrong", CTRANSPORT_ERROR_UNEXPECTED);
         },
         false,
         false,
         1,
         {"TLS handshake went wrong"},
         {}},
        {"server certificate error",
         ContentType_Xml,
         14,
         0,
         [](ConnectIfcData& record) { record.setLastError("Untrusted Server Certificate", 0); },
         false,
         false,
         1,
         {"Untrusted Server Certificate"},
         {}},
        {"server certificate rejected: failure state 2",
         ContentType_Xml,
         18,
         0,
         nullptr,
         false,
         false,
         2,
         {},
         {}},
        {"an answer that is no document",
         ContentType_Html,
         1,
         0,
         nullptr,
         false,
         false,
         0,
         {failed, "Content type (html) received."},
         {}},
        {"a record only the agent sends",
         ContentType_Xml,
         15,
         0,
         nullptr,
         false,
         false,
         0,
         {Notice("error", "Error processing data received from secure gateway.")},
         {}},
        {"a certificate nobody asked for",
         ContentType_Pkcs12,
         1,
         0,
         nullptr,
         false,
         false,
         0,
         {"Unexpected PKCS12 Cert received."},
         {}},
        {"captive-portal redirect",
         ContentType_Unknown,
         0,
         CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT,
         nullptr,
         false,
         false,
         1,
         {failed},
         {}},
        {"authentication pending: poll again, no notice",
         ContentType_Xml,
         27,
         0,
         nullptr,
         true,
         false,
         0,
         {},
         {failed}},
        {"proxy credentials asked for without a proxy",
         ContentType_Xml,
         4,
         0,
         nullptr,
         true,
         false,
         0,
         {"Proxy Authentication signaled with no Proxy object set.",
          "Programming Error: Proxy Authentication failed."},
         {}},
        // No installed downloader and no gateway to fetch one from.
        {"authenticated, but no downloader can be run",
         ContentType_Xml,
         5,
         0,
         [](ConnectIfcData& record) { record.setAuthCookie("SESSION"); },
         false,
         false,
         0,
         {"Authentication succeeded", Notice("information", "Connection attempt has failed."),
          Notice("error",
                 "Keystrand was not able to establish a connection to the specified secure gateway. Please "
                 "try connecting again.")},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the client so that it is destroyed after it, and so that records from
        // the client's construction and the row's setup are searched as well.
        ScopedLogCapture log;
        clientstub::QuietClient client;
        ConnectMgr& mgr = *client.getConnectMgr();
        ConnectIfcData& record = mgr.getConnectIfcData();
        // The host in this URL is the one the "Unable to contact gw.example." notice has to name.
        record.setURL("https://gw.example/");
        record.setContentType(c.content);
        record.setResponseType(static_cast<ResponseType>(c.responseType));
        if (c.lastError != 0) {
            record.setLastError("", c.lastError);
        }
        if (c.setup) {
            c.setup(record);
        }
        // The restart flag and failure state are read only after this call, as they are its
        // results. EXPECT rather than ASSERT lets the remaining checks and rows run after a
        // mismatch.
        EXPECT_EQ(mgr.processIfcData(), c.result);
        EXPECT_EQ(record.m_newConnectionRequired, c.restart);
        EXPECT_EQ(CertSsoTestAccess::FailureState(mgr), c.failureState);
        for (const std::string& text : c.logged) {
            EXPECT_TRUE(log.logger().Contains(text)) << text << Dump(log);
        }
        for (const std::string& text : c.notLogged) {
            EXPECT_FALSE(log.logger().Contains(text)) << text << Dump(log);
        }
    }
}
