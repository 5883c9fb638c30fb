#pragma once
// The floors' side of the agent link: whole reads and writes on a raw socket,
// frames held as message objects, and the client's answer to the agent's
// key exchange, built with the real message and key classes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Common/IPC/IpcMessage.h"

class CIPCTLV;
class CKeyExchangeTLV;

namespace benchpair {

using Message = CIpcMessagePtr;

bool WriteFully(int fd, const uint8_t* bytes, size_t length);
bool ReadFully(int fd, uint8_t* bytes, size_t length);
// Reads one whole frame; null when the socket fails or closes first.
Message ReadMessage(int fd);
// Serialises the message and writes its frame.
bool WriteMessage(int fd, const CIPCTLV& message);
// The agent's public key out of its key-exchange request; false when the
// request carries none.
bool AgentPublicKey(const CKeyExchangeTLV& request, std::vector<unsigned char>& key);
// The answer to the agent's key-exchange request: a fresh session key sealed
// with the agent's public key, with the request's routing, as the API's end
// makes it (the agent refuses a key it has seen before).
bool AnswerKeyExchange(int fd, const CIpcMessage& request);

}  // namespace benchpair
