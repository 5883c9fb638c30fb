// Byte codecs against their floors: base64 through the stream interface
// against OpenSSL's block coder, hex text against a 16-entry table loop, and
// the address parser against inet_pton.

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Common/Utility/Base64.h"
#include "Common/Utility/BinHex.h"
#include "Common/Utility/IPAddr.h"
#include "support/BenchPair.h"
#include "support/MemoryStreams.h"

namespace {

// The generator is seeded with the length, so a given size yields the same bytes in each run and
// results stay comparable between runs. Each 32-bit draw gives one byte, its low eight bits.
std::vector<unsigned char> RandomBytes(size_t length)
{
    std::mt19937 generator(static_cast<unsigned int>(length));
    std::vector<unsigned char> bytes(length);
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(generator());
    }
    return bytes;
}

// Both divisions drop the remainder: 1024 gives "1 KiB" and 1536 would too. A length below 1024
// would read "0 KiB", so RegisterHex writes its lengths in bytes instead.
std::string SizeName(size_t length)
{
    return length >= 1024 * 1024 ? std::to_string(length / (1024 * 1024)) + " MiB"
                                 : std::to_string(length / 1024) + " KiB";
}

void RegisterBase64(size_t length)
{
    // The lambdas registered below capture by value, so their shared pointers keep these buffers
    // alive after this function returns. It also keeps allocation of the buffers out of the
    // measured bodies.
    auto input = std::make_shared<std::vector<unsigned char>>(RandomBytes(length));
    // Base64 turns each started group of three bytes into four characters. For 1024 bytes that is
    // (1024 + 2) / 3 = 342 groups, so 1368 characters.
    size_t textLength = 4 * ((length + 2) / 3);
    // The extra place is for the NUL that EVP_EncodeBlock writes after the text.
    auto text = std::make_shared<std::vector<char>>(textLength + 1);
    // EVP_DecodeBlock writes whole groups of three bytes, padding included: 1368 characters give
    // 1026 bytes for an input of 1024. The spare three bytes hold that overrun.
    auto bytes = std::make_shared<std::vector<unsigned char>>(length + 3);

    std::string encodeRow = "base64 encode " + SizeName(length);
    benchpair::Register(encodeRow, [=](benchmark::State& state) {
        benchpair::RunPair(
            state, encodeRow, benchpair::kNoGoal,
            [=] {
                benchpair::InputView inView(input->data(), input->size());
                benchpair::OutputView outView(text->data(), text->size());
                std::istream in(&inView);
                std::ostream out(&outView);
                lBase64::Encode(in, out, 0);
                // The string takes its length from what the encoder wrote, so a short or long
                // encoding differs from the floor's text.
                return std::string(text->data(), outView.written());
            },
            [=] {
                // The returned count leaves out the closing NUL, so the string below holds only
                // the text.
                int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text->data()), input->data(),
                                              static_cast<int>(input->size()));
                return std::string(text->data(), static_cast<size_t>(written));
            });
    });

    // The decode pair's input is made once, here, by OpenSSL, so both decoders read the same text
    // whatever lBase64::Encode does. The resize below cuts off the NUL.
    std::string encoded(textLength + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&encoded[0]), input->data(), static_cast<int>(length));
    encoded.resize(textLength);
    auto shared = std::make_shared<std::string>(encoded);
    // 1024 is 3 * 341 + 1, so its text ends in two '=': the last other character is at index 1365,
    // and 1368 - 1365 - 1 = 2.
    size_t padding = encoded.size() - encoded.find_last_not_of('=') - 1;

    std::string decodeRow = "base64 decode " + SizeName(length);
    benchpair::Register(decodeRow, [=](benchmark::State& state) {
        benchpair::RunPair(
            state, decodeRow, benchpair::kNoGoal,
            [=] {
                benchpair::InputView inView(shared->data(), shared->size());
                benchpair::OutputView outView(bytes->data(), bytes->size());
                std::istream in(&inView);
                std::ostream out(&outView);
                bool valid = lBase64::Decode(in, out);
                // A refused text counts as zero bytes, which cannot equal the input's size, so the
                // result is false. The size is checked before memcmp, which therefore compares
                // only complete decodings.
                size_t written = valid ? outView.written() : 0;
                return written == input->size() && memcmp(bytes->data(), input->data(), written) == 0;
            },
            [=] {
                int written =
                    EVP_DecodeBlock(bytes->data(), reinterpret_cast<const unsigned char*>(shared->data()),
                                    static_cast<int>(shared->size()));
                // The block decoder counts the padding as zero bytes.
                size_t decoded = written < 0 ? 0 : static_cast<size_t>(written) - padding;
                // For 1024 bytes, 1026 written less 2 of padding gives 1024.
                return decoded == input->size() && memcmp(bytes->data(), input->data(), decoded) == 0;
            });
    });
}

void RegisterHex(size_t length)
{
    auto input = std::make_shared<std::vector<unsigned char>>(RandomBytes(length));
    auto text = std::make_shared<std::vector<char>>(2 * length + 1);
    std::string row = "hex encode " + std::to_string(length) + " B";
    benchpair::Register(row, [=](benchmark::State& state) {
        benchpair::RunPair(
            state, row, benchpair::kNoGoal,
            [=] {
                unsigned int size = static_cast<unsigned int>(text->size());
                long rc = CBinHex::bin2hex(input->data(), static_cast<unsigned int>(input->size()),
                                           text->data(), size);
                // On failure the empty string cannot equal the floor's digits.
                return rc == 0 ? std::string(text->data(), 2 * input->size()) : std::string();
            },
            [=] {
                // Upper-case digits, high half first: 0xAF becomes "AF". The texts agree only if
                // bin2hex writes the same case.
                static const char kDigits[] = "0123456789ABCDEF";
                char* out = text->data();
                for (unsigned char byte : *input) {
                    *out++ = kDigits[byte >> 4];
                    *out++ = kDigits[byte & 0x0F];
                }
                *out = '\0';
                return std::string(text->data(), 2 * input->size());
            });
    });
}

// Addresses as a gateway list or a route table holds them.
const char* const kAddresses[] = {
    "192.168.1.1",
    "10.0.0.254",
    "172.16.31.7",
    "8.8.4.4",
    "2001:db8::1",
    "fe80::1ff:fe23:4567:890a",
    "2001:db8:85a3:8d3:1319:8a2e:370:7348",
    "::1",
};

// Taken from the table, so a new address also enlarges ParsedList and both loops.
const size_t kAddressCount = sizeof(kAddresses) / sizeof(kAddresses[0]);

// The zero defaults matter: an IPv4 address fills only four bytes, and the other twelve must be
// equal on both sides because all sixteen are compared. Family 0 marks a text that did not parse.
struct Parsed {
    int family = 0;
    uint8_t bytes[16] = {};
};

// Every byte of every address, compared only once per pair.
struct ParsedList {
    Parsed entries[kAddressCount];
    bool operator==(const ParsedList& other) const
    {
        for (size_t i = 0; i < kAddressCount; ++i) {
            if (entries[i].family != other.entries[i].family ||
                memcmp(entries[i].bytes, other.entries[i].bytes, 16) != 0) {
                return false;
            }
        }
        return true;
    }
};

void RegisterAddress()
{
    std::string row = "CIPAddr from text";
    benchpair::Register(row, [=](benchmark::State& state) {
        benchpair::RunPair(
            state, row, benchpair::kNoGoal,
            [] {
                ParsedList list;
                for (size_t i = 0; i < kAddressCount; ++i) {
                    long rc = 0;
                    CIPAddr address(rc, kAddresses[i]);
                    Parsed& parsed = list.entries[i];
                    parsed.family = rc != 0 ? 0 : address.isIPv6() ? AF_INET6 : AF_INET;
                    // Four bytes for IPv4, sixteen for IPv6, as inet_pton writes them in the
                    // floor.
                    memcpy(parsed.bytes, address.getAddressBytes(), address.isIPv6() ? 16 : 4);
                }
                return list;
            },
            [] {
                ParsedList list;
                for (size_t i = 0; i < kAddressCount; ++i) {
                    Parsed& parsed = list.entries[i];
                    int family = strchr(kAddresses[i], ':') != nullptr ? AF_INET6 : AF_INET;
                    // Only a return of 1 means success; a malformed text gives 0 and is recorded
                    // as family 0, as on the project's side.
                    parsed.family = inet_pton(family, kAddresses[i], parsed.bytes) == 1 ? family : 0;
                }
                return list;
            });
    });
}

}  // namespace

void benchpair::RegisterPairs()
{
    // Neither base64 size is a multiple of three, so both rows cover padding.
    RegisterBase64(1024);
    RegisterBase64(1024 * 1024);
    RegisterHex(32);
    RegisterHex(1024);
    RegisterAddress();
}

int main(int argc, char** argv) { return benchpair::Main(argc, argv); }
