/*
 * Holds the billboards in one growing array and carries them to and from a text form. Reading
 * parses an item, splits an optional colour prefix off its name, resolves the texture and appends
 * a record; saving walks the records from billboard_first_own on and writes the same values back.
 * Because billboard_load sets that index to the current count, billboards that must stay out of
 * the saved file have to be created before it. The ground height is sampled once, as a record is
 * added, so the terrain has to be there first.
 */
#include "race/billboard.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "engine/stream.h"
#include "engine/texture.h"
#include "platform/quil_log.h"
#include "race/game.h"
#include "race/render_detail.h"
#include "terrain/terrain.h"

DynArray billboards = {nullptr, 0, 0, sizeof(Billboard)};
DynArray billboard_scratch = {nullptr, 0, 0, sizeof(int32_t)};
int billboard_first_own;

static int is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int billboard_colour_prefix(const char* name, unsigned char rgb[3], const char** rest)
{
    *rest = name;
    // The length test comes first so that name[7] exists; a name of eight characters is a bare
    // prefix with nothing after it.
    if (strlen(name) <= 7 || name[0] != '#' || name[7] != '#')
        return 0;
    for (int i = 1; i < 7; i++)
        if (!is_hex(name[i]))
            return 0;
    // Parsing stops at the second '#', so just the six digits count: "#ff8000#sign" gives 255,
    // 128, 0.
    unsigned long v = strtoul(name + 1, nullptr, 16);
    rgb[0] = (unsigned char)((v >> 16) & 255);
    rgb[1] = (unsigned char)((v >> 8) & 255);
    rgb[2] = (unsigned char)(v & 255);
    *rest = name + 8;
    return 1;
}

float billboard_ground_height(float x, float z)
{
    return terrain->heights ? terrain_height_at(terrain, x, z) : 0.0f;
}

// The record of billboard_create with its texture already looked up.
static int billboard_add(float x, float height_offset, float z, float height, float width_factor,
                         const unsigned char colour[3], uint32_t texture, const char* texture_name)
{
    dynarray_init(&billboards, sizeof(Billboard));
    dynarray_init(&billboard_scratch, sizeof(int32_t));
    Billboard b;
    memset(&b, 0, sizeof b);
    b.colour[0] = colour[0];
    b.colour[1] = colour[1];
    b.colour[2] = colour[2];
    b.colour[3] = 255;
    b.texture = texture;
    b.texture_name = texture_name;
    b.x = x;
    b.z = z;
    b.height = height;
    b.height_offset = height_offset;
    b.width_factor = width_factor;
    b.y = billboard_ground_height(x, z) + height_offset;
    int32_t zero = 0;
    // The scratch list grows first and a failure stops the chain, so a record is added only once
    // its two scratch entries exist.
    if (dynarray_append(&billboard_scratch, &zero) && dynarray_append(&billboard_scratch, &zero))
        dynarray_append(&billboards, &b);
    return billboards.count - 1;
}

int billboard_create(float x, float height_offset, float z, float height, float width_factor,
                     const char* name)
{
    unsigned char colour[3] = {255, 255, 255};
    uint32_t texture = 0;
    const char* texture_name = nullptr;
    if (name) {
        const char* rest;
        billboard_colour_prefix(name, colour, &rest);
        // A bare prefix such as "#ff0000#" sets the colour but leaves texture 0 and no name, so
        // the billboard is neither drawn nor saved.
        if (*rest) {
            texture = texture_load_data(rest);
            texture_name = mem_intern(rest);
        }
    }
    return billboard_add(x, height_offset, z, height, width_factor, colour, texture, texture_name);
}

int billboard_read(Stream* stream)
{
    // Each distinct name is looked up once; past the caps the rest of the file is left out.
    std::unordered_map<std::string, uint32_t> textures;
    int created = 0;
    for (;;) {
        float v[5];
        char name[1024];
        // The width 1023 leaves room for the terminator in name. As %s stops at white space, a
        // texture name cannot contain any.
        if (stream_scanf(stream, "[ %f %f %f ] %f %f %1023s ", &v[0], &v[1], &v[2], &v[3], &v[4], name) != 6)
            break;
        // The reader turns an overlong exponent into an infinity; such a billboard could be
        // neither drawn nor written back, so it ends the reading like a malformed item.
        int finite = 1;
        for (float f : v)
            finite &= std::isfinite(f);
        if (!finite)
            break;
        if (created >= billboard_max_count) {
            msg_post("billboards: more than 65536 billboards, the rest are left out\n");
            break;
        }
        unsigned char colour[3] = {255, 255, 255};
        const char* rest;
        billboard_colour_prefix(name, colour, &rest);
        uint32_t texture = 0;
        const char* texture_name = nullptr;
        if (*rest) {
            auto found = textures.find(rest);
            if (found == textures.end()) {
                // Tested only for a name not met before; the 1025th distinct name ends the
                // reading, even if later items use known names.
                if ((int)textures.size() >= billboard_max_names) {
                    msg_post("billboards: more than 1024 texture names, the rest are left out\n");
                    break;
                }
                found = textures.emplace(rest, texture_load_data(rest)).first;
            }
            texture = found->second;
            texture_name = mem_intern(rest);
        }
        billboard_add(v[0], v[1], v[2], v[3], v[4], colour, texture, texture_name);
        created++;
    }
    return created;
}

int billboard_load(const char* path)
{
    dynarray_init(&billboards, sizeof(Billboard));
    dynarray_init(&billboard_scratch, sizeof(int32_t));
    // Set before the file is opened, so that with a missing file the billboards added later still
    // count as own and get saved.
    billboard_first_own = billboards.count;
    Stream* stream = stream_open(path, "rb");
    if (!stream)
        return 0;
    int created = billboard_read(stream);
    stream_close(stream);
    if (game_render_detail.debug_level > 0)
        quil_log("%lu bytes texture memory used after billboard creation\n", texture_memory);
    return created;
}

int billboard_save_to(const char* path)
{
    Stream* stream = stream_open(path, "wb");
    if (!stream) {
        msg_post("Can't open 'billboards'\n");
        return 0;
    }
    for (int i = billboard_first_own; i < billboards.count; i++) {
        const Billboard* b = (const Billboard*)dynarray_at(&billboards, i);
        if (!b->texture_name || !*b->texture_name)
            continue;
        // Writes the offset and not y, so the billboard stands on the ground again if the terrain
        // has changed by the next load.
        stream_printf(stream, "[%f %f %f] %f %f ", b->x, b->height_offset, b->z, b->height, b->width_factor);
        // A white billboard goes without prefix, unless its name would itself read as one.
        unsigned char rgb[3];
        const char* rest;
        // A white billboard whose texture is named "#00ff00#x" is written as "#ffffff##00ff00#x";
        // the reader strips one prefix and gets the name back whole.
        int white = b->colour[0] == 255 && b->colour[1] == 255 && b->colour[2] == 255;
        if (white && !billboard_colour_prefix(b->texture_name, rgb, &rest))
            stream_printf(stream, "%s\n", b->texture_name);
        else
            stream_printf(stream, "#%02x%02x%02x#%s\n", b->colour[0], b->colour[1], b->colour[2], b->texture_name);
    }
    // The results of the prints above are not looked at, so a failed write shows up here.
    if (!stream_close_checked(stream)) {
        msg_post("Can't write 'billboards'\n");
        return 0;
    }
    return 1;
}

int billboard_save()
{
    if (!game_track_folder)
        return 0;
    // The sizeof counts the terminator: a folder "abc" gives 3 + 13 = 16 bytes for the 15
    // characters of "@abc/billboards".
    size_t n = strlen(game_track_folder) + sizeof "@/billboards";
    char* path = (char*)mem_alloc(n);
    snprintf(path, n, "@%s/billboards", game_track_folder);
    int ok = billboard_save_to(path);
    free(path);
    return ok;
}

void billboard_free_all()
{
    dynarray_free(&billboards);
    dynarray_free(&billboard_scratch);
    billboards.element_size = sizeof(Billboard);
    billboard_scratch.element_size = sizeof(int32_t);
    billboard_first_own = 0;
}
