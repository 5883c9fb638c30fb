/*
 * Checks switching a process to another user, permanently or for a while, and the queries about
 * who owns a process and who is an administrator. Expected ids and groups are gathered first, from
 * getpwnam and the id tool, and compared with what the kernel reports after the switch. Tests that
 * change credentials or mounts do so inside RUN_ISOLATED, so that the test process keeps its own.
 * The fixture's tests need root, and so does the one that replaces the group file.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "Common/IPC/UnixImpersonate.h"
#include "include/ResultCodes.h"
#include "support/ExternalTool.h"
#include "support/Namespace.h"
#include "support/ScopedTempDir.h"

namespace {

// Real, effective and saved ids are kept apart because a temporary switch moves only some of them,
// while a permanent one must move all three.
struct Ids {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
};

Ids CurrentIds()
{
    Ids ids{};
    getresuid(&ids.ruid, &ids.euid, &ids.suid);
    getresgid(&ids.rgid, &ids.egid, &ids.sgid);
    return ids;
}

std::vector<gid_t> SortedGroups()
{
    // The first getgroups call only returns the count that sizes the vector, and the second fills
    // it. Sorting makes the lists comparable, as group order carries no meaning.
    std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
    groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
    std::sort(groups.begin(), groups.end());
    return groups;
}

// The groups `id -G` reports for a user: a judge that is not our code.
std::vector<gid_t> GroupsById(const std::string& user)
{
    judge::Result id = judge::Run({"id", "-G", user}, "");
    std::vector<gid_t> groups;
    std::istringstream in(id.out);
    gid_t gid;
    // Extraction stops at the end of the output or at the first text that is not a number. If the
    // tool printed nothing, the list is empty.
    while (in >> gid) {
        groups.push_back(gid);
    }
    std::sort(groups.begin(), groups.end());
    return groups;
}

class UnixImpersonateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            // A skip in SetUp also keeps the test body from running, so the bodies may assume root
            // and a filled-in nobody entry.
            GTEST_SKIP() << "switching users needs root";
        }
        passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nullptr, nobody);
        // The ids are copied out at once because getpwnam returns static storage that a later
        // lookup may overwrite.
        m_nobodyUid = nobody->pw_uid;
        m_nobodyGid = nobody->pw_gid;
    }

    uid_t m_nobodyUid = 0;
    gid_t m_nobodyGid = 0;
};

TEST_F(UnixImpersonateTest, PermanentSwitchChangesEveryIdAndIsNotUndone)
{
    // The expected groups are collected while the process is still root and outside the isolated
    // block.
    std::vector<gid_t> expectedGroups = GroupsById("nobody");
    RUN_ISOLATED(testns::Options(), [&] {
        {
            // The inner scope destroys the object before the ids are read, so the checks also
            // prove that its destructor does not undo a permanent switch.
            CUnixImpersonate impersonate("nobody");
            ASSERT_EQ(0, impersonate.PermanentlyBecomeUser());
        }
        Ids ids = CurrentIds();
        EXPECT_EQ(m_nobodyUid, ids.ruid);
        EXPECT_EQ(m_nobodyUid, ids.euid);
        EXPECT_EQ(m_nobodyUid, ids.suid);
        EXPECT_EQ(m_nobodyGid, ids.rgid);
        EXPECT_EQ(m_nobodyGid, ids.egid);
        EXPECT_EQ(m_nobodyGid, ids.sgid);
        EXPECT_EQ(expectedGroups, SortedGroups());
        // Nothing left that could take root back.
        EXPECT_NE(0, seteuid(0));
    });
}

TEST_F(UnixImpersonateTest, TemporarySwitchIsUndoneByStopAndByDestructor)
{
    // Stop takes the groups of user id 0 from the group database.
    std::vector<gid_t> rootGroups = GroupsById("root");
    std::vector<gid_t> nobodyGroups = GroupsById("nobody");
    RUN_ISOLATED(testns::Options(), [&] {
        CUnixImpersonate impersonate("nobody");
        ASSERT_EQ(0, impersonate.Start());
        Ids during = CurrentIds();
        // The real uid stays 0 during a temporary switch. That is what lets an otherwise
        // unprivileged process set its effective uid back to 0.
        EXPECT_EQ(0u, during.ruid);
        EXPECT_EQ(m_nobodyUid, during.euid);
        EXPECT_EQ(m_nobodyGid, during.egid);
        EXPECT_EQ(nobodyGroups, SortedGroups());
        ASSERT_EQ(0, impersonate.Stop());
        EXPECT_EQ(0u, geteuid());
        EXPECT_EQ(0u, getegid());

        {
            // No Stop call here: leaving the scope has to restore the effective uid and root's
            // groups through the destructor alone.
            CUnixImpersonate scoped("nobody");
            ASSERT_EQ(0, scoped.Start());
            EXPECT_EQ(m_nobodyUid, geteuid());
        }
        EXPECT_EQ(0u, geteuid());
        EXPECT_EQ(rootGroups, SortedGroups());
    });
}

TEST_F(UnixImpersonateTest, UnknownUserChangesNothing)
{
    // This runs in the test process itself, without isolation, because each call is expected to
    // fail before it changes an id.
    Ids before = CurrentIds();
    CUnixImpersonate impersonate("no-such-user-here");
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, impersonate.PermanentlyBecomeUser());
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, impersonate.Start());
    Ids after = CurrentIds();
    EXPECT_EQ(before.euid, after.euid);
    EXPECT_EQ(before.egid, after.egid);
    EXPECT_EQ(GLOBAL_ERROR_NULL_POINTER, impersonate.impersonate(nullptr, true));

    CUnixImpersonate::UserIdentity identity;
    // An unknown name and a missing one give different codes: a well-formed name with no entry is
    // UNEXPECTED, while an empty or null name is BAD_PARAMETER.
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, CUnixImpersonate::LookUpUser("no-such-user-here", identity));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CUnixImpersonate::LookUpUser("", identity));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CUnixImpersonate::LookUpUser(nullptr, identity));
}

TEST_F(UnixImpersonateTest, IdentityLookedUpBeforeForkIsAppliedInTheChild)
{
    CUnixImpersonate::UserIdentity identity;
    ASSERT_EQ(0, CUnixImpersonate::LookUpUser("nobody", identity));
    EXPECT_EQ(m_nobodyUid, identity.uid);
    EXPECT_EQ(m_nobodyGid, identity.gid);
    std::vector<gid_t> groups = identity.groups;
    // The lookup promises no order, so a sorted copy is compared while identity keeps the list as
    // it was returned.
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(GroupsById("nobody"), groups);

    RUN_ISOLATED(testns::Options(), [&] {
        const char* failedCall = nullptr;
        // Only the prepared identity is handed over, so the user database is consulted by
        // LookUpUser beforehand. The saved ids are checked below because they are the ones that
        // could bring root back.
        ASSERT_EQ(0, CUnixImpersonate::BecomeUserAfterFork(identity, failedCall));
        Ids ids = CurrentIds();
        EXPECT_EQ(m_nobodyUid, ids.suid);
        EXPECT_EQ(m_nobodyGid, ids.sgid);
        EXPECT_EQ(groups, SortedGroups());
        // An unprivileged process cannot switch again, and says which call failed.
        CUnixImpersonate::UserIdentity root;
        // The process is nobody by now, and replacing supplementary groups needs privilege, so the
        // switch stops at setgroups with EPERM and failedCall names that call.
        EXPECT_EQ(EPERM, CUnixImpersonate::BecomeUserAfterFork(root, failedCall));
        EXPECT_STREQ("setgroups", failedCall);
    });
}

TEST(UnixImpersonateQueryTest, OwnerOfAProcess)
{
    std::string name;
    ASSERT_EQ(0, CUnixImpersonate::GetUsernameOwningProcess(static_cast<uint32_t>(getpid()), name));
    passwd* self = getpwuid(getuid());
    ASSERT_NE(nullptr, self);
    EXPECT_EQ(self->pw_name, name);

    // The id of a child already reaped belongs to no process.
    pid_t child = fork();
    if (child == 0) {
        // _exit skips the exit handlers and stream flushing that the child inherited from the test
        // program.
        _exit(0);
    }
    ASSERT_GT(child, 0);
    // Until it is reaped, an exited child still holds its process id and owner, so the lookup has
    // to wait for this call.
    waitpid(child, nullptr, 0);
    // The marker value proves that a failed lookup leaves the output string alone.
    name = "unchanged";
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED,
              CUnixImpersonate::GetUsernameOwningProcess(static_cast<uint32_t>(child), name));
    EXPECT_EQ("unchanged", name);
}

// Administrators come from the member lists of "admin" and "wheel" in the
// group file, shown to a private mount namespace only.
TEST(UnixImpersonateQueryTest, AdministratorsAreListedMembersOfAdminOrWheel)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "a private group file needs root";
    }
    ScopedTempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("group"),
                               "root:x:0:\n"
                               "admin:x:80:alice,bob\n"
                               "wheel:x:10:carol\n"
                               "staff:x:20:dave\n"
                               "empty:x:30:\n"));
    // Lookups are limited to the local files, so no other name service configured on the machine
    // can add groups or members.
    ASSERT_TRUE(WriteFileBytes(dir.file("nsswitch.conf"), "passwd: files\ngroup: files\n"));
    RUN_ISOLATED(testns::Options(), [&] {
        // The bind mount lays the prepared file over the real one, so lookups through the C
        // library read the test's groups.
        ASSERT_EQ(0, mount(dir.file("group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr));
        ASSERT_EQ(0,
                  mount(dir.file("nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr));
        // Only the member lists count: dave is listed, but in staff, and root is named in neither
        // administrator group.
        const struct {
            const char* user;
            bool admin;
        } cases[] = {
            {"alice", true}, {"bob", true},    {"carol", true},
            {"dave", false}, {"Alice", false},  // exact comparison
            {"root", false},  // primary group of wheel's id, but not listed
            {"", false},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(c.admin, CUnixImpersonate::UserHasAdminRights(c.user)) << c.user;
        }
    });

    // Without an "admin" group, "wheel" alone decides.
    ASSERT_TRUE(WriteFileBytes(dir.file("group"), "wheel:x:10:carol\n"));
    RUN_ISOLATED(testns::Options(), [&] {
        // The mounts of the first block were private to it, so both files are mounted again here.
        // With the admin line gone, alice loses her rights while carol keeps hers through wheel.
        ASSERT_EQ(0, mount(dir.file("group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr));
        ASSERT_EQ(0,
                  mount(dir.file("nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr));
        EXPECT_TRUE(CUnixImpersonate::UserHasAdminRights("carol"));
        EXPECT_FALSE(CUnixImpersonate::UserHasAdminRights("alice"));
    });
}

}  // namespace
