// libspng, which reads PNG files, loaded at its first use: the runs of the
// program that read no PNG, most of them, do not load it at all.
#pragma once

#include <spng.h>

namespace imagecontrol {

struct SpngApi {
    decltype(&spng_ctx_new) ctx_new = nullptr;
    decltype(&spng_ctx_free) ctx_free = nullptr;
    decltype(&spng_set_image_limits) set_image_limits = nullptr;
    decltype(&spng_set_chunk_limits) set_chunk_limits = nullptr;
    decltype(&spng_set_crc_action) set_crc_action = nullptr;
    decltype(&spng_set_png_buffer) set_png_buffer = nullptr;
    decltype(&spng_get_ihdr) get_ihdr = nullptr;
    decltype(&spng_get_trns) get_trns = nullptr;
    decltype(&spng_decode_image) decode_image = nullptr;
};

// The library's functions, or nullptr when it cannot be loaded.
const SpngApi *Spng();

} // namespace imagecontrol
