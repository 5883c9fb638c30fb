// The connection manager's intake of the agent's messages: one received
// frame per input, handed over as the IPC thread hands it (not queued, so
// it is handled at once on this thread). The first input byte picks the
// message id among those the manager takes (user authentication, the two
// downloader-arguments requests, redirect, certificate expiry), the second
// is the message type, the rest the payload. The client object is never
// attached: replies to the agent fail and are only logged. The fixed session
// key is in place, so that encrypted user-authentication seeds (an EAP
// credentials request, a certificate thumbprint request) reach their
// handlers rather than stop at the decryption.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>

#include "../tests/Api/SilentClient.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Common/Utility/StoragePath.h"
#include "support/FuzzSupport.h"

namespace {

clientstub::SilentClient& Client()
{
    static clientstub::SilentClient* client = [] {
        fuzzsupport::QuietLog();
        fuzzsupport::InstallFixedSessionKey();
        // Profiles, preferences and certificate stores are looked up only
        // under this process's scratch directory.
        CStoragePath::SetRootPrefix(fuzzsupport::ScratchDir());
        setenv("HOME", fuzzsupport::ScratchDir().c_str(), 1);
        return new clientstub::SilentClient;  // kept for the process's life
    }();
    return *client;
}

const unsigned int kIds[] = {24, 25, 28, 34, 38};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    clientstub::SilentClient& client = Client();
    if (size < 2) {
        return 0;
    }
    const unsigned int id = kIds[data[0] % (sizeof(kIds) / sizeof(kIds[0]))];
    fuzzsupport::FramePtr frame = fuzzsupport::FrameOf(id, data[1] & 0x1F, data + 2, size - 2);
    if (frame) {
        client.getConnectMgr()->SetInboundIpcMessage(frame.get(), false);
    }
    return 0;
}
