#pragma once
// Runs a piece of a test in a forked child inside private namespaces, so a
// test may change what only root may change (the name table, the loopback
// interface, kernel network switches) without touching the machine.
//
// The child gets its own mount namespace (all mounts private, so nothing
// propagates back) and its own network namespace with only "lo", which is
// brought up. When a hosts text is given, the child's /etc/hosts shows it and
// name resolution is pinned to that file alone (nsswitch "hosts: files"), so
// no lookup ever reaches the machine's resolver.
//
// Failures inside the body are reported by GoogleTest in the child as they
// happen; the parent sees only the exit status.
//
// Needs root. Without it the calling test fails and says so instead of being
// skipped: CI runs as root, and a run that quietly skips these tests would
// look green while testing much less.
//
// The child is forked: call RunIsolated while the test runs no other threads
// of its own, since a lock another thread held at the fork stays held in the
// child. Processes the body starts inherit the namespaces (a peer on the
// child's loopback, for instance).
//
// The child's TMPDIR is a folder of the parent's, removed once the child is
// gone, so nothing the child or its processes leave there outlives the call.

#include <functional>
#include <string>

namespace testns {

struct Options {
    // Contents for /etc/hosts, used when hasHosts is set.
    bool hasHosts = false;
    std::string hosts;
    // The whole of /etc/resolv.conf (empty by default, so no server is
    // known). Used only together with hasHosts.
    std::string resolvConf;
    // The nsswitch "hosts:" sources; "files" keeps lookups off any DNS
    // server. Used only together with hasHosts.
    std::string hostsSources = "files";
    bool loopbackUp = true;
};

// Runs body in the child and returns its exit status: 0 when the body ran
// without a GoogleTest failure, 1 after a failure, 2 or more when the
// namespaces could not be set up (the reason is printed to stderr). Without
// root the body does not run: a test failure names the reason and 2 is
// returned.
int RunIsolated(const Options& options, const std::function<void()>& body);

// Writes a kernel switch (a /proc/sys file) and reads its first character
// back; meant for use inside RunIsolated. Returns false on failure.
bool WriteProcSys(const std::string& path, const std::string& value);

// Binds a UDP socket on 127.0.0.1 at the given port that never answers, for
// resolvers that must wait out their time-out. Returns the descriptor or -1.
int BindSilentUdp(unsigned short port);

}  // namespace testns

// Runs the body (a lambda, which may contain commas) isolated and fails the calling test when the child failed.
#define RUN_ISOLATED(options, ...)                                                                     \
    do {                                                                                               \
        int isolatedStatus__ = ::testns::RunIsolated((options), (__VA_ARGS__));                        \
        EXPECT_EQ(0, isolatedStatus__) << "isolated child failed (status " << isolatedStatus__ << ")"; \
    } while (0)

// The same with the default options: a private network namespace with only
// "lo", where a fixed port such as the agent's is free.
#define IN_NAMESPACE(...) RUN_ISOLATED(::testns::Options(), __VA_ARGS__)
