// All-or-nothing picture files: a save goes to a hidden temporary file beside the output and is
// renamed into place only when it is complete.
#pragma once

#include "io/image_io.h"

#include <string>

namespace korvo {

/// Saves IO's target picture to OutFile through IO.SaveImageFile, choosing the writer by
/// OutFile's extension. The data goes to ".<name>.XXXXXX<ext>" in OutFile's folder first and
/// replaces OutFile by a rename once the writer succeeded and the data is on disk; on any
/// failure the temporary file is removed and an existing OutFile stays as it was. Returns true
/// on success. On failure IO.Status holds the reason and Message (when given) receives
/// "'<OutFile>': <reason>". After a success FileParams.SourceFileName is OutFile.
bool SaveAtomically(TImageIO& IO, const std::string& OutFile, std::string* Message = nullptr);

} // namespace korvo
