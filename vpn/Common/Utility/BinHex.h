#pragma once
// Bytes to upper-case hexadecimal text and back, in buffers the caller owns.

class CBinHex {
public:
    // text needs 2 * count + 1 bytes; with bytes given and text null, size
    // receives that need. size is otherwise left as it was.
    static long bin2hex(const unsigned char* bytes, unsigned int count, char* text, unsigned int& size);
    // length must be even; bytes needs length / 2 bytes; with text given and
    // bytes null, size receives that need. Stops at the first character that
    // is not a hexadecimal digit; the bytes before it stay written.
    static long hex2bin(const char* text, unsigned int length, unsigned char* bytes, unsigned int& size);
    static long hexCharToInt(char c, unsigned char& value);
};
