// libheif opened at run time: the table of the libheif functions the HEIF codec calls, filled
// on the first HEIF or AVIF read or write so that no other command pays for loading libheif.
#pragma once

#include <libheif/heif.h>

#include <string>

namespace korvo {

// Every libheif function the codec calls; each becomes a member of THeifLibrary with the type
// libheif's header gives it.
#define KORVO_HEIF_FUNCTIONS(X)                                                                    \
    X(heif_init)                                                                                   \
    X(heif_check_filetype)                                                                         \
    X(heif_read_main_brand)                                                                        \
    X(heif_brand_to_fourcc)                                                                        \
    X(heif_context_alloc)                                                                          \
    X(heif_context_free)                                                                           \
    X(heif_context_set_maximum_image_size_limit)                                                   \
    X(heif_context_read_from_memory_without_copy)                                                  \
    X(heif_context_get_number_of_top_level_images)                                                 \
    X(heif_context_get_list_of_top_level_image_IDs)                                                \
    X(heif_context_get_primary_image_ID)                                                           \
    X(heif_context_get_image_handle)                                                               \
    X(heif_context_get_encoder_for_format)                                                         \
    X(heif_context_encode_image)                                                                   \
    X(heif_context_add_exif_metadata)                                                              \
    X(heif_context_add_XMP_metadata)                                                               \
    X(heif_context_write)                                                                          \
    X(heif_image_handle_release)                                                                   \
    X(heif_image_handle_get_width)                                                                 \
    X(heif_image_handle_get_height)                                                                \
    X(heif_image_handle_get_ispe_width)                                                            \
    X(heif_image_handle_get_ispe_height)                                                           \
    X(heif_image_handle_get_luma_bits_per_pixel)                                                   \
    X(heif_image_handle_has_alpha_channel)                                                         \
    X(heif_image_handle_get_number_of_metadata_blocks)                                             \
    X(heif_image_handle_get_list_of_metadata_block_IDs)                                            \
    X(heif_image_handle_get_metadata_type)                                                         \
    X(heif_image_handle_get_metadata_content_type)                                                 \
    X(heif_image_handle_get_metadata_size)                                                         \
    X(heif_image_handle_get_metadata)                                                              \
    X(heif_image_handle_get_color_profile_type)                                                    \
    X(heif_image_handle_get_raw_color_profile_size)                                                \
    X(heif_image_handle_get_raw_color_profile)                                                     \
    X(heif_decoding_options_alloc)                                                                 \
    X(heif_decoding_options_free)                                                                  \
    X(heif_decode_image)                                                                           \
    X(heif_image_create)                                                                           \
    X(heif_image_release)                                                                          \
    X(heif_image_add_plane)                                                                        \
    X(heif_image_get_plane)                                                                        \
    X(heif_image_get_width)                                                                        \
    X(heif_image_get_height)                                                                       \
    X(heif_image_get_bits_per_pixel)                                                               \
    X(heif_image_is_premultiplied_alpha)                                                           \
    X(heif_image_set_raw_color_profile)                                                            \
    X(heif_encoder_release)                                                                        \
    X(heif_encoder_set_lossy_quality)                                                              \
    X(heif_encoder_set_parameter_integer)                                                          \
    X(heif_encoding_options_alloc)                                                                 \
    X(heif_encoding_options_free)

/// Pointers to libheif's functions, named and typed as libheif declares them.
struct THeifLibrary {
#define KORVO_HEIF_MEMBER(Name) decltype(&::Name) Name = nullptr;
    KORVO_HEIF_FUNCTIONS(KORVO_HEIF_MEMBER)
#undef KORVO_HEIF_MEMBER
};

/// The shared library's name, the one libheif's Debian package installs.
inline constexpr const char* HeifSoName = "libheif.so.1";

/// Opens the library SoName and fills Table with every function of KORVO_HEIF_FUNCTIONS.
/// Returns false when the library cannot be opened or one function is missing; then Why is a
/// reason for the user naming the cause, Table is left with null pointers and the library is
/// closed again. On success the library stays open for the life of the process. Calls nothing
/// of the library; HeifLibrary below does the one-time heif_init.
bool OpenHeifLibrary(const char* SoName, THeifLibrary& Table, std::string& Why);

/// libheif for the codec: opened with OpenHeifLibrary(HeifSoName) and started with heif_init on
/// the first call (once per process, thread-safe); later calls give the same answer without
/// trying again. Null when libheif cannot be loaded; then *Why, when given, is the reason.
/// Code that holds a libheif object may call it without Why: the library is loaded.
const THeifLibrary* HeifLibrary(std::string* Why = nullptr);

} // namespace korvo
