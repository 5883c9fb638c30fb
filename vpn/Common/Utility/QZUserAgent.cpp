/*
 * Picks one of four fixed User-Agent layouts by format number and inserts the client version in
 * all but the agent layout, which carries none.
 */
#include "Common/Utility/QZUserAgent.h"

#include "include/ProductVersion.h"

std::string QZUserAgent::GenerateUserAgent(QZ_USERAGENT_FORMAT format)
{
    // Held as a std::string so that + joins it to the literals below.
    const std::string version = KEYSTRAND_CLIENT_VERSION_TEXT;
    // The platform words are the same on every processor the client runs on.
    switch (format) {
        case QZ_USERAGENT_AGENT:
            return "Velmora Keystrand VPN Agent for Mac OS X";
        case QZ_USERAGENT_CLIENT:
            return "Keystrand Darwin_i386 " + version;
        case QZ_USERAGENT_DOWNLOADER:
            return "Keystrand Downloader Darwin_i386 " + version;
        case QZ_USERAGENT_BROWSER:
            return "Keystrand/" + version + " (mac-intel)";
    }
    return "Unknown Keystrand UserAgent";
}
