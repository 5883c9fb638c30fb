#include "Common/Utility/Base64.h"

#include <string>

const char lBase64::BCTable[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
unsigned char lBase64::CBTable[256];
const char* const lBase64::Pad[4] = {"", "", "==", "="};
lBase64::Init lBase64::init;

namespace {

// Streams are read and written in blocks: a call per byte costs more than the
// coding itself. Input blocks hold whole 3-byte groups.
const std::streamsize kInputBlock = 3 * 1024;
const std::streamsize kTextBlock = 4 * 1024;

// What a text byte means to the decoder: its 6-bit value, or one of these.
const unsigned char kSkip = 64;  // line feed, carriage return, blank, tab
const unsigned char kPad = 65;  // '='
const unsigned char kInvalid = 66;

struct DecodeTable {
    unsigned char value[256];
    DecodeTable()
    {
        for (unsigned char& entry : value) {
            entry = kInvalid;
        }
        for (int i = 0; i < 64; ++i) {
            value[static_cast<unsigned char>(lBase64::BCTable[i])] = static_cast<unsigned char>(i);
        }
        value[static_cast<unsigned char>('\n')] = kSkip;
        value[static_cast<unsigned char>('\r')] = kSkip;
        value[static_cast<unsigned char>(' ')] = kSkip;
        value[static_cast<unsigned char>('\t')] = kSkip;
        value[static_cast<unsigned char>('=')] = kPad;
    }
};

const DecodeTable kDecode;

// Collects text characters and writes them to the stream a block at a time;
// with a line length, a line feed follows every lineLength-th full character
// and the stream is flushed there.
class TextWriter {
public:
    TextWriter(std::ostream& out, int lineLength)
        : m_out(out),
          m_lineLength(lineLength > 0 ? static_cast<unsigned long>(lineLength) : 0),
          m_count(0),
          m_used(0)
    {}
    void putFull(char c)
    {
        put(c);
        ++m_count;
        if (m_lineLength != 0 && m_count % m_lineLength == 0) {
            put(m_out.widen('\n'));
            drain();
            m_out.flush();
        }
    }
    // The zero-filled last character: counted, never followed by a line feed.
    void putLast(char c)
    {
        put(c);
        ++m_count;
    }
    // Full characters written straight through, when no line length applies.
    void putRun(const char* text, size_t count)
    {
        drain();
        m_out.write(text, static_cast<std::streamsize>(count));
        m_count += count;
    }
    bool breaksLines() const { return m_lineLength != 0; }
    unsigned long count() const { return m_count; }
    void drain()
    {
        if (m_used != 0) {
            m_out.write(m_buffer, static_cast<std::streamsize>(m_used));
            m_used = 0;
        }
    }

private:
    void put(char c)
    {
        if (m_used == sizeof(m_buffer)) {
            drain();
        }
        m_buffer[m_used++] = c;
    }

    std::ostream& m_out;
    unsigned long m_lineLength;
    unsigned long m_count;  // characters written, line feeds not counted
    size_t m_used;
    char m_buffer[kTextBlock];
};

}  // namespace

lBase64::Init::Init()
{
    for (int i = 0; i < 256; ++i) {
        CBTable[i] = 0;
    }
    for (int i = 0; i < 64; ++i) {
        CBTable[static_cast<unsigned char>(BCTable[i])] = static_cast<unsigned char>(i);
    }
    CBTable[static_cast<unsigned char>('=')] = 0;
}

void lBase64::Encode(std::istream& in, std::ostream& out, int lineLength)
{
    TextWriter writer(out, lineLength);
    unsigned char block[kInputBlock];
    char text[kTextBlock];
    static_assert(kInputBlock / 3 * 4 <= kTextBlock, "a block's text fits");
    std::streamsize length = 0;
    do {
        in.read(reinterpret_cast<char*>(block), kInputBlock);
        length = in.gcount();
        std::streamsize whole = length - length % 3;
        char* t = text;
        for (std::streamsize i = 0; i < whole; i += 3) {
            unsigned int group = (static_cast<unsigned int>(block[i]) << 16) |
                                 (static_cast<unsigned int>(block[i + 1]) << 8) | block[i + 2];
            t[0] = BCTable[group >> 18];
            t[1] = BCTable[(group >> 12) & 0x3F];
            t[2] = BCTable[(group >> 6) & 0x3F];
            t[3] = BCTable[group & 0x3F];
            t += 4;
        }
        size_t produced = static_cast<size_t>(t - text);
        if (writer.breaksLines()) {
            for (size_t i = 0; i < produced; ++i) {
                writer.putFull(text[i]);
            }
        } else if (produced != 0) {
            writer.putRun(text, produced);
        }
        // Only the last block ends with 1 or 2 bytes of a group: the full
        // characters they fill, then one zero-filled character.
        if (length % 3 == 1) {
            writer.putFull(BCTable[block[whole] >> 2]);
            writer.putLast(BCTable[(block[whole] << 4) & 0x3F]);
        } else if (length % 3 == 2) {
            writer.putFull(BCTable[block[whole] >> 2]);
            writer.putFull(BCTable[((block[whole] << 4) | (block[whole + 1] >> 4)) & 0x3F]);
            writer.putLast(BCTable[(block[whole + 1] << 2) & 0x3F]);
        }
    } while (length == kInputBlock);
    writer.drain();
    out << Pad[writer.count() % 4];
}

bool lBase64::Decode(std::istream& in, std::ostream& out)
{
    // Built apart and written only when the whole text is valid, so that a
    // corrupt text never yields partial output.
    std::string decoded;
    // Sized once from what the stream already holds (all of a string
    // stream), so that a long text is not moved at every growth.
    std::streamsize available = in.rdbuf() != nullptr ? in.rdbuf()->in_avail() : 0;
    if (available > 0) {
        decoded.reserve(static_cast<size_t>(available) / 4 * 3 + 3);
    }
    unsigned int accumulator = 0;
    int pendingBits = 0;
    unsigned char text[kTextBlock];
    std::streamsize length = 0;
    do {
        in.read(reinterpret_cast<char*>(text), kTextBlock);
        length = in.gcount();
        // Room for every character being a value; cut to size below.
        size_t used = decoded.size();
        decoded.resize(used + static_cast<size_t>(length) * 3 / 4 + 1);
        char* target = &decoded[0];
        for (std::streamsize i = 0; i < length; ++i) {
            // Four alphabet characters at a group boundary: three bytes at
            // once. A skipped, padding or foreign byte has bit 6 set in the
            // table and takes the path below.
            while (pendingBits == 0 && length - i >= 4) {
                unsigned char a = kDecode.value[text[i]];
                unsigned char b = kDecode.value[text[i + 1]];
                unsigned char c = kDecode.value[text[i + 2]];
                unsigned char d = kDecode.value[text[i + 3]];
                if ((a | b | c | d) >= 64) {
                    break;
                }
                unsigned int group = (static_cast<unsigned int>(a) << 18) |
                                     (static_cast<unsigned int>(b) << 12) |
                                     (static_cast<unsigned int>(c) << 6) | d;
                target[used] = static_cast<char>(group >> 16);
                target[used + 1] = static_cast<char>((group >> 8) & 0xFF);
                target[used + 2] = static_cast<char>(group & 0xFF);
                used += 3;
                // Only the bits after a group boundary reach later bytes.
                accumulator = d;
                i += 4;
            }
            if (i == length) {
                break;
            }
            unsigned char value = kDecode.value[text[i]];
            if (value < 64) {
                accumulator = ((accumulator << 6) | value) & 0x3FFF;
                pendingBits += 6;
                if (pendingBits >= 8) {
                    pendingBits -= 8;
                    target[used++] = static_cast<char>((accumulator >> pendingBits) & 0xFF);
                }
            } else if (value == kPad) {
                // Padding closes the group: the bits short of a byte are filler.
                pendingBits = 0;
                accumulator = 0;
            } else if (value == kInvalid) {
                // A byte outside the alphabet is refused instead of being read
                // as six zero bits.
                out.setstate(std::ios::failbit);
                return false;
            }
        }
        decoded.resize(used);
    } while (length == kTextBlock);
    // Fewer than 8 bits left over are the zero fill of the last character.
    out.write(decoded.data(), static_cast<std::streamsize>(decoded.size()));
    return true;
}
