#pragma once
// Switches the process's user and group identity to a named user, either for
// a while (effective ids only, undone by Stop or the destructor) or for good
// (real, effective and saved ids, as a launched program's child does before
// it executes the program). Also answers which user owns a process and
// whether a user is an administrator.
//
// The ids are process-wide and the class takes no lock: switch only where no
// other thread depends on the identity (a forked child, a test process).

#include <pwd.h>
#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>

class CUnixImpersonate {
public:
    // What a forked child needs to become a user, looked up before the fork:
    // password and group lookups are not async-signal-safe, so the child may
    // only apply ids it already holds.
    struct UserIdentity {
        uid_t uid = 0;
        gid_t gid = 0;
        std::vector<gid_t> groups;  // supplementary groups, primary included
    };

    // A null name is kept as an empty one.
    explicit CUnixImpersonate(const char* userName);
    // Switches back when a temporary switch is in force; a failure is only logged.
    ~CUnixImpersonate();
    CUnixImpersonate(const CUnixImpersonate&) = delete;
    CUnixImpersonate& operator=(const CUnixImpersonate&) = delete;

    // Temporary switch to the user. GLOBAL_ERROR_UNEXPECTED for an unknown
    // user or a failing call.
    long Start();
    // Back to user id 0 and its groups. GLOBAL_ERROR_UNEXPECTED (and still
    // impersonating) when a call fails.
    long Stop();
    // Permanent switch; nothing is left to undo afterwards.
    long PermanentlyBecomeUser();
    // The switch itself: supplementary groups, then group, then user.
    // GLOBAL_ERROR_NULL_POINTER for a null entry.
    long impersonate(const passwd* entry, bool permanent);

    // The name of the real user of the process. GLOBAL_ERROR_UNEXPECTED when
    // the process or its user's entry is not found, GLOBAL_ERROR_NULL_POINTER
    // for an entry without a name.
    static long GetUsernameOwningProcess(uint32_t processId, std::string& userName);
    // True when the user is listed as a member of the group "admin", or else
    // of "wheel" (a primary group alone does not count). Case-sensitive.
    static bool UserHasAdminRights(const std::string& userName);

    // Fills identity for the named user. GLOBAL_ERROR_BAD_PARAMETER for a
    // null or empty name, GLOBAL_ERROR_UNEXPECTED for an unknown user or a
    // failed group lookup (logged).
    static long LookUpUser(const char* userName, UserIdentity& identity);
    // Permanently becomes the identity: groups, then group id, then user id.
    // Async-signal-safe (no allocation, no locks, no logging): for a forked
    // child. Returns 0, or an errno value with failedCall naming the call.
    static int BecomeUserAfterFork(const UserIdentity& identity, const char*& failedCall);

private:
    std::string m_userName;
    bool m_bImpersonating;
};
