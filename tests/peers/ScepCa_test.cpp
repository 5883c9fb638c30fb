// The SCEP certificate authority's start-up: served on the port the kernel
// gives it, found through the server's own listening socket, and judged by
// curl; a server that cannot start ends the wait at once and says why.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "peers/ScepCa.h"
#include "support/ExternalTool.h"
#include "support/ScopedTempDir.h"

namespace {

struct StartCase {
    const char* name;
    // The program that serves the depot: empty for scepserver itself, or
    // the text of a planted script.
    const char* planted;
    bool ok;
    const char* inError;
};

TEST(ScepCa, StartsOnAPortOfItsOwnOrSaysWhyNot)
{
    const StartCase cases[] = {
        {"scepserver", "", true, ""},
        // Fails before it listens, as a server whose port another process
        // took would: the wait ends with the child, its words in the error.
        {"a server that ends before it listens",
         "#!/bin/sh\necho 'planted: listen tcp :0: bind: address already in use' >&2\nexit 1\n", false,
         "before it listened: planted: listen tcp :0: bind: address already in use"},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir;
        std::string program = "scepserver";
        if (*c.planted != '\0') {
            program = dir.file("planted-server");
            ASSERT_TRUE(WriteFileBytes(program, c.planted));
            ASSERT_EQ(0, chmod(program.c_str(), 0755));
        }
        scepca::ScepCa ca(dir.path(), "", program);
        EXPECT_EQ(c.ok, ca.ok()) << ca.error();
        EXPECT_NE(std::string::npos, ca.error().find(c.inError)) << ca.error();
        if (!c.ok) {
            continue;
        }
        ASSERT_TRUE(judge::Available("curl"));
        judge::Result caps = judge::Run({"curl", "-sS", "--max-time", "30", ca.url() + "?operation=GetCACaps"}, "");
        EXPECT_EQ(0, caps.exitStatus);
        EXPECT_NE(std::string::npos, caps.out.find("POSTPKIOperation")) << caps.out;
    }
}

}  // namespace
