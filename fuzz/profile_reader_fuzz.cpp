// The profile reader on any file: the parse returns, every host entry and
// the settings come back to the caller, and the texts they hold came from
// the file. The settings' queries and formatted filters then run on whatever
// the file left in them.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Api/CertificateEnrollment.h"
#include "Api/CertificateMatch.h"
#include "Api/HostInitSettings.h"
#include "Api/HostProfile.h"
#include "Api/SecureTNDServerList.h"
#include "Api/xml/XmlProfMgr.h"
#include "Common/Xml/XmlParser.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzzsupport::ScratchDir() + "/profile.xml";
    if (!fuzzsupport::WriteFile(path, data, size)) {
        abort();
    }
    XmlProfMgr reader;
    XmlParser(&reader).parseFile(path);
    HostInitSettings* settings = reader.getHostInitSettings();
    if (settings == nullptr) {
        abort();
    }
    for (HostProfile* host : reader.getHostList()) {
        if (host->getHostName().size() > size || host->getUserGroup().size() > size) {
            abort();
        }
        host->GetDescription();
        delete host;
    }
    settings->isTNDRulesConfigured();
    settings->isEnabled(AutoConnectOnStart, UserControllable);
    if (settings->m_certificateMatch != nullptr) {
        settings->m_certificateMatch->getFormattedMatchKey();
        settings->m_certificateMatch->getFormattedExtendedMatchKey();
        settings->m_certificateMatch->getFormattedDistinguishedName();
        settings->m_certificateMatch->dump();
    }
    if (settings->m_trustedServers != nullptr) {
        settings->m_trustedServers->getFormattedPrefValue();
    }
    delete settings;
    return 0;
}
