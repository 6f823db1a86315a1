// Builders for GIF test files made in code: LZW code streams written code by code, and whole
// files from a description of the screen and its frames.
#pragma once

#include "image/picture.h"
#include "io/codec.h"
#include "io/gif/gif_internal.h"
#include "io/io_params.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvo::test {

/// Packs LZW codes least significant bit first and wraps them as GIF image data: the code
/// size byte, sub-blocks of up to 255 bytes and the terminator.
class TCodePacker {
public:
    explicit TCodePacker(int CodeSize) : FCodeSize(CodeSize) {}
    void Put(int Code, int Bits) {
        FBits |= uint64_t(Code) << FCount;
        FCount += Bits;
        while (FCount >= 8) {
            FBytes.push_back(uint8_t(FBits));
            FBits >>= 8;
            FCount -= 8;
        }
    }
    /// The image data; Cut bytes of code data are dropped from the end (a truncated image).
    std::vector<uint8_t> Data(size_t Cut = 0, bool Terminator = true) const {
        std::vector<uint8_t> Codes = FBytes;
        if (FCount > 0) Codes.push_back(uint8_t(FBits));
        Codes.resize(Codes.size() > Cut ? Codes.size() - Cut : 0);
        std::vector<uint8_t> Out = {uint8_t(FCodeSize)};
        for (size_t At = 0; At < Codes.size(); At += 255) {
            const size_t n = std::min<size_t>(255, Codes.size() - At);
            Out.push_back(uint8_t(n));
            Out.insert(Out.end(), Codes.begin() + ptrdiff_t(At), Codes.begin() + ptrdiff_t(At + n));
        }
        if (Terminator) Out.push_back(0);
        return Out;
    }

private:
    int FCodeSize;
    std::vector<uint8_t> FBytes;
    uint64_t FBits = 0;
    int FCount = 0;
};

struct TGifFrame {
    int Left = 0, Top = 0, Width = 1, Height = 1;
    std::vector<uint8_t> Indexes;      // Width x Height, row by row
    std::vector<TRGBPixel> LocalTable; // none when empty
    bool Control = false;              // write a graphic control extension
    int Transparent = -1;              // transparent index, -1: flag off
    int Disposal = 0;
    int Delay = 0;
    bool Interlaced = false;
    std::vector<uint8_t> RawData; // image data as is, instead of coding Indexes
};

struct TGifFile {
    int ScreenWidth = 1, ScreenHeight = 1;
    std::vector<TRGBPixel> GlobalTable; // none when empty
    int Background = 0;
    std::vector<std::string> Comments; // one extension each, before the first frame
    std::vector<TGifFrame> Frames;
};

inline int TableBits(size_t Entries) {
    int Bits = 1;
    while ((size_t(1) << Bits) < Entries) ++Bits;
    return Bits;
}

inline void PutTable(std::vector<uint8_t>& Out, const std::vector<TRGBPixel>& Table) {
    const size_t Entries = size_t(1) << TableBits(Table.size());
    for (size_t i = 0; i < Entries; ++i) {
        const TRGBPixel c = i < Table.size() ? Table[i] : TRGBPixel{};
        Out.insert(Out.end(), {c.r, c.g, c.b});
    }
}

inline void Put16(std::vector<uint8_t>& Out, int v) {
    Out.push_back(uint8_t(v));
    Out.push_back(uint8_t(v >> 8));
}

inline std::vector<uint8_t> MakeGif(const TGifFile& File) {
    std::vector<uint8_t> Out = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(Out, File.ScreenWidth);
    Put16(Out, File.ScreenHeight);
    const int GlobalBits = File.GlobalTable.empty() ? 0 : TableBits(File.GlobalTable.size());
    Out.push_back(uint8_t(File.GlobalTable.empty() ? 0 : 0x80 | (GlobalBits - 1)));
    Out.push_back(uint8_t(File.Background));
    Out.push_back(0);
    if (!File.GlobalTable.empty()) PutTable(Out, File.GlobalTable);
    for (const std::string& Comment : File.Comments) {
        Out.insert(Out.end(), {0x21, 0xFE, uint8_t(Comment.size())});
        Out.insert(Out.end(), Comment.begin(), Comment.end());
        Out.push_back(0);
    }
    for (const TGifFrame& f : File.Frames) {
        if (f.Control) {
            Out.insert(Out.end(),
                       {0x21, 0xF9, 4, uint8_t(f.Disposal << 2 | (f.Transparent >= 0 ? 1 : 0))});
            Put16(Out, f.Delay);
            Out.push_back(uint8_t(f.Transparent >= 0 ? f.Transparent : 0));
            Out.push_back(0);
        }
        Out.push_back(0x2C);
        Put16(Out, f.Left);
        Put16(Out, f.Top);
        Put16(Out, f.Width);
        Put16(Out, f.Height);
        const int LocalBits = f.LocalTable.empty() ? 0 : TableBits(f.LocalTable.size());
        Out.push_back(uint8_t((f.LocalTable.empty() ? 0 : 0x80 | (LocalBits - 1)) |
                              (f.Interlaced ? 0x40 : 0)));
        if (!f.LocalTable.empty()) PutTable(Out, f.LocalTable);
        if (!f.RawData.empty()) {
            Out.insert(Out.end(), f.RawData.begin(), f.RawData.end());
        } else {
            TMemoryStream Data;
            GifLzwCompress(Data, f.Height, f.Width, f.Interlaced, f.Indexes.data(),
                           std::max(LocalBits ? LocalBits : GlobalBits, 2));
            Out.insert(Out.end(), Data.Data().begin(), Data.Data().end());
        }
    }
    Out.push_back(0x3B);
    return Out;
}

/// One load through the GIF stream load, as the dispatcher runs it.
struct TGifLoad {
    TPicture Picture;
    TIOParams Params;
    TIOStatus Status;
    int Frames = 0;
};

inline std::unique_ptr<TGifLoad> LoadGif(const std::vector<uint8_t>& Bytes, int Frame = 0,
                                         bool Native = false) {
    auto Load = std::make_unique<TGifLoad>();
    Load->Params.SetFrameIndex(Frame);
    Load->Params.KeepNativeFormat = Native ? 1 : 0;
    TMemoryStream Stream(Bytes);
    TProgressContext Context;
    Context.Status = &Load->Status;
    Load->Frames = LoadGifStream(Stream, Load->Picture, Load->Params, Context);
    return Load;
}

} // namespace korvo::test
