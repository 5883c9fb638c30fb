#pragma once
// Byte images of the fixed-width values that the typed accessors of an
// opaque data block store: a value's bytes in host order (the block only
// travels between processes of one machine), a flag as one byte 1 or 0.

#include <cstddef>
#include <cstring>
#include <type_traits>

class CAbstractDataSerializer {
public:
    template <typename T>
    static void ToBytes(const T& value, unsigned char (&bytes)[sizeof(T)])
    {
        static_assert(std::is_trivially_copyable<T>::value, "fixed-width values only");
        memcpy(bytes, &value, sizeof(T));
    }

    // False when length is not exactly sizeof(T); value is then untouched.
    template <typename T>
    static bool FromBytes(const unsigned char* bytes, size_t length, T& value)
    {
        static_assert(std::is_trivially_copyable<T>::value, "fixed-width values only");
        if (bytes == nullptr || length != sizeof(T)) {
            return false;
        }
        memcpy(&value, bytes, sizeof(T));
        return true;
    }

    static unsigned char FlagToByte(bool flag) { return flag ? 1 : 0; }
    static bool ByteToFlag(unsigned char byte) { return byte != 0; }
};
