#include "support/Namespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/ChildProcess.h"
#include "support/LeakCheck.h"
#include "support/ScopedTempDir.h"

namespace testns {

namespace {

constexpr int kSetupFailed = 2;

[[noreturn]] void setupFailure(const char* what)
{
    fprintf(stderr, "isolated child: %s failed: %s\n", what, strerror(errno));
    fflush(stderr);
    _exit(kSetupFailed);
}

const char* const kOverlaidFiles[][2] = {
    {"hosts", "/etc/hosts"},
    {"nsswitch.conf", "/etc/nsswitch.conf"},
    {"resolv.conf", "/etc/resolv.conf"},
};

void bringLoopbackUp()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        setupFailure("socket for lo");
    }
    ifreq request;
    memset(&request, 0, sizeof(request));
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        setupFailure("SIOCGIFFLAGS lo");
    }
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
        setupFailure("SIOCSIFFLAGS lo");
    }
    close(fd);
}

void setUpChild(const Options& options, const std::string& scratch)
{
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        setupFailure("unshare");
    }
    // Private propagation keeps the bind mounts below out of the parent.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        setupFailure("making mounts private");
    }
    if (options.loopbackUp) {
        bringLoopbackUp();
    }
    if (options.hasHosts) {
        for (const auto& file : kOverlaidFiles) {
            std::string source = scratch + "/" + file[0];
            if (mount(source.c_str(), file[1], nullptr, MS_BIND, nullptr) != 0) {
                setupFailure(file[1]);
            }
        }
    }
}

}  // namespace

int RunIsolated(const Options& options, const std::function<void()>& body)
{
    // The one place that decides what a test needing namespaces does without
    // root: fail, with the reason.
    if (geteuid() != 0) {
        ADD_FAILURE() << "this test needs root for private namespaces (CI runs as root); run it as root";
        return kSetupFailed;
    }
    // The name-table files are written by the parent into a scratch
    // directory that it removes again once the child is gone (the child
    // leaves through _exit, so only the parent's copy removes it).
    ScopedTempDir scratchDir;
    // The child's temporary folders go under the scratch directory too: what
    // it makes once for its process (a certificate set behind a static) is
    // never removed by the child, which leaves through _exit, and a peer it
    // starts may be killed before it cleans up. Open to all like /tmp, for
    // the programs a body runs as another user.
    const std::string childTemp = scratchDir.file("tmp");
    if (chmod(scratchDir.path().c_str(), 0755) != 0 || mkdir(childTemp.c_str(), 0700) != 0 ||
        chmod(childTemp.c_str(), 01777) != 0) {
        ADD_FAILURE() << "cannot make the isolated child's temporary folder: " << strerror(errno);
        return kSetupFailed;
    }
    std::string scratch;
    if (options.hasHosts) {
        scratch = scratchDir.path();
        const std::string texts[] = {options.hosts, "hosts: " + options.hostsSources + "\n",
                                     options.resolvConf};
        for (size_t i = 0; i < 3; ++i) {
            if (!WriteFileBytes(scratch + "/" + kOverlaidFiles[i][0], texts[i])) {
                ADD_FAILURE() << "cannot write " << kOverlaidFiles[i][0];
            }
        }
    }

    // The child inherits the failures the test recorded so far: only its own count.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const ::testing::TestResult* recorded = test != nullptr ? test->result() : nullptr;
    const int recordedBefore = recorded != nullptr ? recorded->total_part_count() : 0;
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        if (setenv("TMPDIR", childTemp.c_str(), 1) != 0) {
            setupFailure("setting TMPDIR");
        }
        setUpChild(options, scratch);
        body();
        testsupport::CheckLeaksBeforeExit();
        fflush(stdout);
        fflush(stderr);
        bool failed = recorded == nullptr && ::testing::Test::HasFailure();
        for (int i = recordedBefore; recorded != nullptr && i < recorded->total_part_count(); ++i) {
            failed = failed || recorded->GetTestPartResult(i).failed();
        }
        _exit(failed ? 1 : 0);
    }

    int result = kSetupFailed;
    if (child < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
    } else {
        int status = 0;
        if (!testproc::Reap(child, status)) {
            ADD_FAILURE() << "waitpid: " << strerror(errno);
        } else if (WIFEXITED(status)) {
            result = WEXITSTATUS(status);
        } else {
            result = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
    }
    return result;
}

bool WriteProcSys(const std::string& path, const std::string& value)
{
    if (!WriteFileBytes(path, value)) {
        return false;
    }
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) {
        return false;
    }
    int first = fgetc(file);
    fclose(file);
    return !value.empty() && first == value[0];
}

int BindSilentUdp(unsigned short port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace testns
