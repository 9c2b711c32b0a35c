// The texture cache, the picture cache and ANIM1 animations.
//
// Textures and pictures are asked for by name and loaded once: a LINK alias file
// redirects a name, the picture is read by the reader its first token picks, top mip
// levels are dropped by the texture detail setting, sides that are not powers of two
// are enlarged, and the chain is uploaded. Each record carries the generation of its
// last use: generation 0 (loaded before the first track) lives for the run; the race
// reset advances texture_generation before it loads a track and calls texture_sweep at
// its end, which frees every record the new track did not ask for. Lookups ignore case
// (a hit that differs only in case posts a warning). Main thread only (the one holding
// the OpenGL context).
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/mem.h"

// Upload flags.
enum {
    TEXTURE_REPEAT_S = 1,
    TEXTURE_REPEAT_T = 2,
    TEXTURE_COMPRESS = 4,
    TEXTURE_NO_MIPMAPS = 8,
};

// One loaded texture name.
struct Texture {
    uint32_t texture;   // the OpenGL texture name
    int32_t generation; // texture_generation when loaded or last asked for; 0 = kept for the run
    int32_t bytes;      // texture memory counted by its upload
    char* info;         // the picture's info text, or null; owned
    const char* name;   // the name it was loaded under (after aliases, without '!'); stored with the record
};

// One cached picture.
struct Image {
    int32_t width, height;
    int32_t channels; // always 4
    unsigned char* pixels; // RGBA with chain; owned
    int32_t generation;
    int32_t bytes; // width * height * 4
    const char* name; // stored with the record
};

struct TextureAnimImage {
    int32_t width, height, channels;
    unsigned char* pixels; // with chain; owned
};

// One ANIM1 animation: the frames of one OpenGL texture.
struct TextureAnim {
    uint32_t texture;
    int32_t frame_count;
    int32_t current;    // the image index shown
    int32_t period;     // ticks per frame, at least 1
    int32_t loop;
    int32_t start_tick;
    int32_t stopped;
    int32_t image_count;
    TextureAnimImage* images;
    int32_t* frames; // frame_count image indices, each below image_count
};

// A LINK file's name and where it leads.
struct TextureAlias {
    const char* alias;  // interned
    const char* target; // interned; "@colors/white.png" until the target loaded
};

// Generation of the image and texture caches: 0 until the first track load.
extern int32_t texture_generation;
// Bytes of texture memory counted since the last race reset zeroed it.
extern unsigned long texture_memory;
// The record lists (DynArrays of pointers, in load order) and the alias list.
extern DynArray texture_list, image_list, texture_anim_list, texture_alias_list;

// The OpenGL texture for an '@' or plain name, loaded on first use; 0 when it cannot load.
// A leading '!' loads without dropping levels and is not part of the cached name.
uint32_t texture_load(const char* name);
// texture_load of a name from track or archive data, always through the search folders
// (file_data_name); 0 for a name that could reach outside them.
uint32_t texture_load_data(const char* name);
// Cached RGBA pixels with mip chain and their size (after level dropping and enlarging);
// null on failure. Owned by the cache until the sweep frees them.
unsigned char* image_load(const char* name, int* w, int* h);
// Uploads pixels with their mip chain (channels 3 or 4) with TEXTURE_* flags and counts the
// bytes in texture_memory; the OpenGL name, 0 on failure (also without a context).
uint32_t texture_create(const unsigned char* pixels, int w, int h, int channels, int flags);
// texture_create with flags 0.
uint32_t texture_from_pixels(const unsigned char* pixels, int w, int h, int channels);
// texture_create with TEXTURE_NO_MIPMAPS: level 0 only.
uint32_t texture_from_pixels_no_mip(const unsigned char* pixels, int w, int h, int channels);
// Drops up to drop top levels (never below 128 a side) after enlarging non-power-of-two
// sides, then texture_create; pixels stay the caller's. The OpenGL name, or 0.
uint32_t texture_create_pow2(const unsigned char* pixels, int w, int h, int channels, int drop, int flags);
// The picture cache's form: drops levels first, then enlarges level 0 to powers of two.
// Consumes pixels; returns them unchanged when nothing changes, else a new chain; *w, *h updated.
unsigned char* image_resample_pow2(unsigned char* pixels, int* w, int* h, int channels, int drop);
// A w x h number-plate texture of the number text (glyphs in foreground, the rest in
// background, a transparent one-pixel frame in every level); 0 on failure. The caller
// deletes it and subtracts the bytes its upload counted (the RGBA chain: 87380 for 128 x 128).
uint32_t texture_make_plate(const char* number, int w, int h, const unsigned char background[3],
                            const unsigned char foreground[3]);
// The name of the first record holding texture, or null; owned by the cache.
const char* texture_name(uint32_t texture);
// The info text of the picture a texture was loaded from, or null; owned by the cache.
const char* texture_info(uint32_t texture);
// The name of the picture record holding pixels, or null; owned by the cache.
const char* image_name(const unsigned char* pixels);
// Shows each running animation's frame for tick (nothing for a negative tick).
void texture_animate(int tick);
// Restarts the animation of texture at tick; nothing when texture is not animated.
void texture_anim_start(uint32_t texture, int tick);
// Freezes the animation of texture on its shown frame.
void texture_anim_stop(uint32_t texture);
// Frees every texture and picture of a generation neither 0 nor current, and the animations
// left without a record. texture_memory is not reduced.
void texture_sweep();
// The detail values the cache reads, copied from the race's render detail once it
// settles at start-up (the race owns those settings).
struct TextureSettings {
    int debug_level;          // above 0: loads and sweeps are logged
    int texture_detail;       // mip levels dropped from every picture
    int texture_compression;  // 0 never, 1 as the name flags say, 2 always
};
extern TextureSettings texture_settings;
