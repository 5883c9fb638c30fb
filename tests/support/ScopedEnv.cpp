/*
 * Saves each variable's state before its first change and restores it in the destructor.
 */
#include "support/ScopedEnv.h"

#include <cstdlib>

ScopedEnv::~ScopedEnv()
{
    for (const auto& entry : m_saved) {
        if (entry.second.first) {
            setenv(entry.first.c_str(), entry.second.second.c_str(), 1);
        } else {
            unsetenv(entry.first.c_str());
        }
    }
}

void ScopedEnv::Remember(const std::string& name)
{
    // Only the first call saves: after Set("A", "1") and Set("A", "2"), the value from before both
    // is restored.
    if (m_saved.count(name) != 0) {
        return;
    }
    const char* value = getenv(name.c_str());
    // The flag tells an empty variable from an unset one.
    m_saved[name] =
        value != nullptr ? std::make_pair(true, std::string(value)) : std::make_pair(false, std::string());
}

void ScopedEnv::Set(const std::string& name, const std::string& value)
{
    Remember(name);
    setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::Unset(const std::string& name)
{
    Remember(name);
    unsetenv(name.c_str());
}
