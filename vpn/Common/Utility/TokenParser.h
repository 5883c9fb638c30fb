#pragma once
// A cursor over a private copy of a text that hands out the pieces between
// delimiters. Usual pattern: NextToken until it returns false, then RestOfStr
// once for the last piece. Owned by the one function that builds it.

#include <string>

template <typename T>
class TTokenParser {
public:
    typedef std::basic_string<T> string_type;

    explicit TTokenParser(const string_type& text) : m_text(text), m_pos(0) {}

    // The bytes from the position up to the first byte that is in the set;
    // the position moves past that byte. False (position unchanged) at the
    // end, for an empty set, or when no delimiter follows.
    bool NextToken(string_type& token, string_type delimiters)
    {
        token.clear();
        if (m_pos >= m_text.size() || delimiters.empty()) {
            return false;
        }
        size_t found = m_text.find_first_of(delimiters, m_pos);
        if (found == string_type::npos) {
            return false;
        }
        token.assign(m_text, m_pos, found - m_pos);
        m_pos = found + 1;
        return true;
    }

    // As NextToken, with the delimiter searched as a whole string.
    bool NextTokenStr(string_type& token, const string_type& delimiter)
    {
        token.clear();
        if (m_pos >= m_text.size() || delimiter.empty()) {
            return false;
        }
        size_t found = m_text.find(delimiter, m_pos);
        if (found == string_type::npos) {
            return false;
        }
        token.assign(m_text, m_pos, found - m_pos);
        m_pos = found + delimiter.size();
        return true;
    }

    // Everything from the position to the end; false when nothing is left.
    bool RestOfStr(string_type& rest)
    {
        rest.clear();
        if (m_pos >= m_text.size()) {
            return false;
        }
        rest.assign(m_text, m_pos, string_type::npos);
        m_pos = m_text.size();
        return true;
    }

private:
    const string_type m_text;
    size_t m_pos;  // next unread character; never decreases
};

typedef TTokenParser<char> CTokenParser;
