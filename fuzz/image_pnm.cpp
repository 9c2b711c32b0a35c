// PPM, PGM and V6/V7 reading through the magic token: the input is read as an RGB picture
// (PPM or delta, by its magic), as a PGM, and as a delta body in both channel counts, each
// from a memory stream.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/image.h"
#include "engine/stream.h"
#include "fuzz_helper.h"

static void touch_last(const unsigned char* p, size_t bytes)
{
    volatile unsigned char last = p[bytes - 1];
    (void)last;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    image_max_pixels = 1L << 14;
    int w = 0, h = 0;
    Stream* s = stream_open_memory(data, size);
    if (s) {
        unsigned char* p = image_read_rgb(s, &w, &h);
        if (p)
            touch_last(p, image_chain_bytes(w, h, 3));
        free(p);
        stream_close(s);
    }
    s = stream_open_memory(data, size);
    if (s) {
        unsigned char* p = image_read_pgm(s, &w, &h);
        if (p)
            touch_last(p, (size_t)w * h);
        free(p);
        stream_close(s);
    }
    // The whole input as a delta body (after the magic), read both ways.
    for (int channels = 3; channels <= 4; channels++) {
        s = stream_open_memory(data, size);
        if (!s)
            break;
        unsigned char* p = image_read_delta(channels == 3 ? "V7" : "V6", s, channels, &w, &h);
        if (p)
            touch_last(p, image_chain_bytes(w, h, channels));
        free(p);
        stream_close(s);
    }
    return 0;
}
