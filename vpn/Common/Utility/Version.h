#pragma once
// A version number read from text: integer components split at separator
// characters, compared component by component with missing ones counting
// as 0.

#include <string>
#include <vector>

class Version {
public:
    // Splits text at any character of separators; each piece reads as atoi
    // would (a piece without digits is 0). An empty text or an empty set
    // gives one component. A trailing separator adds a trailing 0.
    Version(const std::string& text, const std::string& separators);

    // 1 when this version is greater, -1 when smaller, 0 when equal.
    int compare(const Version& other) const;
    // True when the shorter of the two is a prefix of the other.
    bool HaveCommonPrefix(const Version& other) const;
    // Components from index start on, in decimal, joined by separator.
    std::string ToString(unsigned long start, const std::string& separator) const;

    const std::vector<int>& Components() const { return m_components; }

private:
    std::vector<int> m_components;
};
