#include "Api/ApiUtil.h"

#include <cstdarg>
#include <cstring>

#include "Common/Utility/safe_string.h"

const std::string ApiUtil::EmptyString;

std::string ApiUtil::format(const char* format, ...)
{
    char buffer[128];
    std::memset(buffer, 0, sizeof(buffer));
    va_list args;
    va_start(args, format);
    size_t written = safe_vsnprintfA(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (written == 0) {
        return EmptyString;
    }
    return std::string(buffer);
}

void ApiUtil::ApiStringMapCopy(const std::map<std::string, std::string>& source,
                               std::map<std::string, std::string>& destination)
{
    // Built apart, so that source and destination may be the same map.
    std::map<std::string, std::string> copy;
    for (const auto& entry : source) {
        // insert() keeps the first of two keys that the NUL cut makes equal.
        copy.insert(std::make_pair(std::string(entry.first.c_str()), std::string(entry.second.c_str())));
    }
    destination.swap(copy);
}

void ApiUtil::ApiStringListCopy(const std::list<std::string>& source, std::list<std::string>& destination)
{
    std::list<std::string> copy;
    for (const std::string& element : source) {
        copy.push_back(std::string(element.c_str()));
    }
    destination.swap(copy);
}
