// The preference-file reader on any file: the load returns, and whatever it
// kept, once written back, reads back the same, the headend-selection cache
// included.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Api/UserPreferences.h"
#include "Common/Xml/LocalQZPolicyInfo.h"
#include "support/FuzzSupport.h"

namespace {

// Set once in LLVMFuzzerInitialize and then only read; the file name is appended to it as is, with
// no separator added.
std::string g_directory;

// Flattens the preferences into one list, so that a single comparison covers them. Nine single
// values come first, then the thumbprints, then the token type: two thumbprints give 12 entries,
// and a lost one changes the length.
std::vector<std::string> Values(UserPreferences& prefs)
{
    std::vector<std::string> values = {
        prefs.getDefaultUser(),        prefs.getDefaultSecondUser(),    prefs.getDefaultHostName(),
        prefs.getDefaultHostAddress(), prefs.getDefaultGroup(),         prefs.getProxyHost(),
        prefs.getProxyPort(),          prefs.getClientCertThumbprint(), prefs.getServerCertThumbprint()};
    for (const std::string& thumbprint : prefs.getMultiClientCertThumbprints()) {
        values.push_back(thumbprint);
    }
    values.push_back(std::to_string(static_cast<int>(prefs.getSDITokenType())));
    return values;
}

}  // namespace

// libFuzzer calls this once before the first input, so each input finds the directory in place.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::QuietLog();
    fuzzsupport::UseScratchStorage();
    g_directory = UserPreferences::getPreferenceDir(PreferenceScope_User, "");
    if (g_directory.empty()) {
        abort();
    }
    std::filesystem::create_directories(g_directory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!fuzzsupport::WriteFile(g_directory + ".keystrand", data, size)) {
        abort();
    }
    // One false entry per flag, shared by both readers so that they load under the same settings.
    const std::vector<bool> flags(RestrictPrefCaching_Count, false);
    UserPreferences prefs(PreferenceScope_User, flags, "");
    // Taken before the store, so a value that the store itself alters also shows up as a
    // difference.
    const std::vector<std::string> read = Values(prefs);
    prefs.hasUpdates(true);
    if (prefs.storeAutomaticPreferences() != 0) {
        return 0;  // the writer refused something the parser let through
    }
    UserPreferences back(PreferenceScope_User, flags, "");
    if (Values(back) != read) {
        abort();
    }
    // Values leaves the cache out, so it is compared here.
    if (back.getAHSCacheXML() != prefs.getAHSCacheXML()) {
        abort();
    }
    return 0;
}
