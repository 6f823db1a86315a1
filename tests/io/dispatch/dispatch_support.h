// Helpers of the dispatcher tests: a scratch folder, files written from bytes, a tiny BMP.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvo::test {

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TTempDir {
public:
    TTempDir() {
        std::string Template =
            (std::filesystem::temp_directory_path() / "korvo-io-XXXXXX").string();
        if (::mkdtemp(Template.data())) FPath = Template;
    }
    ~TTempDir() {
        std::error_code Ignored;
        if (!FPath.empty()) std::filesystem::remove_all(FPath, Ignored);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    std::string operator/(const std::string& Name) const { return (FPath / Name).string(); }
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

inline void WriteBytes(const std::string& FileName, const std::vector<uint8_t>& Bytes) {
    std::ofstream Out(FileName, std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

/// An uncompressed 24-bit Windows BMP of Width x Height with the given pixels per metre;
/// pixel (x, y) is red x * 40, green y * 40, blue 200.
inline std::vector<uint8_t> BmpBytes(int Width, int Height, int32_t PpmX = 0, int32_t PpmY = 0) {
    const uint32_t RowBytes = (uint32_t(Width) * 3 + 3) & ~3u;
    const uint32_t ImageBytes = RowBytes * uint32_t(Height);
    std::vector<uint8_t> b;
    auto U16 = [&](uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    auto U32 = [&](uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    };
    b.push_back('B');
    b.push_back('M');
    U32(54 + ImageBytes);
    U32(0);
    U32(54);
    U32(40);
    U32(uint32_t(Width));
    U32(uint32_t(Height));
    U16(1);
    U16(24);
    U32(0);
    U32(ImageBytes);
    U32(uint32_t(PpmX));
    U32(uint32_t(PpmY));
    U32(0);
    U32(0);
    for (int y = Height - 1; y >= 0; --y) { // bottom-up
        for (int x = 0; x < Width; ++x) {
            b.push_back(200);
            b.push_back(uint8_t(y * 40));
            b.push_back(uint8_t(x * 40));
        }
        for (uint32_t i = uint32_t(Width) * 3; i < RowBytes; ++i) b.push_back(0);
    }
    return b;
}

} // namespace korvo::test
