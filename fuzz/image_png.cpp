// PNG reading: the input is a PNG file read as an RGB/RGBA chain (with a side file of
// options), as 16-bit grey and as RGBA. Every file is a memory file.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/image.h"
#include "fuzz_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready;
    if (!ready) {
        ready = true;
        image_max_pixels = 1L << 14;
        // The side file turns on the custom-mip cutting for one of the two names.
        fuzz_file("/fuzz/custom.png.info", "[mip_custom][mip_max_alpha]");
    }
    for (const char* name : {"/fuzz/plain.png", "/fuzz/custom.png"}) {
        fuzz_file(name, data, size);
        int w = 0, h = 0, channels = 0;
        char* info = nullptr;
        unsigned char* p = image_read_png(name, &w, &h, &channels, &info);
        if (p) {
            // Touch the last byte of the chain so a short buffer shows.
            volatile unsigned char last = p[image_chain_bytes(w, h, channels) - 1];
            (void)last;
            if (strcmp(name, "/fuzz/custom.png") == 0 && !info)
                abort();  // its side file is always appended
        } else if (info) {
            abort();  // a failed read hands out nothing
        }
        free(p);
        free(info);
    }
    const char* path = "/fuzz/plain.png";
    int w = 0, h = 0;
    uint16_t* g = image_read_png_gray16(path, &w, &h);
    if (g) {
        volatile uint16_t last = g[(size_t)w * h - 1];
        (void)last;
    }
    free(g);
    unsigned char* rgba = image_read_rgba(path, &w, &h);
    if (rgba) {
        volatile unsigned char last = rgba[image_chain_bytes(w, h, 4) - 1];
        (void)last;
    }
    free(rgba);
    return 0;
}
