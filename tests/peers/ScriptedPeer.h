#pragma once
// A scripted TCP peer for the local IPC link: a separate process that
// listens on loopback, accepts a connection and plays a script of expected
// and sent bytes, written in a few readable lines:
//
//   peers::ScriptedPeer agent;                 // 127.0.0.1:29754 as root
//   agent.Accept()
//        .ExpectFrame(peers::Frame(0x05, 0x00, payload))
//        .Reply(0x05, 0x00, grantedPayload)
//        .ExpectFrame(peers::Frame(0x05, 0x0D, ""))
//        .ExpectEnd();
//   ASSERT_TRUE(agent.Start());
//   ... drive the client ...
//   EXPECT_EQ("", agent.Finish());
//
// The peer knows the frame layout on its own (it shares no code with the
// client under test): a 26-byte little-endian header, "RMLV", header
// length, payload length, 8-byte requester token, request id, tracker id,
// type byte (bit 7 for a response), id byte. Patterns are hex texts with
// optional blanks; "??" matches any byte.
//
// The script runs in a forked process, so it can run under another account
// (the listening socket is then created by that account) and it shares
// nothing with the test but the network. Every step waits at most
// Options::limitMs, so a client that never comes ends the script with a
// failure instead of a hang. Use it from a single-threaded test (or inside
// testns::RunIsolated, whose child is single-threaded).

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace peers {

class ScriptedPeer {
public:
    struct Options {
        std::string address = "127.0.0.1";
        // 0 binds a free port; Port() tells which after Start().
        uint16_t port = 29754;
        // Account the peer switches to before it creates its socket; -1
        // keeps the caller's.
        long runAsUid = -1;
        long runAsGid = -1;
        // SO_RCVBUF of the listening socket (inherited by the accepted
        // one); 0 keeps the default.
        int receiveBuffer = 0;
        // The longest any one step waits.
        int limitMs = 30000;
    };

    ScriptedPeer();
    explicit ScriptedPeer(const Options& options);
    // Kills a peer that is still running.
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // --- The script, built before Start() ---
    // Waits for the next connection; it replaces the one before.
    ScriptedPeer& Accept();
    // Exactly these bytes (a pattern).
    ScriptedPeer& Expect(const std::string& hexPattern);
    ScriptedPeer& ExpectBytes(const std::vector<uint8_t>& bytes);
    // One whole frame, as long as its header says, matching the pattern.
    ScriptedPeer& ExpectFrame(const std::string& hexPattern);
    // The client closes without sending anything more.
    ScriptedPeer& ExpectEnd();
    // Takes and discards this many bytes.
    ScriptedPeer& Read(size_t count);
    ScriptedPeer& Send(const std::string& hex);
    ScriptedPeer& SendBytes(const std::vector<uint8_t>& bytes);
    // A response (type with bit 7 set) to the last frame taken by
    // ExpectFrame, carrying its token, request id and tracker id.
    ScriptedPeer& Reply(uint8_t type, uint8_t id, const std::string& payloadHex);
    // Blocks the script until the test calls Go().
    ScriptedPeer& WaitForGo();
    // Orderly close of the connection.
    ScriptedPeer& Close();
    // Abortive close: the client sees a reset.
    ScriptedPeer& Abort();

    // --- Running ---
    // Forks the peer and returns once it listens; false when it could not
    // (Finish() then says why).
    bool Start();
    uint16_t Port() const { return m_port; }
    // Releases one WaitForGo step.
    void Go();
    // Waits for the script's end: empty when every step passed, else what
    // went wrong.
    std::string Finish();

private:
    struct Step {
        enum Kind
        {
            ACCEPT,
            EXPECT,
            EXPECT_FRAME,
            EXPECT_END,
            READ,
            SEND,
            REPLY,
            WAIT_GO,
            CLOSE,
            ABORT
        };
        Kind kind;
        std::vector<int> pattern;  // EXPECT, EXPECT_FRAME: -1 matches any byte
        std::vector<uint8_t> bytes;  // SEND, REPLY payload
        size_t count = 0;  // READ
        uint8_t type = 0;  // REPLY
        uint8_t id = 0;  // REPLY
    };

    ScriptedPeer& add(Step step);
    [[noreturn]] void runChild(int statusFd, int goFd);

    Options m_options;
    std::vector<Step> m_steps;
    pid_t m_child;
    int m_reportFd;
    int m_goFd;
    uint16_t m_port;
    bool m_finished;
    std::string m_startFailure;
};

// --- Writing frames and attributes as hex ---
std::string Le16(uint16_t value);
std::string Le32(uint32_t value);
std::string Le64(uint64_t value);
// Attribute values in the link's encodings: 4-byte numbers in the host's
// byte order (little-endian here), strings with their NUL, basic values in
// the length field with bit 15 of the type set.
std::string Tlv(uint16_t type, const std::string& valueHex);
std::string TlvU32(uint16_t type, uint32_t value);
std::string TlvString(uint16_t type, const std::string& text);
std::string TlvBasic(uint16_t type, uint16_t value);
// A whole frame: header (header length 26, payload length taken from the
// payload) and payload.
std::string Frame(uint8_t typeByte, uint8_t id, const std::string& payloadHex, uint64_t token = 0,
                  uint32_t requestId = 0, uint32_t trackerId = 0);
// A frame header with every field given, for malformed headers.
std::string RawHeader(const std::string& magicHex, uint16_t headerLength, uint16_t payloadLength,
                      uint64_t token, uint32_t requestId, uint32_t trackerId, uint8_t typeByte, uint8_t id);
// Bytes of a hex text (blanks skipped); "??" is not allowed here.
std::vector<uint8_t> Bytes(const std::string& hex);
std::string Hex(const std::vector<uint8_t>& bytes);

}  // namespace peers
