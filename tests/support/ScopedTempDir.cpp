#include "support/ScopedTempDir.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

ScopedTempDir::ScopedTempDir() : m_owner(getpid())
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vpntest.XXXXXX").string();
    // An empty path would turn every seam built on it (the install root,
    // the home folder) back to the machine's real folders: a full disk must
    // stop the test instead.
    if (mkdtemp(&pattern[0]) == nullptr) {
        throw std::runtime_error("no temporary directory " + pattern + ": " + strerror(errno));
    }
    m_path = pattern;
}

ScopedTempDir::~ScopedTempDir()
{
    if (!m_path.empty() && getpid() == m_owner) {
        std::error_code ignored;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
}

std::string ScopedTempDir::file(const std::string& name) const { return m_path + "/" + name; }

bool WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // The bytes reach the file only when the stream flushes: a write the
    // file refuses shows up at the close.
    out.close();
    return !out.fail();
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
