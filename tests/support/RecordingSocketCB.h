/*
 * Records socket callbacks for a test to inspect afterwards. Reads and writes share one list, so
 * their order relative to each other is kept, while initiate results go to a list of their own.
 * Nothing is locked, so callbacks and checks belong on one thread.
 */
#pragma once
// A socket-transport owner for tests: keeps every completion it is given,
// in order.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/IPC/ISocketTransportCB.h"

struct SocketCompletion {
    bool write;
    long result;
    // Only the pointer is stored: look at the bytes while the buffer is still alive.
    unsigned char* buffer;
    uint32_t bytes;
    void* user;
};

class RecordingSocketCB : public ISocketTransportCB {
public:
    void OnTransportInitiateComplete(long result) override { initiateResults.push_back(result); }
    void OnSocketReadComplete(long result, unsigned char* buffer, uint32_t bytes, void* user) override
    {
        completions.push_back({false, result, buffer, bytes, user});
    }
    void OnSocketWriteComplete(long result, unsigned char* buffer, uint32_t bytes, void* user) override
    {
        completions.push_back({true, result, buffer, bytes, user});
    }

    size_t reads() const { return count(false); }
    size_t writes() const { return count(true); }

    std::vector<SocketCompletion> completions;
    std::vector<long> initiateResults;

private:
    // Failed completions count too, since result is not looked at.
    size_t count(bool write) const
    {
        size_t n = 0;
        for (const SocketCompletion& c : completions) {
            n += (c.write == write) ? 1 : 0;
        }
        return n;
    }
};
