// OpenJPEG opened at run time: the table of the OpenJPEG functions the JPEG 2000 reader calls,
// filled on the first JPEG 2000 read so that no other command pays for loading the library.
#pragma once

#include <openjpeg.h>

#include <string>

namespace korvo {

// Every OpenJPEG function the reader calls; each becomes a member of TJp2Library with the
// type OpenJPEG's header gives it.
#define KORVO_JP2_FUNCTIONS(X)                                                                     \
    X(opj_create_decompress)                                                                       \
    X(opj_decode)                                                                                  \
    X(opj_destroy_codec)                                                                           \
    X(opj_end_decompress)                                                                          \
    X(opj_image_destroy)                                                                           \
    X(opj_read_header)                                                                             \
    X(opj_set_default_decoder_parameters)                                                          \
    X(opj_set_error_handler)                                                                       \
    X(opj_set_info_handler)                                                                        \
    X(opj_set_warning_handler)                                                                     \
    X(opj_setup_decoder)                                                                           \
    X(opj_stream_create)                                                                           \
    X(opj_stream_destroy)                                                                          \
    X(opj_stream_set_read_function)                                                                \
    X(opj_stream_set_seek_function)                                                                \
    X(opj_stream_set_skip_function)                                                                \
    X(opj_stream_set_user_data)                                                                    \
    X(opj_stream_set_user_data_length)

/// Pointers to OpenJPEG's functions, named and typed as OpenJPEG declares them.
struct TJp2Library {
#define KORVO_JP2_MEMBER(Name) decltype(&::Name) Name = nullptr;
    KORVO_JP2_FUNCTIONS(KORVO_JP2_MEMBER)
#undef KORVO_JP2_MEMBER
};

/// The shared library's name, the one OpenJPEG's Debian package installs.
inline constexpr const char* Jp2SoName = "libopenjp2.so.7";

/// OpenJPEG for the reader, opened and resolved on the first call (once per process,
/// thread-safe; the library stays open). Null when it cannot be loaded or lacks a function;
/// then *Why, when given, is a reason for the user naming the cause.
const TJp2Library* Jp2Library(std::string* Why = nullptr);

} // namespace korvo
