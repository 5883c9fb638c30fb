#pragma once
// The API library's own formatting function and the deep copies of string
// maps and lists that the public value classes use when they are copied.

#include <list>
#include <map>
#include <string>

class ApiUtil {
public:
    ApiUtil() {}
    virtual ~ApiUtil() {}

    // printf-style; the result is cut at 127 bytes.
    static std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Empties the destination, then copies every key and value (each up to
    // its first NUL). Keys that become equal by that cut: the first one in
    // key order wins.
    static void ApiStringMapCopy(const std::map<std::string, std::string>& source,
                                 std::map<std::string, std::string>& destination);
    // Empties the destination, then appends a copy of every element (each up
    // to its first NUL), in order.
    static void ApiStringListCopy(const std::list<std::string>& source, std::list<std::string>& destination);

    static const std::string EmptyString;
};
