// All-or-nothing picture files: a save goes to a hidden temporary file beside the output and is
// renamed into place only when it is complete. The temporary files carry a fixed prefix with
// the host and the process id, so that a later run can tell which ones a dead process left.
#pragma once

#include "io/image_io.h"

#include <functional>
#include <string>
#include <string_view>

namespace korvo {

/// The name prefix of every temporary output file: ".korvo-part-HOST-PID-RANDOM.EXT".
constexpr std::string_view PartialFilePrefix = ".korvo-part-";

/// Saves IO's target picture to OutFile through IO.SaveImageFile, choosing the writer by
/// OutFile's extension. The data goes to ".korvo-part-HOST-PID-XXXXXX<ext>" in OutFile's
/// folder first and replaces OutFile by a rename once the writer succeeded and the data is on
/// disk; on any failure the temporary file is removed and an existing OutFile stays as it was.
/// Only a regular file (or a symbolic link, which the rename replaces) is ever replaced: an
/// OutFile naming a folder, device, FIFO or socket is refused. Returns true on success. On
/// failure IO.Status holds the reason and Message (when given) receives "'<OutFile>': <reason>".
/// After a success FileParams.SourceFileName is OutFile. Safe to call from several threads.
bool SaveAtomically(TImageIO& IO, const std::string& OutFile, std::string* Message = nullptr);

/// Writes OutFile all-or-nothing as SaveAtomically does, the bytes coming from Write: it gets
/// the temporary file, open for writing, and returns false, with Reason, when it cannot write
/// the data. Returns true once OutFile is in place; on failure Reason holds why (Write's own
/// reason, or what went wrong with the file system) and no file is left. Safe to call from
/// several threads.
using TStreamWriter = std::function<bool(TStream& Out, std::string& Reason)>;
bool WriteAtomically(const std::string& OutFile, const TStreamWriter& Write, std::string& Reason);

/// Removes from Folder the temporary output files of this host whose process no longer runs
/// (left by a run that was killed); those of running processes, and of other hosts sharing the
/// folder, stay. Returns how many were removed.
int RemoveStalePartialFiles(const std::string& Folder);

/// Whether the file system folds letter case in Folder's names ("a.JPG" and "a.jpg" name one
/// file), asked of the file system: a name the folder holds is looked up in its other spelling,
/// or, in an empty folder, a temporary file of our own. A folder not made yet is judged by the
/// nearest folder above it. True when it cannot be told: names then taken for one file get
/// numbered names of their own, which loses nothing.
bool NamesFoldCase(const std::string& Folder);

/// Unlinks every temporary output file being written at this moment, whatever the number of
/// threads writing, and lets no thread create a new one afterwards. Async-signal-safe: for a
/// signal handler that ends the process in the middle of a save. Threads creating a file at that
/// moment are waited for (up to a second) so that their file is removed too.
void RemovePartialFilesNow();

} // namespace korvo
