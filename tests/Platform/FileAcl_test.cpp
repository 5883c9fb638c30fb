// The reading of access ACL values built here in the kernel's layout; the
// kernel's own values are read in the scripting manager's tests, which set
// them on real files.

#include "Platform/FileAcl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/PosixAcl.h"

// Inside the helpers' namespace, so no using-directive reaches the sources
// batched after this one.
namespace testacl {
namespace {

// Common entries for the tables below. kNoId fills the id of entries that stand for the file's own
// owner, group, others or mask; only named users and groups carry a real one.
const Entry kOwner{kUserObj, kR | kW | kX, kNoId};
const Entry kOwningGroup{kGroupObj, kR | kX, kNoId};
const Entry kOthers{kOther, kR | kX, kNoId};
const Entry kMaskAll{kMask, kR | kW | kX, kNoId};
const Entry kMaskNoWrite{kMask, kR | kX, kNoId};

// Who may write apart from the owner. There is no field for the owner, so kOwner's write bit never
// shows up in a result.
struct Expected {
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
    bool owningGroup;
    bool others;
};

// A named user or group, or the owning group, counts as a writer only if both its own entry and
// the mask grant write. For example, user 4242 with read and write under a mask of read and
// execute keeps only read and is not listed. Others are not bounded by the mask, and the mask
// counts wherever it stands in the list.
TEST(FileAcl, WritersAfterTheMask)
{
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        Expected writers;
    } cases[] = {
        {"owner, group and others only", {kOwner, kOwningGroup, kOthers}, {{}, {}, false, false}},
        {"no entries at all", {}, {{}, {}, false, false}},
        {"named user granted write",
         {kOwner, {kUser, kR | kW, 4242}, {kUser, kR, 4243}, kOwningGroup, kMaskAll, kOthers},
         {{4242}, {}, false, false}},
        {"named groups granted write",
         {kOwner, kOwningGroup, {kGroup, kW, 0}, {kGroup, kR | kW | kX, 4242}, kMaskAll, kOthers},
         {{}, {0, 4242}, false, false}},
        // The mask bounds named users, named groups and the owning group.
        {"write taken away by the mask",
         {kOwner,
          {kUser, kR | kW, 4242},
          {kGroupObj, kR | kW, kNoId},
          {kGroup, kW, 4242},
          kMaskNoWrite,
          kOthers},
         {{}, {}, false, false}},
        {"mask before the entries it bounds",
         {kMaskNoWrite, {kUser, kR | kW, 4242}, kOwner, kOwningGroup, kOthers},
         {{}, {}, false, false}},
        {"owning group and others granted write, the mask leaving the others",
         {kOwner, {kGroupObj, kR | kW, kNoId}, kMaskAll, {kOther, kW, kNoId}},
         {{}, {}, true, true}},
        {"others granted write past a mask without it",
         {kOwner, kOwningGroup, kMaskNoWrite, {kOther, kW, kNoId}},
         {{}, {}, false, true}},
        {"owning group without a mask", {kOwner, {kGroupObj, kW, kNoId}, kOthers}, {{}, {}, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string value = Value(c.entries);
        Platform::AclWriters writers;
        // The value is binary and may contain zero bytes, so its size is passed along with the
        // pointer.
        ASSERT_TRUE(Platform::ParsePosixAccessAcl(reinterpret_cast<const unsigned char*>(value.data()),
                                                  value.size(), writers));
        EXPECT_EQ(c.writers.users, writers.users);
        EXPECT_EQ(c.writers.groups, writers.groups);
        EXPECT_EQ(c.writers.owningGroup, writers.owningGroup);
        EXPECT_EQ(c.writers.others, writers.others);
    }
}

// A value that is not an ACL of the known layout is refused whole: read as
// far as it goes, it could hide a writer.
TEST(FileAcl, ValuesOfAnotherLayoutAreRefused)
{
    // A well-formed value that the first rows shorten or extend by a few bytes, so the length is
    // all that is wrong with them.
    const std::string good = Value({kOwner, {kUser, kW, 4242}, kOwningGroup, kMaskAll, kOthers});
    // The wrong byte order row uses 0x02000000, which is 2 with its four bytes reversed. In the
    // row with two masks the first would hide user 4242 and the second would let it write, so
    // choosing either one would be a guess.
    struct Case {
        const char* what;
        std::string value;
    } cases[] = {
        {"empty", ""},
        {"header cut short", good.substr(0, 3)},
        {"entry cut short", good.substr(0, good.size() - 1)},
        {"one byte too many", good + '\0'},
        {"version 1", Value({kOwner, kOwningGroup, kOthers}, 1)},
        {"version 2 in the wrong byte order", Value({kOwner, kOwningGroup, kOthers}, 0x02000000)},
        {"unknown tag", Value({kOwner, kOwningGroup, {0x40, kW, 4242}, kOthers})},
        {"two owner entries", Value({kOwner, kOwner, kOwningGroup, kOthers})},
        {"two owning group entries", Value({kOwner, kOwningGroup, kOwningGroup, kOthers})},
        {"two masks, the second granting write",
         Value({kOwner, {kUser, kW, 4242}, kMaskNoWrite, kMaskAll, kOthers})},
        {"two others entries", Value({kOwner, kOwningGroup, kOthers, {kOther, kW, kNoId}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Platform::AclWriters writers;
        // Filled in beforehand to show that a refused value also clears the output; a caller must
        // not be left with writers from an earlier parse.
        writers.others = true;
        writers.users.push_back(1);
        EXPECT_FALSE(Platform::ParsePosixAccessAcl(reinterpret_cast<const unsigned char*>(c.value.data()),
                                                   c.value.size(), writers));
        EXPECT_TRUE(writers.users.empty());
        EXPECT_TRUE(writers.groups.empty());
        EXPECT_FALSE(writers.owningGroup);
        EXPECT_FALSE(writers.others);
    }
}

}  // namespace
}  // namespace testacl
