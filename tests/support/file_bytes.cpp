// Reading whole files for tests.
#include "support/file_bytes.h"

#include <fstream>
#include <iterator>

namespace korvo::test {

std::vector<uint8_t> ReadFileBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

} // namespace korvo::test
