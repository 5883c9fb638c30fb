/*
 * Changes the process's user and group ids and answers questions about users, groups and process
 * owners. Start and Stop form a pair around a temporary switch, and m_bImpersonating tells the
 * destructor whether Stop is still due. Password lookups go through a helper that owns the text
 * its entry points to. For a forked child the work is split: LookUpUser gathers the ids
 * beforehand, and BecomeUserAfterFork only applies them.
 */
#include "Common/IPC/UnixImpersonate.h"

#include <grp.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Common/Logging/AppLog.h"
#include "Common/Utility/SysUtils.h"
#include "include/ResultCodes.h"

namespace {

// Reentrant password lookups: other threads may look users up meanwhile.
class PasswordEntry {
public:
    // Returns 0 when found, else an errno value (ENOENT when there is no entry).
    int ByName(const char* name)
    {
        // The lambda reads the buffer's address and size at each call, so a retry after a resize
        // uses the new memory.
        return Fetch([&](passwd** found) {
            return getpwnam_r(name, &m_entry, m_buffer.data(), m_buffer.size(), found);
        });
    }
    int ById(uid_t uid)
    {
        return Fetch([&](passwd** found) {
            return getpwuid_r(uid, &m_entry, m_buffer.data(), m_buffer.size(), found);
        });
    }
    // The strings in the entry point into m_buffer, so they last only until the next lookup or the
    // end of this object.
    const passwd* Get() const { return &m_entry; }

private:
    template <typename Lookup>
    int Fetch(Lookup lookup)
    {
        m_buffer.resize(1024);
        for (;;) {
            passwd* found = nullptr;
            int err = lookup(&found);
            // ERANGE means the buffer was too small. It doubles from 1024 bytes up to 1 MiB, ten
            // times at most; an ERANGE at that size is returned as an error.
            if (err == ERANGE && m_buffer.size() < (1u << 20)) {
                m_buffer.resize(m_buffer.size() * 2);
                continue;
            }
            if (err != 0) {
                return err;
            }
            // The call returns 0 even when no entry matches; only the null pointer shows that.
            return found != nullptr ? 0 : ENOENT;
        }
    }

    passwd m_entry{};
    std::vector<char> m_buffer;
};

long logFailure(const char* call, int err)
{
    APPLOG_RETURN_CODE_MSG('E', call, GLOBAL_ERROR_UNEXPECTED, "%s", strerror(err));
    return GLOBAL_ERROR_UNEXPECTED;
}

// True when the group exists and lists the user among its members.
bool groupListsMember(const char* groupName, const std::string& userName)
{
    std::vector<char> buffer(4096);
    group entry{};
    for (;;) {
        group* found = nullptr;
        int err = getgrnam_r(groupName, &entry, buffer.data(), buffer.size(), &found);
        // The same doubling as for passwords, from 4096 bytes up to 4 MiB, as a group with many
        // members needs more room.
        if (err == ERANGE && buffer.size() < (1u << 22)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A failed lookup counts as "not a member", so an error never grants administrator status.
        if (err != 0 || found == nullptr || found->gr_mem == nullptr) {
            return false;
        }
        for (char** member = found->gr_mem; *member != nullptr; ++member) {
            if (userName == *member) {
                return true;
            }
        }
        return false;
    }
}

}  // namespace

CUnixImpersonate::CUnixImpersonate(const char* userName)
    : m_userName(userName != nullptr ? userName : ""), m_bImpersonating(false)
{}

CUnixImpersonate::~CUnixImpersonate()
{
    if (m_bImpersonating) {
        long rc = Stop();
        if (rc != 0) {
            APPLOG_RETURN_CODE('W', "CUnixImpersonate::Stop", rc);
        }
    }
}

long CUnixImpersonate::Start()
{
    PasswordEntry entry;
    int err = entry.ByName(m_userName.c_str());
    if (err != 0) {
        return logFailure("getpwnam", err);
    }
    long rc = impersonate(entry.Get(), false);
    if (rc != 0) {
        return rc;
    }
    // Set only once all the ids have changed, since it makes the destructor call Stop.
    m_bImpersonating = true;
    return 0;
}

long CUnixImpersonate::Stop()
{
    PasswordEntry root;
    int err = root.ById(0);
    if (err != 0) {
        return logFailure("getpwuid", err);
    }
    // Allowed while still running as the user, because the temporary switch left the real and
    // saved group ids alone.
    if (setegid(root.Get()->pw_gid) != 0) {
        return logFailure("setegid", errno);
    }
    // Must come before initgroups, which only root may call.
    if (seteuid(0) != 0) {
        return logFailure("seteuid", errno);
    }
    if (initgroups(root.Get()->pw_name, root.Get()->pw_gid) != 0) {
        return logFailure("initgroups", errno);
    }
    m_bImpersonating = false;
    return 0;
}

long CUnixImpersonate::PermanentlyBecomeUser()
{
    PasswordEntry entry;
    int err = entry.ByName(m_userName.c_str());
    if (err != 0) {
        return logFailure("getpwnam", err);
    }
    long rc = impersonate(entry.Get(), true);
    if (rc != 0) {
        return rc;
    }
    // Keeps the destructor from calling Stop, which could no longer get root back.
    m_bImpersonating = false;
    return 0;
}

long CUnixImpersonate::impersonate(const passwd* entry, bool permanent)
{
    if (entry == nullptr) {
        APPLOG_RETURN_CODE('E', "getpwnam", GLOBAL_ERROR_NULL_POINTER);
        return GLOBAL_ERROR_NULL_POINTER;
    }
    // Setting the supplementary groups needs root, so it comes before the user id changes. Left
    // out, the process would keep the groups it had before.
    if (initgroups(entry->pw_name, entry->pw_gid) != 0) {
        return logFailure("initgroups", errno);
    }
    // The group first: once the user id is gone, so is the right to change it.
    if (permanent) {
        // Called as root, setgid and setuid replace the real, effective and saved ids together,
        // which is why there is no way back.
        if (setgid(entry->pw_gid) != 0) {
            return logFailure("setgid", errno);
        }
        if (setuid(entry->pw_uid) != 0) {
            return logFailure("setuid", errno);
        }
        return 0;
    }
    // The effective ids alone change here; the real and saved ones remain for Stop to return to.
    if (setegid(entry->pw_gid) != 0) {
        return logFailure("setegid", errno);
    }
    if (seteuid(entry->pw_uid) != 0) {
        return logFailure("seteuid", errno);
    }
    return 0;
}

long CUnixImpersonate::GetUsernameOwningProcess(uint32_t processId, std::string& userName)
{
    kinfo_proc* listed = nullptr;
    size_t count = 0;
    GetBSDProcessList(&listed, &count);
    // Takes ownership of the list, so it is freed on every path out.
    ProcessListPtr processes(listed);
    // A process that is not found is looked up as a user id that normally
    // does not exist, so the answer is a failure.
    uid_t uid = static_cast<uid_t>(0xFFFFFFFFu);
    for (size_t i = 0; i < count; ++i) {
        if (static_cast<uint32_t>(processes.get()[i].pid) == processId) {
            // The real user id, not the effective one: a set-user-ID program is attributed to the
            // user who started it.
            uid = processes.get()[i].ruid;
            break;
        }
    }
    processes.reset();

    PasswordEntry entry;
    int err = entry.ById(uid);
    if (err != 0) {
        return logFailure("getpwuid", err);
    }
    if (entry.Get()->pw_name == nullptr) {
        APPLOG_RETURN_CODE('E', "getpwuid", GLOBAL_ERROR_NULL_POINTER);
        return GLOBAL_ERROR_NULL_POINTER;
    }
    userName = entry.Get()->pw_name;
    return 0;
}

bool CUnixImpersonate::UserHasAdminRights(const std::string& userName)
{
    return groupListsMember("admin", userName) || groupListsMember("wheel", userName);
}

long CUnixImpersonate::LookUpUser(const char* userName, UserIdentity& identity)
{
    if (userName == nullptr || userName[0] == '\0') {
        APPLOG_RETURN_CODE('E', "CUnixImpersonate::LookUpUser", GLOBAL_ERROR_BAD_PARAMETER);
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    PasswordEntry entry;
    int err = entry.ByName(userName);
    if (err != 0) {
        return logFailure("getpwnam", err);
    }
    identity.uid = entry.Get()->pw_uid;
    identity.gid = entry.Get()->pw_gid;

    // A first guess that spares most users a second pass. If 20 groups are needed and wanted comes
    // back as 20, the next pass runs with 20 slots.
    int count = 16;
    for (;;) {
        identity.groups.resize(static_cast<size_t>(count));
        int wanted = count;
        if (getgrouplist(userName, identity.gid, identity.groups.data(), &wanted) >= 0) {
            // On success wanted holds the number of groups stored, so unused slots are cut off:
            // with 3 groups, 16 shrinks to 3.
            identity.groups.resize(static_cast<size_t>(wanted));
            return 0;
        }
        // getgrouplist reports the size it needs through wanted.
        if (wanted <= count || wanted > 65536) {
            return logFailure("getgrouplist", EINVAL);
        }
        count = wanted;
    }
}

int CUnixImpersonate::BecomeUserAfterFork(const UserIdentity& identity, const char*& failedCall)
{
    // Groups and group id come first, since both need the root rights that setuid gives up. On
    // failure the function stops at once, with the earlier changes still in force.
    if (setgroups(identity.groups.size(), identity.groups.data()) != 0) {
        failedCall = "setgroups";
        return errno;
    }
    if (setgid(identity.gid) != 0) {
        failedCall = "setgid";
        return errno;
    }
    if (setuid(identity.uid) != 0) {
        failedCall = "setuid";
        return errno;
    }
    return 0;
}
