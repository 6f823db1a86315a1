// Helpers of the EXIF tests: JPEG files in memory through the codec, and exiftool's reading
// of a file (when exiftool is installed) for comparison.
#pragma once

#include "io/codec.h"
#include "io/io_params.h"
#include "io/jpeg/jpeg_codec.h"
#include "support/file_bytes.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvo::test {

// Wraps the bytes in a span stream and points the progress context at a local status, so the codec
// reports its outcome there. Params is reset for reading before the codec fills it and Picture.
// The returned status is the only sign of failure.
inline TIOStatus ReadJpegBytes(const std::vector<uint8_t>& File, TPicture& Picture,
                               TIOParams& Params) {
    TIOStatus Status;
    TSpanStream Stream(File.data(), File.size());
    TProgressContext Context;
    // The codec writes its result through this pointer, so it has to be set before Read is called.
    Context.Status = &Status;
    Params.ResetForRead();
    JpegCodec().Read(Stream, Picture, Params, Context);
    return Status;
}

// Returns whatever the memory stream holds, even when the write failed. Callers that leave
// StatusOut null get bytes but no way to tell success. The status is copied out only when
// StatusOut is given.
inline std::vector<uint8_t> WriteJpegBytes(TPicture& Picture, TIOParams& Params,
                                           TIOStatus* StatusOut = nullptr) {
    TIOStatus Status;
    TMemoryStream Stream;
    TProgressContext Context;
    Context.Status = &Status;
    JpegCodec().Write(Stream, Picture, Params, Context);
    if (StatusOut) *StatusOut = Status;
    return Stream.Data();
}

inline bool HaveExiftool() {
    // The static local runs the shell probe once per process. Exit code 0 means exiftool answered
    // -ver, and all of its output is discarded.
    static const bool Have = std::system("exiftool -ver > /dev/null 2>&1") == 0;
    return Have;
}

/// A temporary file that is removed again.
struct TTempFile {
    std::string Path;
    // The process id and Name in the path keep parallel test processes apart. Two objects with the
    // same Name in one process share a path. The temporary ofstream closes at the end of the
    // statement, so the bytes are on disk before the constructor returns.
    explicit TTempFile(const std::vector<uint8_t>& Bytes, const std::string& Name) {
        Path = (std::filesystem::temp_directory_path() /
                ("korvo-exif-" + std::to_string(::getpid()) + "-" + Name))
                   .string();
        std::ofstream(Path, std::ios::binary)
            .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
    }
    ~TTempFile() {
        // Any value of KORVO_KEEP_TEMP, even an empty one, keeps the file for inspection.
        if (!std::getenv("KORVO_KEEP_TEMP")) std::filesystem::remove(Path);
    }
};

/// The top-level values of `exiftool -n -j File` as their JSON text (strings without the
/// quotes). Flat objects only, which is what exiftool prints without grouping options.
inline std::map<std::string, std::string> Exiftool(const std::string& File) {
    std::map<std::string, std::string> Values;
    // -n asks for numeric values, -j for JSON, and the doubled -q silences messages. Stderr is
    // dropped, so a failed run yields empty output.
    const std::string Command = "exiftool -n -j -q -q '" + File + "' 2>/dev/null";
    FILE* Pipe = ::popen(Command.c_str(), "r");
    // A failed popen and a run that prints nothing both give an empty map.
    if (!Pipe) return Values;
    std::string Text;
    char Buffer[4096];
    for (size_t n; (n = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) Text.append(Buffer, n);
    ::pclose(Pipe);
    size_t i = 0;
    // Each top-level key starts a line with two spaces and a quote. For the line `  "ImageWidth":
    // 640,` the key is ImageWidth and the value is 640. A later duplicate key overwrites the
    // earlier one.
    while ((i = Text.find("\n  \"", i)) != std::string::npos) {
        const size_t KeyStart = i + 4;
        const size_t KeyEnd = Text.find('"', KeyStart);
        // Parsing stops at the first line not of the form "key": value.
        if (KeyEnd == std::string::npos || Text.compare(KeyEnd, 3, "\": ") != 0) break;
        size_t ValueStart = KeyEnd + 3;
        // Every value but the last ends at a comma and newline. The last value ends at the newline
        // before the closing brace.
        size_t ValueEnd = Text.find(",\n", ValueStart);
        if (ValueEnd == std::string::npos) ValueEnd = Text.find("\n}", ValueStart);
        if (ValueEnd == std::string::npos) break;
        std::string Value = Text.substr(ValueStart, ValueEnd - ValueStart);
        // Only the surrounding quotes are stripped. Escapes inside a string stay as exiftool
        // printed them.
        if (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"')
            Value = Value.substr(1, Value.size() - 2);
        Values[Text.substr(KeyStart, KeyEnd - KeyStart)] = Value;
        // Resuming at the value's end makes the next search find the following key line.
        i = ValueEnd;
    }
    return Values;
}

} // namespace korvo::test
