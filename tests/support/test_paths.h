// Where the shared test pictures and photographs are: an environment variable, else the
// folder beside the checkout. Tests skip with a visible message when neither exists.
#pragma once

#include <optional>
#include <string>

namespace korvo::test {

/// KORVO_TESTDATA, else ../shared/testdata beside the checkout; nothing when neither exists.
std::optional<std::string> TestDataDir();
/// KORVO_PHOTOS, else ../shared/photos beside the checkout.
std::optional<std::string> PhotosDir();

} // namespace korvo::test

/// Skips the current test, naming what is missing, when the folder is not there.
#define KORVO_REQUIRE_DIR(Dir, What)                                                               \
    if (!(Dir))                                                                                    \
    GTEST_SKIP() << What                                                                           \
                 << " not found: set the environment variable or place it "                        \
                    "beside the checkout"
