#include "support/RawAgentLink.h"

#include <unistd.h>

#include <cstring>

#include <vector>

#include "Common/IPC/IpcResponseInfo.h"
#include "Common/TLV/IPCTLV.h"
#include "Common/TLV/KeyExchangeTlv.h"
#include "CommonCrypt/SingletonObfuscationMgr.h"

namespace benchpair {

bool WriteFully(int fd, const uint8_t* bytes, size_t length)
{
    // A stream socket may take fewer bytes than asked, so the loop advances by what went out.
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// End of file before length bytes counts as failure, and the buffer may then be partly filled.
bool ReadFully(int fd, uint8_t* bytes, size_t length)
{
    while (length > 0) {
        ssize_t n = read(fd, bytes, length);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

Message ReadMessage(int fd)
{
    unsigned char header[CIpcMessage::HEADER_LENGTH];
    if (!ReadFully(fd, header, sizeof(header))) {
        return nullptr;
    }
    // The length is little-endian in bytes 6 and 7: 0x2C, 0x01 gives 0x2C + 0x100 = 300.
    uint32_t payload = header[6] | (static_cast<uint32_t>(header[7]) << 8);
    CIpcMessage* raw = nullptr;
    // A payload-less frame is its header alone.
    if (payload == 0) {
        CIpcResponseInfo routing;
        if (CIpcMessage::buildIpcMessage(raw, 0, static_cast<IPC_MESSAGE_ID>(header[25]),
                                         static_cast<IPC_MESSAGE_TYPE>(header[24] & CIpcMessage::TYPE_MASK),
                                         routing, false) != 0) {
            return nullptr;
        }
        // The received header replaces the one just built, so the fields not passed to the builder
        // also match what arrived.
        memcpy(raw->getBytes(), header, sizeof(header));
        return Message(raw);
    }
    if (CIpcMessage::buildIpcMessage(raw, header, sizeof(header), sizeof(header) + payload) != 0) {
        return nullptr;
    }
    // Ownership is taken before the payload is read, so a short read releases the message while
    // the caller gets null.
    Message frame(raw);
    return ReadFully(fd, frame->getPayload(), payload) ? std::move(frame) : nullptr;
}

bool WriteMessage(int fd, const CIPCTLV& message)
{
    CIpcMessage* raw = nullptr;
    if (message.getIpcMessage(raw) != 0) {
        return false;
    }
    Message frame(raw);
    return WriteFully(fd, frame->getBytes(), frame->getFrameLength());
}

bool AgentPublicKey(const CKeyExchangeTLV& request, std::vector<unsigned char>& key)
{
    // The first call gives the key's length.
    unsigned char* none = nullptr;
    unsigned int length = 0;
    // Without a buffer the call is expected to return nonzero and still set the length, so a
    // return of 0 here means failure, the opposite of the second call.
    if (request.GetPublicKey(none, length) == 0 || length == 0) {
        return false;
    }
    key.resize(length);
    unsigned char* cursor = key.data();
    return request.GetPublicKey(cursor, length) == 0;
}

bool AnswerKeyExchange(int fd, const CIpcMessage& frame)
{
    long rc = 0;
    CKeyExchangeTLV request(rc, frame);
    std::vector<unsigned char> key;
    if (rc != 0 || !AgentPublicKey(request, key)) {
        return false;
    }
    unsigned int keyLength = static_cast<unsigned int>(key.size());
    CSingletonObfuscationMgr* manager = nullptr;
    rc = CSingletonObfuscationMgr::createSingletonInstance(manager, key.data(), keyLength, false);
    // Releases the manager on every return path below; the null check covers a creation that gave
    // no instance.
    std::unique_ptr<CSingletonObfuscationMgr, void (*)(CSingletonObfuscationMgr*)> held(
        manager, [](CSingletonObfuscationMgr* m) {
            if (m != nullptr) {
                m->releaseInstance();
            }
        });
    uint32_t reference = 0;
    if (rc != 0 || manager->GenerateSymmetricKey(reference) != 0) {
        return false;
    }
    // The first call gives the sealed key's length.
    uint32_t sealedLength = 0;
    manager->GetEncrKeyData(nullptr, sealedLength, 0xFFFFFFFF);
    std::vector<unsigned char> sealed(sealedLength);
    // Constructing from the request's response info gives the reply the same routing. The
    // constructor reports through rc, which is tested next.
    CKeyExchangeTLV reply(rc, static_cast<const CIpcResponseInfo&>(request));
    // The chain stops at the first failure, so nothing is sent unless the key was sealed and both
    // attributes were set.
    return rc == 0 && manager->GetEncrKeyData(sealed.data(), sealedLength, 0xFFFFFFFF) == 0 &&
           reply.SetEncryptedKey(sealed.data(), sealedLength) == 0 &&
           reply.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_USER) == 0 && WriteMessage(fd, reply);
}

}  // namespace benchpair
