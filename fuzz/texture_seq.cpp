// ANIM1 ".seq" and LINK alias files as texture_load reads them. There is no GL context,
// so nothing uploads: each input is parsed in full and then refused, leaving no record.
// The first byte picks the kind; the alias list is emptied after every input so one
// LINK does not redirect the next input's name.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/image.h"
#include "engine/texture.h"
#include "race/game.h"

static std::string folder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (folder.empty()) {
        char tmpl[] = "/tmp/kestrel_fuzz_seq_XXXXXX";
        folder = mkdtemp(tmpl);
        // A frame picture the inputs may name.
        FILE* f = fopen((folder + "/f.png").c_str(), "wb");
        fclose(f);
        game_render_detail.debug_level = 1;
        image_max_pixels = 1L << 20;
    }
    if (size == 0)
        return 0;
    std::string path = folder + "/anim.seq";
    FILE* f = fopen(path.c_str(), "wb");
    fputs(data[0] & 1 ? "LINK " : "ANIM1 ", f);
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    // Frame names are read relative to the working folder.
    if (chdir(folder.c_str()) != 0)
        return 0;
    if (texture_load(path.c_str()) != 0)
        abort();
    dynarray_clear(&texture_alias_list);
    if (texture_list.count != 0 || texture_anim_list.count != 0)
        abort();
    return 0;
}
