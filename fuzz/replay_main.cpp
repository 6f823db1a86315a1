// The fuzz targets as one plain program: "fuzz_replay TARGET FILE_OR_FOLDER..." feeds each file
// (a folder walked in name order) to the target one file at a time, so regression inputs run
// under any compiler's sanitizers without libFuzzer. The build compiles each target's entry point
// as KorvoFuzzTarget_NAME and lists the targets in replay_targets.inc.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#define KORVO_FUZZ_TARGET(Name)                                                                    \
    extern "C" int KorvoFuzzTarget_##Name(const uint8_t* Data, size_t Size);
#include "replay_targets.inc"
#undef KORVO_FUZZ_TARGET

namespace {

using TFuzzTarget = int (*)(const uint8_t* Data, size_t Size);

struct TReplayTarget {
    std::string_view Name;
    TFuzzTarget Run;
};

constexpr TReplayTarget ReplayTargets[] = {
#define KORVO_FUZZ_TARGET(Name) {#Name, KorvoFuzzTarget_##Name},
#include "replay_targets.inc"
#undef KORVO_FUZZ_TARGET
};

bool Replay(TFuzzTarget Run, const std::filesystem::path& File) {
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
    Run(Bytes.empty() ? &Empty : Bytes.data(), Bytes.size());
    return true;
}

int Usage(const char* Program) {
    std::fprintf(stderr, "usage: %s TARGET FILE_OR_FOLDER...\ntargets:", Program);
    for (const TReplayTarget& Target : ReplayTargets)
        std::fprintf(stderr, " %.*s", int(Target.Name.size()), Target.Name.data());
    std::fprintf(stderr, "\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc < 3) return Usage(argv[0]);
    const auto Target = std::find_if(std::begin(ReplayTargets), std::end(ReplayTargets),
                                     [&](const TReplayTarget& t) { return t.Name == argv[1]; });
    if (Target == std::end(ReplayTargets)) return Usage(argv[0]);
    size_t Count = 0;
    for (int i = 2; i < argc; ++i) {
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
            if (!Replay(Target->Run, File)) return 1;
            ++Count;
        }
    }
    std::fprintf(stderr, "%zu inputs replayed\n", Count);
    return Count > 0 ? 0 : 1;
}
