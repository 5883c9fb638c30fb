#pragma once
// Random inputs for tests that try many cases against a judge. The caller
// seeds the generator, so a failing run repeats exactly.

#include <cstddef>
#include <random>
#include <string>

namespace testbytes {

// length bytes drawn from rng: any byte value, or only the bytes of
// alphabet when one is given.
inline std::string RandomBytes(std::mt19937& rng, size_t length, const std::string& alphabet = "")
{
    std::string bytes(length, '\0');
    for (char& c : bytes) {
        c = alphabet.empty() ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    }
    return bytes;
}

}  // namespace testbytes
