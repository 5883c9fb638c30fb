#pragma once
// Texts from outside as they may reach the log: the parts that carry
// session secrets (cookie values, URL queries) are replaced by "****", the
// rest kept so that the log still says what happened.

#include <string>

namespace logmask {

// The URL text with its query and fragment (whatever follows the first "?"
// or "#", where tokens travel) replaced by "?****" or "#****". Any text is
// taken, parsable or not.
std::string Url(const std::string& text);

// Raw HTTP header lines with the value of every Set-Cookie, Set-Cookie2 and
// Cookie field masked (the cookie's name and attributes kept) and the query
// of every Location, Content-Location and Refresh field masked as Url does.
std::string Headers(const std::string& raw);

}  // namespace logmask
