#pragma once
// Sets (or unsets) environment variables for the scope of a test and puts
// the previous values back afterwards. Tests that use it run on one thread.

#include <map>
#include <string>

class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void Set(const std::string& name, const std::string& value);
    void Unset(const std::string& name);

private:
    void Remember(const std::string& name);
    // Previous values; absent when the variable was not set.
    std::map<std::string, std::pair<bool, std::string>> m_saved;
};
