// Cutting a glyph sheet: the first two bytes give the sheet's width and height (1..64),
// the rest fills its RGBA pixels (repeated as needed). Boxes must stay within the sheet
// and advances positive.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/font.h"
#include "engine/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    int w = 1 + data[0] % 64, h = 1 + data[1] % 64;
    unsigned char* px = (unsigned char*)malloc(image_chain_bytes(w, h, 4));
    for (size_t i = 0; i < 4 * (size_t)w * (size_t)h; i++)
        px[i] = data[2 + i % (size - 2)];
    static Font font;
    font_cut_sheet(&font, px, w, h, "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~");
    for (int c = 0; c < 256; c++) {
        const float* b = font.boxes[c];
        for (int k = 0; k < 4; k++)
            if (!(b[k] >= 0 && b[k] <= 1))
                abort();
        if (!(font.advances[c] > 0))
            abort();
    }
    font_clear(&font);
    return 0;
}
