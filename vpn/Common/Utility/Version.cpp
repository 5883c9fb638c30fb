/*
 * Turns a version text into a list of integers and works only on that list afterwards. The
 * constructor cuts the text at separator characters and passes each piece to ReadComponent, so odd
 * input becomes a number rather than an error. Comparison, prefix test and printing then walk the
 * list by index.
 */
#include "Common/Utility/Version.h"

#include <climits>
#include <cstring>

namespace {

// Reads a piece as atoi does: leading white space, an optional sign, then the
// decimal digits up to the first other byte. Unlike atoi, a value beyond the
// range of int is held at the nearest limit instead of being undefined.
int ReadComponent(const std::string& piece)
{
    size_t i = 0;
    // strchr also finds the terminating NUL of its set, so without the NUL test a NUL byte would
    // be skipped as white space.
    while (i < piece.size() && piece[i] != '\0' && std::strchr(" \t\n\v\f\r", piece[i]) != nullptr) {
        ++i;
    }
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
        negative = piece[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        value = value * 10 + (piece[i] - '0');
        // The cap is one above INT_MAX so that "-2147483648" still reaches INT_MIN after negation.
        // Capping at each digit also keeps the next multiplication within long long.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

}  // namespace

Version::Version(const std::string& text, const std::string& separators)
{
    if (text.empty() || separators.empty()) {
        m_components.push_back(ReadComponent(text));
        return;
    }
    size_t pos = 0;
    for (;;) {
        size_t found = text.find_first_of(separators, pos);
        if (found == std::string::npos) {
            m_components.push_back(ReadComponent(text.substr(pos)));
            return;
        }
        m_components.push_back(ReadComponent(text.substr(pos, found - pos)));
        pos = found + 1;
        // A separator at the very end stands for one more component: "1.2." gives 1, 2, 0.
        if (pos >= text.size()) {
            m_components.push_back(0);
            return;
        }
    }
}

int Version::compare(const Version& other) const
{
    size_t n =
        m_components.size() > other.m_components.size() ? m_components.size() : other.m_components.size();
    // Running to the longer length makes "1.2" equal to "1.2.0" but smaller than "1.2.1".
    for (size_t i = 0; i < n; ++i) {
        int mine = i < m_components.size() ? m_components[i] : 0;
        int theirs = i < other.m_components.size() ? other.m_components[i] : 0;
        if (mine != theirs) {
            return mine > theirs ? 1 : -1;
        }
    }
    return 0;
}

bool Version::HaveCommonPrefix(const Version& other) const
{
    size_t m =
        m_components.size() < other.m_components.size() ? m_components.size() : other.m_components.size();
    // Missing components are not taken as 0 here: "1.2" and "1.2.5" share a prefix, though compare
    // tells them apart.
    for (size_t i = 0; i < m; ++i) {
        if (m_components[i] != other.m_components[i]) {
            return false;
        }
    }
    return true;
}

std::string Version::ToString(unsigned long start, const std::string& separator) const
{
    std::string text;
    // A start at or past the end gives an empty text.
    for (size_t i = start; i < m_components.size(); ++i) {
        if (i != start) {
            text += separator;
        }
        text += std::to_string(m_components[i]);
    }
    return text;
}
