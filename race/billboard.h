// Billboards: textured quads standing on the ground that turn their face to the camera.
// One array holds them all, in creation order: the 2000 roost particles first, then the
// flaggers' billboards, then those of the track's "billboards" file and those the editor
// adds. Only billboards from billboard_first_own on are written back or deleted by the
// editor. Main thread only.
#pragma once
#include <cstdint>

#include "engine/mem.h"

struct Stream;

struct Billboard {
    float x, y, z;           // the quad's foot; y = ground height + height_offset
    float height;
    float height_offset;     // feet above the ground
    float width_factor;      // width = height * width_factor
    int32_t sort_key;        // the world drawing's; not set at creation
    uint32_t texture;        // 0 = not drawn
    unsigned char colour[4]; // R, G, B, A
    // The texture name asked for (after the colour prefix), kept so that a billboard whose
    // texture failed to load is still written back; interned, none for no name.
    const char* texture_name;
};

// Billboard records.
extern DynArray billboards;
// int32 entries, two zeroed ones appended per billboard; the billboard sort's working space.
extern DynArray billboard_scratch;
// The index of the first billboard of the "billboards" file (the count before it was read).
extern int billboard_first_own;

// Appends a billboard at ground height + height_offset and returns its index; name may be
// none (texture 0). When an array cannot grow nothing is added and the result is count - 1.
int billboard_create(float x, float height_offset, float z, float height, float width_factor,
                     const char* name);
// Splits a "#rrggbb#name" colour prefix: 1 with rgb set and *rest after the second '#';
// 0 (rgb untouched, *rest = name) when name does not carry a valid prefix.
int billboard_colour_prefix(const char* name, unsigned char rgb[3], const char** rest);
// The ground height at (x, z) of the loaded terrain; 0 when no terrain is loaded.
float billboard_ground_height(float x, float z);
// Caps of one "billboards" file (real tracks hold a few hundred billboards of a few dozen
// pictures): past either, the rest of the file is left out with a message, so a hostile
// file costs time in proportion to the caps, not to its size.
const int billboard_max_count = 65536;
const int billboard_max_names = 1024;
// Reads "billboards" items from the stream until one does not match; the number created.
// Texture names resolve through the search folders only ('@' names).
int billboard_read(Stream* stream);
// Notes the first own billboard and reads the file at path ("rb"); a missing file adds none.
// The number created.
int billboard_load(const char* path);
// Writes the own billboards with a texture name to path ("wb"): 1 when the file landed,
// 0 after posting why (the old file is then kept).
int billboard_save_to(const char* path);
// billboard_save_to "@" + the current track folder + "/billboards".
int billboard_save();
// Empties the billboard array and the scratch list (track freeing).
void billboard_free_all();
