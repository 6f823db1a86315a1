// Whole files as bytes, for tests that hand a file to a reader in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::test {

/// The bytes of the file at Path; empty when it cannot be opened.
std::vector<uint8_t> ReadFileBytes(const std::string& Path);

} // namespace korvo::test
