// The local policy reader on any file: it returns, keeps only text that the
// file held, and leaves the caching flags in a state the setter can make
// (flag 0 set whenever nothing else is). The generator then writes a file
// that the reader reads back without error.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Common/Utility/StoragePath.h"
#include "Common/Xml/XmlLocalQZPolMgr.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::QuietLog();
    CStoragePath::SetRootPrefix(fuzzsupport::ScratchDir());
    if (system(("mkdir -p '" + CStoragePath::GetInstallRoot() + "'").c_str()) != 0) {
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!fuzzsupport::WriteFile(XmlLocalQZPolMgr::getLocalSecurityPolicyPath(), data, size)) {
        abort();
    }
    XmlLocalQZPolMgr reader;
    reader.LoadLocalKeystrandPolicy();
    LocalQZPolicyInfo info = reader.GetLocalPolicyInfo();
    size_t held = info.GetQZVersion().size();
    for (const std::string& server : info.GetAuthorizedServerList()) {
        held += server.size();
    }
    if (held > size || info.RestrictPrefCachingStr().empty() ||
        info.RestrictTunnelProtocols() > RestrictTunnelProtocol_IPsec) {
        abort();
    }

    // The input's lines as generator arguments.
    std::string lines(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> texts;
    size_t start = 0;
    while (start < lines.size() && texts.size() < 64) {
        size_t end = lines.find('\n', start);
        texts.push_back(lines.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? lines.size() : end + 1;
    }
    std::vector<char*> arguments;
    for (std::string& text : texts) {
        arguments.push_back(&text[0]);
    }
    if (reader.GenerateLocalPolicy(arguments.data(), static_cast<int>(arguments.size()), true) &&
        reader.LoadLocalKeystrandPolicy() != 0) {
        abort();
    }
    return 0;
}
