/*
 * Moves the calling process into fresh namespaces, so that it and the children it starts
 * afterwards have a network, and for program runs also mounts, of their own. A failing step ends
 * the sequence through Fail, and the steps already done are not undone.
 */
#include "support/Isolation.h"

#include <net/if.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace benchpair {

namespace {

bool Fail(const std::string& what)
{
    std::fprintf(stderr, "%s: %s (the benchmark needs root)\n", what.c_str(), strerror(errno));
    return false;
}

bool LoopbackUp()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return Fail("socket");
    }
    ifreq request = {};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first so that setting these two keeps the others.
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up || Fail("loopback up");
}

}  // namespace

bool IsolateNetwork()
{
    if (unshare(CLONE_NEWNET) != 0) {
        return Fail("unshare(CLONE_NEWNET)");
    }
    return LoopbackUp();
}

bool IsolateProgramRun(std::string& home)
{
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        return Fail("unshare");
    }
    // Without private propagation the tmpfs mounts below could spread to the namespace this
    // process came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Fail("mount --make-rprivate /");
    }
    const passwd* user = getpwuid(geteuid());
    if (user == nullptr || user->pw_dir == nullptr) {
        return Fail("getpwuid");
    }
    home = user->pw_dir;
    setenv("HOME", home.c_str(), 1);
    // The empty tmpfs hides what these directories held, for this process and its children only.
    for (const std::string& where : {std::string("/opt"), home}) {
        if (mount("none", where.c_str(), "tmpfs", 0, "mode=0755") != 0) {
            return Fail("mount tmpfs " + where);
        }
    }
    return LoopbackUp();
}

}  // namespace benchpair
