/*
 * Exercises CHModuleMgr against two real shared libraries that export the same function with
 * different answers, 41 and 42. The answer shows which library a holder has, and IsLoaded asks the
 * dynamic loader whether a library is still in the process. Together they show when the holder
 * opens, closes, or passes on a library through loading, assignment, Attach, Detach and
 * destruction. Failure paths are checked by result code and by what reaches the captured log.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <string>
#include <vector>

#include "Common/Utility/Win/HModuleMgr.h"
#include "include/ResultCodes.h"
#include "support/CapturingLogger.h"

namespace {

typedef int (*AnswerFunc)();

// Both paths come from macros that must be defined when this code is compiled.
const char* const kModule41 = VPN_TEST_MODULE_41;
const char* const kModule42 = VPN_TEST_MODULE_42;

// True while the process still has the library loaded (asks without loading).
bool IsLoaded(const char* path)
{
    // A successful dlopen adds a reference even with RTLD_NOLOAD, so the handle has to be closed
    // again or the check itself would keep the library loaded.
    void* handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

// Gives -1 when the lookup fails, which cannot be confused with 41 or 42.
int CallAnswer(CHModuleMgr& holder)
{
    void* address = nullptr;
    if (holder.STGetProcAddress(address, "test_module_answer") != 0 || address == nullptr) {
        return -1;
    }
    return reinterpret_cast<AnswerFunc>(address)();
}

TEST(HModuleMgrTest, LoadsLooksUpAndClosesOnDestruction)
{
    {
        CHModuleMgr holder;
        ASSERT_EQ(0, holder.STLoadLibrary(kModule41, false));
        EXPECT_TRUE(IsLoaded(kModule41));
        EXPECT_EQ(41, CallAnswer(holder));

        // Starts non-null to show that a failed lookup resets the caller's pointer.
        void* address = reinterpret_cast<void*>(1);
        EXPECT_EQ(GLOBAL_ERROR_NULL_POINTER, holder.STGetProcAddress(address, "no_such_symbol"));
        EXPECT_EQ(nullptr, address);
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, holder.STGetProcAddress(address, nullptr));
    }
    EXPECT_FALSE(IsLoaded(kModule41));
}

TEST(HModuleMgrTest, FailuresBeforeAnyLoad)
{
    ScopedLogCapture capture;
    CHModuleMgr holder;
    void* address = nullptr;
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, holder.STGetProcAddress(address, "test_module_answer"));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, holder.STLoadLibrary(nullptr, false));
    EXPECT_EQ(0, holder.STFreeLibrary());

    // The last argument set to true keeps the failure out of the log; the same call with false
    // must log the path.
    EXPECT_EQ(GLOBAL_ERROR_NOT_INITIALIZED, holder.STLoadLibrary("/nonexistent/libnothing.so", true));
    EXPECT_TRUE(capture.logger().Records().empty());
    EXPECT_EQ(GLOBAL_ERROR_NOT_INITIALIZED, holder.STLoadLibrary("/nonexistent/libnothing.so", false));
    EXPECT_TRUE(capture.logger().Contains("libnothing.so"));
}

// The failure log names the entry the caller used.
TEST(HModuleMgrTest, FailedLoadLogNamesTheEntryCalled)
{
    const struct {
        const char* entry;
        std::function<long(CHModuleMgr&)> load;
    } cases[] = {
        {"STLoadLibrary",
         [](CHModuleMgr& h) { return h.STLoadLibrary("/nonexistent/libnothing.so", false); }},
        {"STLoadLibraryEx",
         [](CHModuleMgr& h) { return h.STLoadLibraryEx("/nonexistent/libnothing.so", RTLD_NOW, false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        ScopedLogCapture capture;
        CHModuleMgr holder;
        EXPECT_EQ(GLOBAL_ERROR_NOT_INITIALIZED, c.load(holder));
        const std::vector<LogRecord> records = capture.logger().Records();
        // Exactly one record, so one entry does not log again through the other.
        ASSERT_EQ(1u, records.size());
        EXPECT_NE(std::string::npos, records[0].text.find(std::string("Function: ") + c.entry + "\n"))
            << records[0].text;
    }
}

TEST(HModuleMgrTest, LoadingAnotherLibraryClosesTheFirst)
{
    CHModuleMgr holder;
    ASSERT_EQ(0, holder.STLoadLibraryEx(kModule41, RTLD_NOW, false));
    ASSERT_EQ(0, holder.STLoadLibrary(kModule42, false));
    EXPECT_FALSE(IsLoaded(kModule41));
    EXPECT_EQ(42, CallAnswer(holder));

    // A failed load still lets go of what was held.
    EXPECT_EQ(GLOBAL_ERROR_NOT_INITIALIZED, holder.STLoadLibrary("/nonexistent/libnothing.so", true));
    EXPECT_FALSE(IsLoaded(kModule42));
}

TEST(HModuleMgrTest, OwnershipMovesWithAssignmentAttachAndDetach)
{
    CHModuleMgr source;
    ASSERT_EQ(0, source.STLoadLibrary(kModule41, false));
    {
        CHModuleMgr target;
        ASSERT_EQ(0, target.STLoadLibrary(kModule42, false));
        // Assignment closes the target's own library 42 and empties the source, whose next lookup
        // fails as it does before any load.
        target = source;
        EXPECT_FALSE(IsLoaded(kModule42));
        EXPECT_EQ(41, CallAnswer(target));
        void* address = nullptr;
        EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, source.STGetProcAddress(address, "test_module_answer"));

        // Assigning through a reference makes a self-assignment, which must not close the library
        // it is about to keep.
        CHModuleMgr& same = target;
        target = same;
        EXPECT_EQ(41, CallAnswer(target));

        // Detach hands the library out still open; Attach takes it back.
        void* handle = target.Detach();
        EXPECT_TRUE(IsLoaded(kModule41));
        // The target is empty by now, so its destruction at the end of this block leaves library
        // 41 open for the source.
        source.Attach(handle);
    }
    EXPECT_TRUE(IsLoaded(kModule41));
    EXPECT_EQ(41, CallAnswer(source));
    EXPECT_EQ(0, source.STFreeLibrary());
    EXPECT_FALSE(IsLoaded(kModule41));
}

}  // namespace
