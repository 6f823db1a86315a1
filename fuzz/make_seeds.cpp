// Writes small seed inputs for the fuzz targets whose formats the shared test pictures do not
// cover: raw picture streams of every pixel kind, layers files and settings files. Each is made
// by the program's own writers, so the seeds follow the formats as they are written today.
// Usage: make_seeds raw_picture|layers|settings FOLDER
#include "app/settings/gbk_text.h"
#include "app/settings/settings.h"
#include "image/picture.h"
#include "image/stream.h"
#include "layers/layer_view.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace korvo;
namespace fs = std::filesystem;

bool Save(const fs::path& File, const std::vector<uint8_t>& Bytes) {
    std::ofstream Out(File, std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
    return bool(Out);
}

/// A small picture of Kind with a pattern in it, an alpha plane when asked.
void MakePattern(TPicture& Picture, TPixelKind Kind, int Width, int Height, bool Alpha) {
    Picture.Define(Width, Height, Kind);
    if (Picture.IsEmpty()) return; // pkNoFormat: a stream without rows
    for (int y = 0; y < Height; ++y) {
        uint8_t* Row = Picture.RowPointer(y);
        const int64_t Length = Picture.RowLength();
        for (int64_t i = 0; i < Length; ++i) Row[i] = uint8_t(i * 37 + y * 11);
    }
    if (Kind == pk32f) // floats from 0 to 1, not arbitrary bit patterns
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                reinterpret_cast<float*>(Picture.RowPointer(y))[x] = float(x + y) / 8.0f;
    if (Alpha) {
        TPicture& Plane = *Picture.AlphaPlane();
        for (int y = 0; y < Height; ++y) Plane.RowPointer(y)[0] = uint8_t(y * 60);
        Plane.SetAlphaAllOpaque(false);
    }
}

bool RawPictures(const fs::path& Folder) {
    for (int Kind = 0; Kind < PixelKindCount; ++Kind) {
        TPicture Picture;
        MakePattern(Picture, TPixelKind(Kind), 5, 3, Kind == pk24RGB);
        TMemoryStream Stream;
        if (!Picture.WriteRawStream(Stream) ||
            !Save(Folder / ("kind" + std::to_string(Kind) + ".raw"), Stream.Data()))
            return false;
    }
    return true;
}

bool LayersFiles(const fs::path& Folder) {
    TLayerView View;
    MakePattern(View.Picture(), pk24RGB, 6, 4, false);
    if (!View.SaveLayersFile((Folder / "one.layers").string())) return false;
    View.AddLayer();
    MakePattern(View.Picture(), pk8g, 3, 2, true);
    View.CurrentLayer().Left = 2;
    View.CurrentLayer().Top = -1;
    View.CurrentLayer().Opacity = 128;
    View.CurrentLayer().Name = "水印";
    View.AddLayer();
    MakePattern(View.Picture(), pk1g, 9, 2, false);
    View.CurrentLayer().DisplayWidth = 12;
    View.CurrentLayer().DisplayHeight = 5;
    View.CurrentLayer().ClipToBase = true;
    return View.SaveLayersFile((Folder / "three.layers").string());
}

bool SettingsFiles(const fs::path& Folder) {
    const auto Gbk = Utf8ToGbk(DefaultSettingsText("/home/用户/图片/"));
    if (!Gbk) return false;
    return Save(Folder / "config.ini", std::vector<uint8_t>(Gbk->begin(), Gbk->end()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s raw_picture|layers|settings FOLDER\n", argv[0]);
        return 2;
    }
    const std::string Target = argv[1];
    const fs::path Folder = argv[2];
    std::error_code Error;
    fs::create_directories(Folder, Error);
    bool Ok = false;
    if (Target == "raw_picture")
        Ok = RawPictures(Folder);
    else if (Target == "layers")
        Ok = LayersFiles(Folder);
    else if (Target == "settings")
        Ok = SettingsFiles(Folder);
    else
        std::fprintf(stderr, "no seeds are made for %s\n", Target.c_str());
    if (!Ok) std::fprintf(stderr, "seeds for %s not written\n", Target.c_str());
    return Ok ? 0 : 1;
}
