// The gateway's "config-auth" replies on any bytes: reading them, the
// queries, the flat replay of the form and the masking for the log. Checks
// that whatever the reply saved is echoed in a well-formed auth-reply, and
// that masking an already masked text changes nothing more.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Api/xml/AggAuth.h"
#include "Api/xml/XmlAggAuthMgr.h"
#include "Api/xml/XmlIfcMgr.h"
#include "Common/Xml/XmlMgr.h"
#include "Common/Xml/XmlParser.h"
#include "support/FuzzSupport.h"

namespace {

class Ignore : public XmlMgr {
public:
    void addElement(const std::string&) override {}
    void endElement(const std::string&) override {}
    void setElementValue(const std::string&) override {}
    void addAttribute(const std::string&, const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::QuietLog();
    const std::string input(reinterpret_cast<const char*>(data), size);

    AggAuth aggAuth;
    XmlAggAuthMgr mgr;
    long rc = aggAuth.processXML(input, mgr, true);
    mgr.getDocType();
    mgr.getAggAuthVersion();
    mgr.getCustomPart();
    mgr.getMultiCertStore();
    mgr.getMultiCertHashAlgorithm();
    mgr.isSCEPEnabled();
    mgr.isScoutletRequired();
    mgr.getCSPort();
    mgr.getSessionToken();
    if (mgr.getRoot() != nullptr) {
        XmlIfcMgr list;
        ElemToFlatList(*mgr.getRoot(), list);
    }

    if (rc == 0) {
        aggAuth.verifyCredentials({{"pin", "1234"}, {"verify_pin", "1234"}, {"pin_max", "8"}});
        std::string reply;
        aggAuth.CreateAuthReplyXML({{"username", "u"}}, reply);
        Ignore ignore;
        if (reply.empty() || XmlParser(&ignore).parseXml(reply) != 0) {
            abort();
        }
        std::string config = aggAuth.getConfigStr();
        if (!config.empty() && XmlParser(&ignore).parseXml(config) != 0) {
            abort();
        }
    }

    const std::string masked = AggAuth::Mask(input);
    if (AggAuth::Mask(masked) != masked) {
        abort();
    }
    return 0;
}
