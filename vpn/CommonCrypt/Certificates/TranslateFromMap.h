#pragma once
// Turns keys into the texts a fixed table gives them. Holds its own copy of
// the table, so the copy cannot change under a caller walking it.

#include <list>
#include <map>
#include <string>
#include <type_traits>

#include "Common/Logging/AppLog.h"
#include "include/ResultCodes.h"

template <typename Key = unsigned int, typename Value = std::string>
class CTranslateFromMap {
    static_assert(std::is_unsigned<Key>::value, "keys are unsigned codes");

public:
    explicit CTranslateFromMap(const std::map<Key, Value>& table) : m_table(table) {}

    // Appends the text of each key of [first, last) to out, in order. A key
    // without a text is logged and skipped, so one unknown key never hides the
    // texts of the keys after it; GLOBAL_ERROR_BAD_PARAMETER then tells the
    // caller the list is short.
    template <typename InputIt>
    long Translate(InputIt first, InputIt last, std::list<Value>& out) const
    {
        long result = 0;
        for (; first != last; ++first) {
            const Key key = static_cast<Key>(*first);
            auto found = m_table.find(key);
            if (found == m_table.end()) {
                result = GLOBAL_ERROR_BAD_PARAMETER;
                APPLOG_RETURN_CODE_MSG('W', "CTranslateFromMap::Translate", result, "key 0x%llX has no text",
                                       static_cast<unsigned long long>(key));
                continue;
            }
            out.push_back(found->second);
        }
        return result;
    }

private:
    const std::map<Key, Value> m_table;
};
