#pragma once
// The HTTP User-Agent texts: format 1 goes with every request to the secure
// gateway, format 3 with the single-sign-on browser exchange and its logout.

#include <string>

enum QZ_USERAGENT_FORMAT : unsigned int
{
    QZ_USERAGENT_AGENT = 0,
    QZ_USERAGENT_CLIENT = 1,
    QZ_USERAGENT_DOWNLOADER = 2,
    QZ_USERAGENT_BROWSER = 3
};

class QZUserAgent {
public:
    // Any other format gives "Unknown Keystrand UserAgent".
    static std::string GenerateUserAgent(QZ_USERAGENT_FORMAT format);
};
