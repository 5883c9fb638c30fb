/* Runs a program and writes its peak resident set size in KiB (wait4's
 * ru_maxrss) on descriptor 3; exits with the program's status.
 *
 *   peak_rss <program> [arguments...]
 *
 * A process keeps the peak of the memory it had before exec as its own, so
 * a program started straight from a large benchmark process would report at
 * least that one's size. This launcher is small, and the program is forked
 * from it. */

#include <stdio.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        return 2;
    }
    pid_t child = fork();
    if (child < 0) {
        return 126;
    }
    if (child == 0) {
        close(3);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) {
        return 126;
    }
    dprintf(3, "%ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
