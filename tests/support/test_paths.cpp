// Locating the shared test pictures and photographs.
#include "support/test_paths.h"

#include <cstdlib>
#include <filesystem>

namespace korvo::test {

namespace {

// A variable that is set and non-empty decides alone: if it names no directory, the result is
// empty, with no fallback. An empty value counts as unset.
std::optional<std::string> Locate(const char* Variable, const char* Beside) {
    namespace fs = std::filesystem;
    if (const char* Set = std::getenv(Variable); Set && *Set) {
        if (fs::is_directory(Set)) return std::string(Set);
        return std::nullopt;
    }
    // Beside the checkout means the source folder's parent: a source folder of /src/korvo gives
    // /src/shared/testdata.
    fs::path Candidate = fs::path(KORVO_SOURCE_DIR).parent_path() / "shared" / Beside;
    if (fs::is_directory(Candidate)) return Candidate.string();
    return std::nullopt;
}

} // namespace

std::optional<std::string> TestDataDir() {
    return Locate("KORVO_TESTDATA", "testdata");
}
std::optional<std::string> PhotosDir() {
    return Locate("KORVO_PHOTOS", "photos");
}

} // namespace korvo::test
