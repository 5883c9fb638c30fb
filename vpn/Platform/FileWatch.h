#pragma once
// Stands in for the kernel event queue's vnode filter (kqueue with
// EVFILT_VNODE, EV_ADD | EV_ONESHOT and NOTE_WRITE / NOTE_DELETE). Built on
// Linux inotify.
//
// Provides: a watch queue that arms a one-shot watch on an open file
// descriptor and waits, with a time-out, for one write or delete
// notification of it. A delete is reported when the file's last name is
// removed, even while the watched descriptor still holds the file open
// (inotify reports that as a link-count change, which is checked here).
//
// Leaves out: every other filter and note (rename, extend, attributes,
// link, revoke), level-triggered and edge-cleared modes, and user data.
// The descriptor is watched through its /proc/self/fd link, so it must stay
// open while the watch is armed.

#include <cstdint>
#include <map>

enum FileWatchNote : uint32_t
{
    FILE_WATCH_WRITE = 0x1,
    FILE_WATCH_DELETE = 0x2
};

struct FileWatchEvent {
    int descriptor;  // the watched descriptor that fired, or -1
    uint32_t notes;  // FileWatchNote bits
};

class CFileWatchQueue {
public:
    CFileWatchQueue();
    ~CFileWatchQueue();

    CFileWatchQueue(const CFileWatchQueue&) = delete;
    CFileWatchQueue& operator=(const CFileWatchQueue&) = delete;

    // Creates the queue. 0 or an errno value.
    int Open();
    void Close();
    bool IsOpen() const { return m_queue >= 0; }

    // Arms (or re-arms) a one-shot watch of the descriptor for the given
    // notes. 0 or an errno value (ENOTSUP when the file cannot be watched).
    int ArmOneShot(int descriptor, uint32_t notes);

    // Waits up to timeoutMs for one notification. Returns 1 with the event
    // filled, 0 on time-out, -1 with errno set on failure. The event is
    // cleared first.
    int WaitOne(int timeoutMs, FileWatchEvent& event);

private:
    int m_queue;  // the inotify descriptor, owned
    std::map<int, int> m_watchToDescriptor;
    std::map<int, uint32_t> m_armedNotes;  // by watched descriptor
};
