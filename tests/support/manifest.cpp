// Reading the shared test pictures' manifest.
#include "support/manifest.h"

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>

namespace korvo::test {

namespace {

/// The tab-separated cells of a line, blank ones included.
std::vector<std::string> SplitTabs(const std::string& Line) {
    // Each tab ends one cell and the text after the last tab is the final cell, so "a\t\tb" gives
    // three cells with a blank middle one, and a line with no tab gives one cell.
    std::vector<std::string> Cells;
    size_t Start = 0;
    for (size_t Tab; (Tab = Line.find('\t', Start)) != std::string::npos; Start = Tab + 1)
        Cells.push_back(Line.substr(Start, Tab - Start));
    Cells.push_back(Line.substr(Start));
    return Cells;
}

// A blank cell is an unknown value and gives empty without failing. A cell with anything after the
// digits (such as "12px"), or a value beyond int's range, fails the test and also gives empty.
std::optional<int> Number(const std::string& Cell, const std::string& Line) {
    if (Cell.empty()) return std::nullopt;
    int Value = 0;
    const auto [End, Error] = std::from_chars(Cell.data(), Cell.data() + Cell.size(), Value);
    if (Error != std::errc() || End != Cell.data() + Cell.size()) {
        ADD_FAILURE() << "MANIFEST.tsv: '" << Cell << "' is not a number in: " << Line;
        return std::nullopt;
    }
    return Value;
}

} // namespace

std::vector<TManifestEntry> ManifestEntries(const std::string& TestDataDir,
                                            std::string_view Format) {
    std::vector<TManifestEntry> Entries;
    std::ifstream In(TestDataDir + "/MANIFEST.tsv");
    if (!In) {
        ADD_FAILURE() << "cannot read " << TestDataDir << "/MANIFEST.tsv";
        return Entries;
    }
    std::string Line;
    std::getline(In, Line); // column names
    while (std::getline(In, Line)) {
        // Drops the carriage return of a CRLF line, which would otherwise end up in the last cell,
        // Source.
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        std::vector<std::string> Cells = SplitTabs(Line);
        // Short lines are padded with blank cells so that cells 0 to 7 can always be indexed, and
        // missing trailing numbers read as unknown. Cells beyond the eighth are dropped.
        Cells.resize(8);
        // Filtering comes before the file check, so a missing file of another format does not fail
        // this test.
        if (!Format.empty() && Cells[1] != Format) continue;
        std::error_code Error;
        // With the error_code overload, a filesystem error counts as a missing file instead of
        // throwing. A directory or a blank path also counts as missing.
        if (!std::filesystem::is_regular_file(TestDataDir + "/" + Cells[0], Error)) {
            ADD_FAILURE() << "listed in MANIFEST.tsv but missing: " << TestDataDir << "/"
                          << Cells[0];
            continue;
        }
        // Cells go in TManifestEntry's field order: path, format, expect, width, height, frames,
        // hash, source.
        Entries.push_back({Cells[0], Cells[1], Cells[2], Number(Cells[3], Line),
                           Number(Cells[4], Line), Number(Cells[5], Line), Cells[6], Cells[7]});
    }
    return Entries;
}

} // namespace korvo::test
