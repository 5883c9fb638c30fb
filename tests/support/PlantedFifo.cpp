#include "support/PlantedFifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/WaitFor.h"

bool PlantFifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

bool EndsWithoutFifoWriter(const std::string& fifoPath, const std::function<void()>& work)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    bool ended = testwait::WaitUntil([&] { return done.load(); });
    // Release a reader blocked on the pipe, again and again until it ends:
    // a writer that opens and closes gives it an end of file.
    while (!done) {
        int fd = open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.join();
    return ended;
}
