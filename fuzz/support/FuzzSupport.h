#pragma once
// Shared pieces of the fuzz programs: a quiet log sink, one scratch
// directory per process (and the storage paths rooted in it), a process-wide IPC session key that is the same in
// every run (so that encrypted seeds stay valid), received frames made from
// payload bytes, and compiled message catalogues made from entries.
//
// A fuzz program runs its inputs on one thread; none of this takes a lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Common/IPC/IpcMessage.h"

namespace fuzzsupport {

// Installs, once, a log sink that drops every record, so that each failure
// path still formats its record (and is checked doing it) without filling
// the terminal.
void QuietLog();

// A directory of this process, removed at exit.
const std::string& ScratchDir();
// Roots the install and home paths in ScratchDir() and makes the storage
// singleton the path owners ask for; aborts when it cannot be made.
void UseScratchStorage();
bool WriteFile(const std::string& path, const void* data, size_t size);
bool WriteFile(const std::string& path, const std::string& bytes);

// Registers the session-key manager with one fixed AES key (reference
// kFixedKeyReference) as the active key. True once the key is in place; the
// program aborts when it cannot be (a fuzz run without it would test less
// than it claims).
constexpr uint32_t kFixedKeyReference = 0x5A5A4655;
void InstallFixedSessionKey();

// Owns a frame and destroys it with destroyIpcMessage.
using FramePtr = CIpcMessagePtr;

// A received frame (header made from the arguments, routing zero) carrying
// payload; null when the payload is 64 KiB or more.
FramePtr FrameOf(unsigned int id, unsigned int type, const uint8_t* payload, size_t size);

// Bytes of a compiled (GNU MO, little-endian, revision 0) catalogue holding
// the pairs in the order given, without a hash table.
std::string MoFile(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace fuzzsupport
