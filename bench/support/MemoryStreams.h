#pragma once
// Stream buffers over caller-owned memory, so that a codec behind the
// standard stream interfaces is measured without string copies around it.

#include <cstddef>
#include <streambuf>

namespace benchpair {

// Reads the bytes given; they must outlive the buffer.
class InputView : public std::streambuf {
public:
    InputView(const void* data, size_t length)
    {
        char* begin = const_cast<char*>(static_cast<const char*>(data));
        setg(begin, begin, begin + length);
    }
};

// Writes into the bytes given; writing past their end fails the stream.
class OutputView : public std::streambuf {
public:
    OutputView(void* data, size_t length)
    {
        char* begin = static_cast<char*>(data);
        setp(begin, begin + length);
    }
    size_t written() const { return static_cast<size_t>(pptr() - pbase()); }
};

}  // namespace benchpair
