// SHA-256 (FIPS 180-4) for tests that compare decoded pixels with published hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvo::test {

/// The SHA-256 digest of the bytes, as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const uint8_t* Data, size_t Size);
inline std::string Sha256Hex(const std::vector<uint8_t>& Data) {
    return Sha256Hex(Data.data(), Data.size());
}

} // namespace korvo::test
