// The enrollment link's reading of the agent's enrollment messages: one
// message payload per input, the first byte choosing the message type
// written ahead of it. Display statuses and information requests run whole
// (replies go nowhere: no agent is attached); imports and deletions are left
// out, since they reach the user's certificate stores.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "../tests/Api/SilentClient.h"
#include "Api/ClientIfcBase.h"
#include "Api/SCEPIfc.h"
#include "Common/TLV/SCEPTlv.h"
#include "support/FuzzSupport.h"

namespace {

// A bare core whose exit notice does not end the process.
class SilentClient : public clientstub::SilentClient {
public:
    void ExitNoticeCB(const std::string&, int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (fuzzsupport::QuietLog(), true);
    static SilentClient* client = new SilentClient();  // kept for the process's life
    (void)quiet;
    if (size < 1 || data[0] == SCEP_TLV_TYPE_IMPORT_CERT || data[0] == SCEP_TLV_TYPE_DELETE_CERT) {
        return 0;
    }
    // No second type attribute either.
    for (size_t i = 1; i + 1 < size; ++i) {
        if (data[i] == 0x80 && data[i + 1] == 0x01) {
            return 0;
        }
    }
    // The type attribute first, then the input's own attributes.
    std::string payload;
    payload.push_back(static_cast<char>(0x80));
    payload.push_back(static_cast<char>(0x01));
    payload.push_back(static_cast<char>(0x00));
    payload.push_back(static_cast<char>(data[0]));
    payload.append(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzzsupport::FramePtr frame =
        fuzzsupport::FrameOf(27, 12, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    if (frame) {
        client->getSCEPIfc()->ProcessIpcMessage(frame.get());
    }
    return 0;
}
