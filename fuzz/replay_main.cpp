// The fuzz targets as plain programs: each argument, a file or a folder (walked in name order),
// is fed to the target one file at a time, so regression inputs run under any compiler's
// sanitizers without libFuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace {

bool Replay(const std::filesystem::path& File) {
    std::ifstream In(File, std::ios::binary);
    if (!In) {
        std::fprintf(stderr, "cannot read %s\n", File.c_str());
        return false;
    }
    const std::vector<uint8_t> Bytes{std::istreambuf_iterator<char>(In),
                                     std::istreambuf_iterator<char>()};
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", File.c_str(), Bytes.size());
    // An empty vector's data() may be null; the target gets a valid pointer either way.
    const uint8_t Empty = 0;
    LLVMFuzzerTestOneInput(Bytes.empty() ? &Empty : Bytes.data(), Bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    size_t Count = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path Arg = argv[i];
        std::vector<fs::path> Files;
        std::error_code Error;
        if (fs::is_directory(Arg, Error)) {
            for (const auto& Entry : fs::recursive_directory_iterator(Arg, Error))
                if (Entry.is_regular_file()) Files.push_back(Entry.path());
            std::sort(Files.begin(), Files.end());
        } else {
            Files.push_back(Arg);
        }
        for (const fs::path& File : Files) {
            if (!Replay(File)) return 1;
            ++Count;
        }
    }
    std::fprintf(stderr, "%zu inputs replayed\n", Count);
    return Count > 0 ? 0 : 1;
}
