// The floor of "vpncli state", as a program of its own, so that both sides
// are measured exec to exit: the least a client must do to ask the agent for
// the state. It sends the frames the program's agent link sends (negotiation,
// the sealed session key, the state request) over one raw socket, reads the
// answer, waits the program's one fixed wait and prints the state number.
// Linked as needed only: no library it does not call is loaded, and the key
// is sealed with OpenSSL directly rather than through the API's key manager.
//
// On the program's path that fixed wait is the IPC thread's main-loop wait of
// 300 ms: detach only sets the thread's terminating flag, which the thread
// sees on its next pass, and the process joins it before it ends. The attach
// has no fixed wait (each of its waits ends at its event), and the event
// loop's 20 ms sleep does not run: the state is already pending when the loop
// starts and ends it on the first pass.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <vector>

#include "Common/IPC/IpcResponseInfo.h"
#include "Common/TLV/KeyExchangeTlv.h"
#include "Common/TLV/MessageTypeBitmapTlv.h"
#include "Common/TLV/StateTlv.h"
#include "support/RawAgentLink.h"

namespace {

const uint16_t kAgentPort = 29754;
// What the command-line program asks for when it attaches.
const uint32_t kFullBitmap = 0x111D;
const char kClientName[] = "cli";

// The answer to the agent's key exchange: a fresh 36-byte session key (a
// reference and 32 key bytes) sealed with the agent's RSA public key, with
// the request's routing. The agent refuses a key it has seen before.
bool AnswerKeyExchange(int fd, const CIpcMessage& frame)
{
    long rc = 0;
    CKeyExchangeTLV request(rc, frame);
    std::vector<unsigned char> publicKey;
    if (rc != 0 || !benchpair::AgentPublicKey(request, publicKey)) {
        return false;
    }
    const unsigned char* der = publicKey.data();
    RSA* rsa = d2i_RSAPublicKey(nullptr, &der, static_cast<long>(publicKey.size()));
    if (rsa == nullptr) {
        return false;
    }
    unsigned char plain[36];
    std::vector<unsigned char> sealed(static_cast<size_t>(RSA_size(rsa)));
    // All ones is the reference that means "the newest key".
    bool drawn = RAND_bytes(plain, sizeof(plain)) == 1 &&
                 !(plain[0] == 0xFF && plain[1] == 0xFF && plain[2] == 0xFF && plain[3] == 0xFF);
    int written =
        drawn ? RSA_public_encrypt(sizeof(plain), plain, sealed.data(), rsa, RSA_PKCS1_PADDING) : -1;
    OPENSSL_cleanse(plain, sizeof(plain));
    RSA_free(rsa);
    if (written != static_cast<int>(sealed.size())) {
        return false;
    }
    CKeyExchangeTLV reply(rc, static_cast<const CIpcResponseInfo&>(request));
    return rc == 0 && reply.SetEncryptedKey(sealed.data(), static_cast<unsigned int>(written)) == 0 &&
           reply.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_USER) == 0 && benchpair::WriteMessage(fd, reply);
}

// The state number the agent answers, or -1.
long AskState(int fd)
{
    sockaddr_in agent = {};
    agent.sin_family = AF_INET;
    agent.sin_port = htons(kAgentPort);
    agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&agent), sizeof(agent)) != 0) {
        return -1;
    }
    // Like the program's link: the key answer and the request leave at once.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    long rc = 0;
    unsigned int bitmap = kFullBitmap;
    CMessageTypeBitmapTlv negotiation(rc, bitmap);
    if (rc != 0 || negotiation.SetApplicationName(kClientName) != 0 ||
        negotiation.SetPID(static_cast<int>(getpid())) != 0 || negotiation.SetAppOperatingMode(0) != 0 ||
        !benchpair::WriteMessage(fd, negotiation)) {
        return -1;
    }
    for (;;) {
        benchpair::Message frame = benchpair::ReadMessage(fd);
        if (frame == nullptr) {
            return -1;
        }
        if (frame->getMessageId() == MESSAGE_ID_KEY_EXCHANGE) {
            CStateTlv request(rc, CIpcResponseInfo::MainCallbackToken());
            if (!AnswerKeyExchange(fd, *frame) || rc != 0 || !benchpair::WriteMessage(fd, request)) {
                return -1;
            }
        } else if (frame->getMessageId() == MESSAGE_ID_STATE) {
            CStateTlv answer(rc, *frame);
            STATE number = STATE_DISCONNECTED;
            if (rc != 0 || answer.getSessionState(number) != 0) {
                return -1;
            }
            return static_cast<long>(number);
        }
    }
}

}  // namespace

int main()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 1;
    }
    long number = AskState(fd);
    if (number >= 0) {
        usleep(300 * 1000);
    }
    close(fd);
    if (number < 0) {
        return 1;
    }
    std::printf("%ld\n", number);
    return 0;
}
