// Photograph-like test material made in code: a small picture whose every turn shows, the
// camera fields of a phone photograph, and the PSNR the lossy codec tests compare with.
#pragma once

#include "io/io_params.h"
#include "support/picture_builders.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace korvo::test {

/// A smooth picture with a bright block in its top left corner, so that any turn shows.
inline void FillPhoto(TPicture& Picture, int Width, int Height) {
    Picture.Define(Width, Height, pk24RGB);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const bool Block = x < Width / 4 && y < Height / 4;
            SetRGB(Picture, x, y,
                   Block ? MakeRGB(250, 250, 40)
                         : MakeRGB(uint8_t(40 + x * 150 / Width), uint8_t(60 + y * 120 / Height),
                                   uint8_t(160)));
        }
}

/// The camera fields of a phone photograph: make, model, dates, exposure and GPS.
inline void SetCameraFields(TIOParams& p, int Orientation) {
    p.ExifPresent = 1;
    p.ExifMake = "Apple";
    p.ExifModel = "iPhone 12 Pro";
    p.ExifSoftware = "16.5";
    p.ExifDateTime = "2023:06:10 14:03:21";
    p.ExifDateTimeOriginal = "2023:06:10 14:03:21";
    p.ExifDateTimeDigitized = "2023:06:10 14:03:21";
    p.ExifExposureTime = 1.0 / 120;
    p.ExifFNumber = 1.6;
    p.ExifISOSpeedRatings[0] = 32;
    p.ExifFocalLength = 4.2;
    p.ExifFocalLengthIn35mmFilm = 26;
    p.GpsVersionID = "2.2.0.0";
    p.GpsLatitudeRef = "N";
    p.GpsLatitude[0] = 52, p.GpsLatitude[1] = 31, p.GpsLatitude[2] = 12.5;
    p.GpsLongitudeRef = "E";
    p.GpsLongitude[0] = 13, p.GpsLongitude[1] = 24, p.GpsLongitude[2] = 1.25;
    p.GpsAltitudeRef = "0";
    p.GpsAltitude = 34.5;
    p.SetTiffOrientation(Orientation);
}

/// Peak signal-to-noise ratio of two equal-sized byte arrays, 99 when they are equal.
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double Sum = 0;
    for (size_t i = 0; i < a.size(); ++i) Sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (Sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / Sum);
}

} // namespace korvo::test
