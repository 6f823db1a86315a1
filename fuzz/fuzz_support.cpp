// The checks every fuzzed read goes through.
#include "fuzz/fuzz_support.h"

#include "image/picture.h"
#include "image/stream.h"
#include "io/rgba_dump.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include <unistd.h>

namespace korvo::fuzz {

// The function-local static runs the lambda only on the first call, so calling this for every fuzz
// input costs nothing after the first.
void Setup() {
    static const bool Done = [] {
        SetLargeBlocksMapped(false);
        return true;
    }();
    (void)Done;
}

// This is 64-bit FNV-1a. The same input always yields the same option bits, so a crash replays
// with the same settings; an empty input gives the offset basis.
uint64_t InputHash(const uint8_t* Data, size_t Size) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < Size; ++i) h = (h ^ Data[i]) * 1099511628211ull;
    return h;
}

namespace {

// 2^20 = 1,048,576 pixels, for example 1024 x 1024; larger pictures skip the RGBA conversion.
constexpr int64_t RgbaCheckPixels = int64_t(1) << 20;

/// The scratch folder, removed with its files when the process ends.
struct TScratch {
    std::string Folder;
    TScratch() {
        namespace fs = std::filesystem;
        std::error_code Error;
        // Prefers /dev/shm when it is a writable directory, otherwise the system temporary folder.
        // The error_code overload keeps is_directory from throwing.
        const fs::path Base = fs::is_directory("/dev/shm", Error) && access("/dev/shm", W_OK) == 0
                                  ? fs::path("/dev/shm")
                                  : fs::temp_directory_path();
        std::string Pattern = (Base / "korvo-fuzz-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so Pattern then holds the created path.
        if (!mkdtemp(Pattern.data())) Violation("cannot create a scratch folder");
        // The trailing slash lets callers append file names directly.
        Folder = Pattern + "/";
    }
    ~TScratch() {
        std::error_code Ignored;
        std::filesystem::remove_all(Folder, Ignored);
    }
};

} // namespace

// The folder is created on the first call. It is removed at normal exit, but not after Violation,
// because std::abort runs no static destructors.
const std::string& ScratchFolder() {
    static const TScratch Scratch;
    return Scratch.Folder;
}

// Aborting lets the fuzzer record the input as a crash.
void Violation(const std::string& What) {
    std::fprintf(stderr, "contract broken: %s\n", What.c_str());
    std::abort();
}

TIOStatus RunReader(TReadProc Read, const uint8_t* Data, size_t Size, TPicture& Picture,
                    TIOParams& Params) {
    Setup();
    TIOStatus Status;
    TProgressContext Context;
    Context.Status = &Status;
    TSpanStream Stream(Data, Size);
    Params.ResetForRead();
    Params.SetResolutionX(0);
    Params.SetResolutionY(0);
    // Any std::exception escaping a reader counts as a broken contract.
    try {
        Read(Stream, Picture, Params, Context);
    } catch (const std::exception& e) {
        Violation(std::string("the reader threw: ") + e.what());
    }
    static const bool Verbose = std::getenv("KORVO_FUZZ_VERBOSE") != nullptr;
    if (Verbose)
        std::fprintf(stderr, "  %s%s %dx%d kind %d\n",
                     Status.StopFlag  ? "failed: "
                     : Status.Partial ? "partial: "
                                      : "ok",
                     Status.Reason.c_str(), Picture.Width(), Picture.Height(),
                     int(Picture.PixelKind()));
    // Both a failed read and a partial one must say why.
    if (Status.StopFlag && Status.Reason.empty()) Violation("a failed read gives no reason");
    if (Status.Partial && Status.Reason.empty()) Violation("a partial read gives no reason");
    // Partial reads are checked here too; only failed or empty results skip the checks.
    if (!Status.StopFlag && !Picture.IsEmpty()) {
        const int64_t Pixels = int64_t(Picture.Width()) * Picture.Height();
        if (Pixels > MaxReadPixels) Violation("a picture beyond MaxReadPixels");
        // Converting a large picture would cost more than the read: the check of the rows is
        // kept for the small pictures most inputs give.
        if (Pixels > RgbaCheckPixels) return Status;
        // The conversion must give 4 bytes per pixel, for example 60 bytes for a 5 x 3 picture.
        const std::vector<uint8_t> Rgba = PictureToRGBA(Picture, true);
        if (Rgba.size() != size_t(Picture.Width()) * size_t(Picture.Height()) * 4)
            Violation("the picture does not convert to RGBA");
    }
    return Status;
}

} // namespace korvo::fuzz
