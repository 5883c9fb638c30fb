#pragma once
// A private temporary directory for one test, removed with everything in it
// when the object goes away. Only the process that made it removes it: a
// forked child that ends through exit() runs the destructors of the
// parent's objects too, and must not take the parent's folders with it.
// Throws std::runtime_error when the directory cannot be made, so that no
// test runs with an empty path in its seams.

#include <sys/types.h>

#include <string>

class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string m_path;
    pid_t m_owner;
};

// Whole-file helpers for fixtures.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
