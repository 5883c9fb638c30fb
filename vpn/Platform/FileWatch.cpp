/*
 * Reports writes to and deletion of open files through a non-blocking inotify queue. After opening
 * the queue, a caller arms a descriptor and then waits; arming records which descriptor and notes
 * belong to the inotify watch, and waiting uses those two maps to turn raw events back into the
 * caller's terms. A fired watch is spent, so the descriptor must be armed again before a later
 * wait can report it.
 */
#include "Platform/FileWatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

CFileWatchQueue::CFileWatchQueue() : m_queue(-1) {}

CFileWatchQueue::~CFileWatchQueue() { Close(); }

int CFileWatchQueue::Open()
{
    if (m_queue >= 0) {
        return 0;
    }
    m_queue = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return m_queue < 0 ? errno : 0;
}

void CFileWatchQueue::Close()
{
    if (m_queue >= 0) {
        close(m_queue);
        m_queue = -1;
    }
    m_watchToDescriptor.clear();
    m_armedNotes.clear();
}

int CFileWatchQueue::ArmOneShot(int descriptor, uint32_t notes)
{
    if (m_queue < 0) {
        return EBADF;
    }
    uint32_t mask = IN_ONESHOT;
    if (notes & FILE_WATCH_WRITE) {
        mask |= IN_MODIFY;
    }
    if (notes & FILE_WATCH_DELETE) {
        // Unlinking a file that is still open only drops its link count
        // (IN_ATTRIB); IN_DELETE_SELF follows when the inode goes away.
        mask |= IN_ATTRIB | IN_DELETE_SELF;
    }
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/fd/%d", descriptor);
    struct stat info;
    if (fstat(descriptor, &info) != 0) {
        return errno;
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        return ENOTSUP;
    }
    // inotify keys watches by inode: arming the same file again yields the same watch number with
    // its mask replaced, so the map entry is simply overwritten.
    int watch = inotify_add_watch(m_queue, path, mask);
    if (watch < 0) {
        return errno;
    }
    m_watchToDescriptor[watch] = descriptor;
    m_armedNotes[descriptor] = notes;
    return 0;
}

int CFileWatchQueue::WaitOne(int timeoutMs, FileWatchEvent& event)
{
    event.descriptor = -1;
    event.notes = 0;
    if (m_queue < 0) {
        errno = EBADF;
        return -1;
    }
    pollfd waiter = {m_queue, POLLIN, 0};
    int ready = poll(&waiter, 1, timeoutMs);
    if (ready <= 0) {
        return ready;
    }

    alignas(inotify_event) char buffer[4096];
    ssize_t length = read(m_queue, buffer, sizeof(buffer));
    if (length < 0) {
        if (errno == EAGAIN) {
            return 0;
        }
        return -1;
    }
    for (ssize_t offset = 0; offset < length;) {
        const inotify_event* raw = reinterpret_cast<const inotify_event*>(buffer + offset);
        // Events vary in size: each is the fixed struct plus len bytes of name, which a watch on a
        // directory can carry.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + raw->len);

        // The queue-overflow event carries watch number -1 and is dropped here.
        auto watched = m_watchToDescriptor.find(raw->wd);
        if (watched == m_watchToDescriptor.end()) {
            continue;
        }
        int descriptor = watched->second;
        if (raw->mask & IN_IGNORED) {
            // The one-shot watch is spent; the next arm makes a new one.
            m_watchToDescriptor.erase(watched);
            continue;
        }
        uint32_t armed = m_armedNotes[descriptor];
        uint32_t notes = 0;
        if ((raw->mask & IN_MODIFY) && (armed & FILE_WATCH_WRITE)) {
            notes |= FILE_WATCH_WRITE;
        }
        if (armed & FILE_WATCH_DELETE) {
            struct stat info;
            // IN_ATTRIB also fires for changes of mode or owner; a link count of 0 marks the real
            // removal.
            bool unlinked = (raw->mask & IN_ATTRIB) && fstat(descriptor, &info) == 0 && info.st_nlink == 0;
            if (unlinked || (raw->mask & IN_DELETE_SELF)) {
                notes |= FILE_WATCH_DELETE;
            }
        }
        // The first match is returned, but the loop runs on so that later IN_IGNORED records still
        // clean the map.
        if (notes != 0 && event.descriptor < 0) {
            event.descriptor = descriptor;
            event.notes = notes;
        }
    }
    return event.descriptor >= 0 ? 1 : 0;
}
