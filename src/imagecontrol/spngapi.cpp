/*
 * Resolves the nine libspng functions that the PNG decoder calls into an SpngApi table, loading
 * the library through the on-demand loader.
 */
#include "imagecontrol/spngapi.h"

#include "ondemand/ondemandlibrary.h"

namespace imagecontrol {

const SpngApi *Spng()
{
    return ondemand::OnDemandFunctions<SpngApi>("libspng.so.0", [](const ondemand::OnDemandLibrary &library, SpngApi &f) {
        // The && chain stops at the first name the library lacks and returns false, so the table
        // is never reported whole with a function missing.
        return library.resolve(f.ctx_new, "spng_ctx_new") && library.resolve(f.ctx_free, "spng_ctx_free")
            && library.resolve(f.set_image_limits, "spng_set_image_limits")
            && library.resolve(f.set_chunk_limits, "spng_set_chunk_limits")
            && library.resolve(f.set_crc_action, "spng_set_crc_action")
            && library.resolve(f.set_png_buffer, "spng_set_png_buffer") && library.resolve(f.get_ihdr, "spng_get_ihdr")
            && library.resolve(f.get_trns, "spng_get_trns") && library.resolve(f.decode_image, "spng_decode_image");
    });
}

} // namespace imagecontrol
