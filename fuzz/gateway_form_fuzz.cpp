// The connection manager's reading of gateway replies on any bytes: the
// first byte picks the dialogue (legacy form or "config-auth" document), the
// rest is the reply. Whatever is understood must leave a screen whose
// fields all have a name and a label, and never a password in the location.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "../tests/Api/ConnectMgrTestAccess.h"
#include "../tests/Api/SilentClient.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/PromptEntry.h"
#include "Common/Utility/StoragePath.h"
#include "support/FuzzSupport.h"

namespace {

// Never attached: only its connection manager is used.
using FuzzClient = clientstub::UnlockedClient;

ConnectMgr& Manager()
{
    static std::unique_ptr<FuzzClient> client;
    if (!client) {
        CStoragePath::SetRootPrefix(fuzzsupport::ScratchDir());
        client.reset(new FuzzClient);
    }
    return *client->getConnectMgr();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    if (size == 0) {
        return 0;
    }
    ConnectMgr& mgr = Manager();
    CertSsoTestAccess::Agg(mgr).m_aggAuthFlag = (data[0] & 1) != 0 ? "1" : "";
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    ConnectPromptInfo screen("Connect");
    std::string document;
    bool clearCert = false;
    bool clearAggAuthCert = false;
    if (!mgr.processResponseStringFromSG(reply, screen, document, clearCert, clearAggAuthCert,
                                         RoadRequest{})) {
        return 0;
    }
    for (const PromptEntry* entry : screen.getListPromptEntry()) {
        if (entry->getPromptLabel().empty() && entry->getPromptType() != Prompt_Banner) {
            abort();
        }
    }
    // The user's password, as a text that URL encoding leaves as it is: the
    // form's own action may carry a query, so only the text itself tells
    // whether the password went into the location.
    const std::string secret = "fuzz-password-7Q";
    for (PromptEntry* entry : screen.getListPromptEntry()) {
        if (entry->getPromptType() == Prompt_Password) {
            entry->setValue(secret);
        }
    }
    ConnectIfcData& record = mgr.getConnectIfcData();
    record.setOpcode(Operation_Get);
    mgr.generateResponse(record, screen);
    if (record.getLocation().find(secret) != std::string::npos) {
        abort();
    }
    record.clearCredentialsMap();
    record.setLocation("/");
    return 0;
}
