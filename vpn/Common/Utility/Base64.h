#pragma once
// Base64 (RFC 4648 alphabet, "=" padding) between byte streams and text.

#include <istream>
#include <ostream>

class lBase64 {
public:
    // Writes the base64 text of every byte of in. With lineLength above 0 a
    // line feed follows every lineLength-th full character.
    static void Encode(std::istream& in, std::ostream& out, int lineLength);

    // Writes the bytes decoded from the text of in. Line feeds, carriage
    // returns, blanks and tabs are skipped; "=" ends a group. Any other byte
    // outside the alphabet makes the whole text invalid: nothing is written,
    // out's failbit is set and the result is false.
    static bool Decode(std::istream& in, std::ostream& out);

    static const char BCTable[65];  // value -> character
    static unsigned char CBTable[256];  // character -> value; 0 outside the alphabet
    static const char* const Pad[4];  // by number of characters modulo 4

    // Fills CBTable once at program start, before any thread runs.
    class Init {
    public:
        Init();
    };
    static Init init;
};
