// What the fuzz targets share: running a reader over an input with the checks every load must
// pass, and the options an input picks for itself.
#pragma once

#include "io/codec.h"
#include "io/io_params.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvo::fuzz {

/// Once per process: large pictures come from the heap like every other block, so the
/// fuzzer's malloc limit sees them.
void Setup();

/// FNV-1a of the input. Targets take their reader options from it, so one corpus explores
/// every option while each input keeps a fixed behaviour (a regression file replays as found).
uint64_t InputHash(const uint8_t* Data, size_t Size);

/// A folder of this process for targets whose code reads files by name: under /dev/shm when
/// there is one (no disk writes), else the temporary folder; removed with its files at exit.
/// Ends with a slash.
const std::string& ScratchFolder();

/// Stops the process with a message on a broken contract, so the fuzzer keeps the input.
[[noreturn]] void Violation(const std::string& What);

/// Runs Read over Size bytes at Data into Picture with Params, as the dispatcher does, and
/// checks what every reader promises: no exception; a stop or a partial picture says why; a
/// load that went through leaves a picture within MaxReadPixels whose pixels convert to
/// RGBA. Returns the status of the read.
TIOStatus RunReader(TReadProc Read, const uint8_t* Data, size_t Size, TPicture& Picture,
                    TIOParams& Params);

} // namespace korvo::fuzz
