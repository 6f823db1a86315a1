// A fresh temporary folder for one test, removed with everything in it afterwards, and small
// helpers to put pictures into it.
#pragma once

#include "io/image_io.h"
#include "support/picture_builders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvo::test {

class TTempFolder {
public:
    TTempFolder() {
        std::string Pattern =
            (std::filesystem::temp_directory_path() / "korvo-tool-XXXXXX").string();
        if (::mkdtemp(Pattern.data())) FPath = Pattern + "/";
    }
    ~TTempFolder() {
        std::error_code Error;
        if (!FPath.empty()) std::filesystem::remove_all(FPath, Error);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    /// The folder with a trailing '/'.
    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& Name) const { return FPath + Name; }

private:
    std::string FPath;
};

/// Writes a W x H gradient picture to File (writer by extension); true when it worked.
inline bool WritePicture(const std::string& File, int W, int H) {
    TImageIO IO;
    auto Picture = MakePicture(pk24RGB, W, H);
    IO.TargetPicture()->CopyFrom(*Picture);
    IO.SaveImageFile(File);
    return !IO.StopFlag();
}

/// Writes a W x H grey picture with a green 16 x 16 block at its stored top-left corner and
/// orientation tag Orientation (EXIF in JPEG, the TIFF tag in TIFF).
inline bool WriteTurnedPicture(const std::string& File, int W, int H, int Orientation) {
    TImageIO IO;
    TPicture& Picture = *IO.TargetPicture();
    Picture.Define(W, H, pk24RGB);
    Picture.FillAll(RGBToColor(128, 128, 128));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) SetRGB(Picture, x, y, MakeRGB(0, 255, 0));
    IO.FileParams.ExifPresent = 1;
    IO.FileParams.SetTiffOrientation(Orientation);
    IO.FileParams.JpegQualityFactor = 95;
    IO.SaveImageFile(File);
    return !IO.StopFlag();
}

/// Writes bytes to a file.
inline void WriteBytes(const std::string& File, const std::string& Bytes) {
    std::ofstream(File, std::ios::binary) << Bytes;
}

inline bool Exists(const std::string& File) {
    std::error_code Error;
    return std::filesystem::exists(File, Error);
}

/// The names in a folder that start with '.' (temporary files left behind).
inline int HiddenFiles(const std::string& Folder) {
    int n = 0;
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error))
        if (Entry.path().filename().string().starts_with(".")) ++n;
    return n;
}

} // namespace korvo::test
