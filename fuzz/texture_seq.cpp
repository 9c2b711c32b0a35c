// ANIM1 ".seq" and LINK alias files as texture_load reads them, from memory files. There
// is no GL context, so nothing uploads: each input is parsed in full and then refused, leaving no record.
// The first byte picks the kind; the alias list is emptied after every input so one
// LINK does not redirect the next input's name.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/image.h"
#include "engine/texture.h"
#include "fuzz_helper.h"
#include "race/game.h"
#include "race/render_detail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready;
    if (!ready) {
        ready = true;
        // A frame picture the inputs may name: frame and LINK names are data, looked up
        // as '@' names.
        fuzz_file("@f.png", "");
        game_render_detail.debug_level = 1;
        image_max_pixels = 1L << 14;
    }
    if (size == 0)
        return 0;
    const std::string path = "/fuzz/anim.seq";
    std::string text = data[0] & 1 ? "LINK " : "ANIM1 ";
    text.append((const char*)data + 1, size - 1);
    fuzz_file(path, text);
    if (texture_load(path.c_str()) != 0)
        abort();
    dynarray_clear(&texture_alias_list);
    if (texture_list.count != 0 || texture_anim_list.count != 0)
        abort();
    return 0;
}
