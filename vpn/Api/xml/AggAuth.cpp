#include "Api/xml/AggAuth.h"

std::string AggAuth::Mask(const std::string& reply)
{
    std::string masked = reply;
    for (const char* tag : {"session-token", "session-id"}) {
        std::string open = std::string("<") + tag + ">";
        std::string close = std::string("</") + tag + ">";
        size_t start = masked.find(open);
        if (start == std::string::npos) {
            continue;
        }
        start += open.size();
        size_t end = masked.find(close, start);
        if (end == std::string::npos) {
            continue;
        }
        masked.replace(start, end - start, "****");
    }
    return masked;
}
