// The shared test pictures' manifest (MANIFEST.tsv): one entry a file, with the facts the
// tests check a reader against.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::test {

/// One line of MANIFEST.tsv. Numbers left blank in the manifest (not known) are empty.
struct TManifestEntry {
    std::string Path;                 // relative to the test data folder
    std::string Format;               // bmp, cur, gif, ico, jp2, jpeg, png, tiff, wbmp
    std::string Expect;               // valid, questionable or invalid
    std::optional<int> Width, Height; // of the first picture (ICO, CUR: the largest)
    std::optional<int> Frames;        // pictures in the file
    std::string RgbaSha256;           // SHA-256 of the first picture as 8-bit RGBA; may be blank
    std::string Source;               // the public test suite the file comes from
};

/// The entries of TestDataDir/MANIFEST.tsv whose format column is Format (every entry for an
/// empty Format), in file order. The folder is there, so a manifest that cannot be read and a
/// listed file that is missing fail the current test (a missing file is left out of the
/// result); a number that does not parse fails it too and is left empty.
std::vector<TManifestEntry> ManifestEntries(const std::string& TestDataDir,
                                            std::string_view Format);

} // namespace korvo::test
