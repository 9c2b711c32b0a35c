// Terrain: the one ground of the loaded track.
//
// A field of level L has n = 2^L tiles per side and size = 2n + 1 height samples per
// side; sample (x, z) stands at (x * spacing, height, z * spacing) and each tile covers
// 2 x 2 cells. Everything lives in one static record (`terrain`), loaded from a track
// folder in a fixed order: "terrain.hf" (with inline samples after ':' or else
// "terrain.png"), the method choice, shading, shadows, tile types, tile map, the GPU
// side, decals. Any failure frees the whole record: a caller never sees a half-loaded
// ground.
//
// What is refused at loading, and why:
// - levels outside 7..11 (the ring windows and the node tables have no room for them);
// - a spacing that is not a positive finite number with a finite reciprocal and extent,
//   and heights whose range is not finite (every query multiplies by 1/spacing);
// - inline samples, images or a tile map shorter than the field.
// Optional files that are missing keep their defaults silently.
//
// Queries: the ground is a triangle mesh whose diagonals alternate in a checkerboard
// (same-parity cells from (i, j) to (i+1, j+1), the others from (i+1, j) to (i, j+1)).
// terrain_height_at is inline in the header so every user of the mesh gets the very
// same bits; coordinates are clamped before they become integers, so far-away or
// non-finite points read the border samples.
#include "terrain/terrain.h"

#include <GL/gl.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/gl_caps.h"
#include "engine/image.h"
#include "engine/mem.h"
#include "engine/ripemd160.h"
#include "engine/stream.h"
#include "engine/texture.h"
#include "engine/mathlib.h"
#include "platform/quil_log.h"
#include "terrain/decal.h"
#include "terrain/ground_draw.h"
#include "terrain/ground_shade.h"
#include "terrain/ground_texture.h"

// A lit default so shading is sensible before start-up fills it in.
TerrainSettings terrain_settings = {0, 0, 128, 0, {0, 1, 0}, {0.6f, 0.6f, 0.6f}, {0.4f, 0.4f, 0.4f}, 0.02f, 0, 0, 0};

// The only instance in static storage, so it starts all zero. terrain_free relies on that for a
// record never loaded: zero texture names and null pointers are skipped.
static Terrain terrain_store;
Terrain* const terrain = &terrain_store;

// Settings and capabilities owned by other subsystems (RenderDetail and the track's
// lighting through terrain_settings, the card through gl_caps), read here.
static int detail_debug_level() { return terrain_settings.debug_level; }
// A tolerance that is not above 0 (or not a number) asks for full detail everywhere.
static float detail_lod_tolerance()
{
    float tolerance = terrain_settings.lod_tolerance;
    return tolerance > 0.0f ? tolerance : 0.0f;
}
static int detail_ground_texture_size() { return terrain_settings.ground_texture_size; }
static bool detail_normal_shading() { return terrain_settings.normal_shading != 0; }
static bool detail_ground_mipmaps() { return terrain_settings.ground_mipmaps != 0; }
static bool lighting_dynamic() { return terrain_settings.dynamic_lighting != 0; }
static bool glcaps_framebuffer_objects() { return gl_caps.framebuffer_objects && gl_caps.glGenFramebuffersEXT; }

// Nodes in a quadtree with levels 0 to level: 1 + 4 + 16 and so on, summed in closed form as
// (4^(level + 1) - 1) / 3. Level 2 gives (64 - 1) / 3 = 21, level 11 gives 5592405.
int terrain_node_count(int level)
{
    long long p = 1;
    for (int i = 0; i <= level; i++)
        p *= 4;
    return (int)((p - 1) / 3);
}

// Rounds up to whole 32-bit words: 32 bits take one word, 33 take two.
static int bitmap_words(int bits) { return (bits + 31) / 32; }

static void* zeroed(size_t bytes)
{
    void* p = mem_alloc(bytes);
    memset(p, 0, bytes);
    return p;
}

// Resets pointers without freeing what they held, so a loaded record has to pass through
// terrain_free first. The ring and block texture names are not touched here: they must already be
// zero, from static storage or from terrain_free, because a failed load hands them to
// terrain_free.
static void clear_record(Terrain* t)
{
    t->heights = nullptr;
    t->lod_distances = nullptr;
    t->lod_distances_next = nullptr;
    t->shading_chunks = nullptr;
    t->shading = nullptr;
    t->shadows = nullptr;
    t->tile_map = nullptr;
    t->active_nodes = nullptr;
    t->chunk_dirty = nullptr;
    t->block_stamps = nullptr;
    t->decals = nullptr;
    memset(t->tile_textures, 0, sizeof t->tile_textures);
    memset(t->tile_pixels, 0, sizeof t->tile_pixels);
    t->frame_counter = 0;
    t->heights_changed = false;
    t->no_deformation = false;
    t->method = 0;
    t->framebuffer = 0;
    t->normal_mapped = false;
    t->block_size = 128;
    // A cell far outside the largest field (4097 samples a side). terrain_free and
    // terrain_refresh_all put x back to this value.
    t->camera_cell_x = -1000000;
    t->camera_cell_z = -1000000;
}

// Optional files pass report = 0, so their absence posts nothing; the caller gets null either way
// and closes the stream it receives.
Stream* terrain_open_file(const char* folder, const char* name, const char* mode, int report)
{
    char path[2048];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    Stream* s = stream_open(path, mode);
    if (!s && report)
        msg_postf("Can't open '%.950s'", path);
    return s;
}

// Picks the composition method and the block size that goes with it. Only method 3 may use the
// full texture size; the others stop at 256. Asking for 3 without a framebuffer falls back to 1,
// not 2: with texture_size 512 that yields method 1 and 256, while a request for 2 yields method 2
// and 256.
int terrain_choose_method(int requested, int have_framebuffer, int texture_size, int* block_size)
{
    if (requested == 3 && have_framebuffer) {
        *block_size = texture_size;
        return 3;
    }
    *block_size = texture_size < 256 ? texture_size : 256;
    return requested == 2 ? 2 : 1;
}

static void delete_texture(uint32_t name)
{
    if (name) {
        GLuint n = name;
        glDeleteTextures(1, &n);
    }
}

// Makes a checkerboard texture of block_size texels a side, to be held until real ground is
// composed into it. It reads t->block_size and t->method, so both must be settled first. Returns 0
// when the side or period is not positive; delete_texture accepts that 0.
uint32_t ground_placeholder_texture(Terrain* t, int period, int brightness)
{
    int side = t->block_size;
    if (side <= 0 || period <= 0)
        return 0;
    // Sized for the whole mip chain, because image_build_mips_rgb writes the smaller levels into
    // this buffer behind the base image.
    unsigned char* pixels = (unsigned char*)mem_alloc(image_chain_bytes(side, side, 3));
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            // Squares alternate where exactly one of the two square indices is odd. With period
            // 64, texel (70, 10) has indices 1 and 0 and is lit; (70, 70) has 1 and 1 and is
            // black.
            unsigned char v = (unsigned char)(((x / period) ^ (y / period)) & 1 ? 255 * brightness / 255 : 0);
            unsigned char* p = pixels + ((size_t)y * side + x) * 3;
            p[0] = p[1] = p[2] = v;
        }
    image_build_mips_rgb(pixels, side, side);
    uint32_t name = texture_from_pixels(pixels, side, side, 3);
    free(pixels);
    if (name) {
        glBindTexture(GL_TEXTURE_2D, name);
        // Set first so the texture works without mipmaps; the mipmapped filter replaces it only
        // when the setting asks for it.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        if (detail_ground_mipmaps()) {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
            // Method 3 rebuilds the levels by an explicit call. Method 2 sets a texture parameter
            // instead, which makes GL rebuild them whenever the base level changes.
            if (t->method == 3 && gl_caps.glGenerateMipmapEXT)
                gl_caps.glGenerateMipmapEXT(GL_TEXTURE_2D);
            else if (t->method == 2 && gl_caps.generate_mipmap)
                glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
        }
    }
    return name;
}

// Replaces everything from the last dot on, so the suffix must bring its own extension:
// "grass.png" with "_n.png" loads "grass_n.png". A name without a dot has no companion and gives
// 0.
uint32_t ground_load_companion_texture(const char* name, const char* suffix)
{
    const char* dot = strrchr(name, '.');
    if (!dot)
        return 0;
    char path[2048];
    snprintf(path, sizeof path, "%.*s%s", (int)(dot - name), name, suffix);
    return texture_load(path);
}

static const unsigned char* height_file_bytes;
static size_t height_file_size;

// Stores the pointer without copying: the bytes must stay valid for as long as loads may use them.
// They serve every later load, whatever its folder, until a call with null restores reading from
// disk. A non-null pointer with size 0 stands for an empty file.
void terrain_use_height_file(const unsigned char* bytes, size_t size)
{
    height_file_bytes = bytes;
    height_file_size = bytes ? size : 0;
}

// "terrain.hf": the bytes handed over, read through a stream over memory, else the file.
static Stream* open_height_file(const char* folder)
{
    if (!height_file_bytes)
        return terrain_open_file(folder, "terrain.hf", "rb", 1);
    static const unsigned char none = 0;
    // An empty file still needs a buffer to open over; the limit keeps it empty.
    FILE* f = fmemopen((void*)(height_file_size ? height_file_bytes : &none), height_file_size ? height_file_size : 1,
                       "rb");
    // Allocated here because stream_open is bypassed; if this allocation fails, the memory file
    // has to be closed by hand below.
    Stream* s = f ? (Stream*)calloc(1, sizeof(Stream)) : nullptr;
    if (!s) {
        if (f)
            fclose(f);
        msg_postf("Can't open '%.950s/terrain.hf'", folder);
        return nullptr;
    }
    stream_attach(s, f, 0, (int64_t)height_file_size, 0);
    return s;
}

// Reads exactly n bytes; 0 when the stream ends first.
static int read_exact(Stream* s, unsigned char* out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        // stream_read takes an int length, so a request is cut to at most 2^30 bytes per call.
        // Short reads are fine: the loop goes on from where the last one stopped.
        size_t piece = n - got > (1u << 30) ? (1u << 30) : n - got;
        int r = stream_read(s, out + got, (int)piece);
        if (r <= 0)
            return 0;
        got += (size_t)r;
    }
    return 1;
}

// Header values that the queries can live with.
// Within the physical ranges of terrain.h; NaN fails every comparison.
static bool sane_header(int level, int lowest_level, float spacing, float lo, float hi)
{
    if (level < lowest_level || level > terrain_max_level)
        return false;
    // Written as a negated range test so that NaN, which makes both comparisons false, ends up
    // refused.
    if (!(spacing >= terrain_min_spacing && spacing <= terrain_max_spacing))
        return false;
    return lo >= -terrain_max_abs_height && lo <= terrain_max_abs_height && hi >= -terrain_max_abs_height &&
           hi <= terrain_max_abs_height;
}

// Samples (inline or from "terrain.png") into heights, feeding the digest.
static int read_samples(Terrain* t, Stream* hf, const char* folder)
{
    int size = t->size;
    size_t count = (size_t)size * size;
    uint16_t* v = (uint16_t*)zeroed(count * 2);
    // The header scan has already skipped white space, so this character decides the source.
    // Anything other than ':' including the end of the file, means the samples are in
    // "terrain.png".
    if (stream_getc(hf) == ':') {
        unsigned char* bytes = (unsigned char*)v;
        if (!read_exact(hf, bytes, count * 2)) {
            free(v);
            return 0;
        }
        // Decodes in place: element k is built from exactly the two bytes it occupies, so no
        // unread byte is overwritten. The file is low byte first, and this gives the same values
        // on a host of either byte order.
        for (size_t k = 0; k < count; k++)
            v[k] = (uint16_t)(bytes[2 * k] | bytes[2 * k + 1] << 8);
    } else {
        char path[2048];
        snprintf(path, sizeof path, "%s/terrain.png", folder);
        int w = 0, h = 0;
        uint16_t* png = image_read_png_gray16(path, &w, &h);
        // An unreadable image leaves every sample 0: the minimum height.
        if (!png)
            msg_postf("No height samples in 'terrain.hf' nor a readable 'terrain.png': the field is flat");
        if (png) {
            // The image need not match the field. A smaller one repeats its last column and row
            // outwards, a larger one is cropped to the first size x size samples.
            for (int z = 0; z < size; z++)
                for (int x = 0; x < size; x++)
                    v[x + (size_t)size * z] = png[(x < w ? x : w - 1) + (size_t)w * (z < h ? z : h - 1)];
            free(png);
        }
    }
    // The digest covers only the raw 16-bit samples, not the header: two fields with equal samples
    // but different spacing or height limits share a digest.
    Ripemd160 digest;
    ripemd160_init(&digest);
    float range = t->max_height - t->min_height;
    // The digest takes the samples low byte first, a block at a time.
    unsigned char block[4096];
    size_t filled = 0;
    for (size_t k = 0; k < count; k++) {
        // Two bytes go in per sample and the block length is even, so the full test after each
        // pair cannot be stepped over.
        block[filled++] = (unsigned char)(v[k] & 255);
        block[filled++] = (unsigned char)(v[k] >> 8);
        if (filled == sizeof block) {
            ripemd160_update(&digest, block, filled);
            filled = 0;
        }
        // Maps 0 to min_height and 65535 to max_height, the inverse of the scaling in
        // terrain_save. With limits 0 and 10, sample 32768 becomes about 5.00008.
        t->heights[k] = (float)(t->min_height + v[k] * range * 1.5259021896696422e-05);
    }
    // Feeds the remainder. The sample count is odd, so the last block is always a partial one.
    ripemd160_update(&digest, block, filled);
    ripemd160_final(&digest);
    memcpy(t->digest, digest.digest, 20);
    free(v);
    if (detail_debug_level() >= 2) {
        char hex[41];
        for (int k = 0; k < 20; k++)
            snprintf(hex + 2 * k, 3, "%02x", t->digest[k]);
        quil_log("%s\n", hex);
    }
    return 1;
}

// Fills t->shading with values where 128 leaves a texel unchanged. "shadingx2.ppm" is stored on
// that scale and is preferred; "shading.ppm" is on a scale twice as large and is halved, so 255
// becomes 127 and it cannot brighten the ground. Having neither file fails the load.
static int read_shading(Terrain* t, const char* folder)
{
    bool halve = false;
    Stream* s = terrain_open_file(folder, "shadingx2.ppm", "rb", 0);
    if (!s) {
        s = terrain_open_file(folder, "shading.ppm", "rb", 1);
        if (!s)
            return 0;
        halve = true;
    }
    int w = 0, h = 0;
    unsigned char* pixels = image_read_rgb(s, &w, &h);
    stream_close(s);
    if (!pixels) {
        msg_postf("Error reading shading");
        return 0;
    }
    if (w != t->size || h != t->size) {
        msg_postf("Bad shading dimensions (%dx%d)", w, h);
        free(pixels);
        return 0;
    }
    size_t n = (size_t)w * h * 3;
    t->shading = (unsigned char*)mem_alloc(n);
    for (size_t k = 0; k < n; k++)
        t->shading[k] = halve ? (unsigned char)(pixels[k] >> 1) : pixels[k];
    free(pixels);
    return 1;
}

static int read_shadows(Terrain* t, const char* folder)
{
    size_t n = (size_t)t->size * t->size;
    Stream* s = terrain_open_file(folder, "shadows.pgm", "rb", 0);
    if (!s) {
        // No file gives the same result as an all-white image, since stored greys are inverted
        // below: 255 becomes 0.
        t->shadows = (unsigned char*)zeroed(n);
        return 1;
    }
    int w = 0, h = 0;
    unsigned char* grey = image_read_pgm(s, &w, &h);
    stream_close(s);
    if (!grey) {
        msg_postf("Error reading shadows");
        return 0;
    }
    if (w != t->size || h != t->size) {
        quil_log("Bad shadow dimensions (%dx%d)\n", w, h);
        free(grey);
        return 0;
    }
    for (size_t k = 0; k < n; k++)
        grey[k] = (unsigned char)(255 - grey[k]);
    t->shadows = grey;
    return 1;
}

// "tileinfo" is tried first and silently; "texturelist" is the fallback, and only its absence is
// reported and fails the load.
static int read_tiles(Terrain* t, const char* folder)
{
    if (detail_debug_level() >= 1)
        quil_log("%lu bytes texture memory used before ground tiles loaded\n", texture_memory);
    Stream* s = terrain_open_file(folder, "tileinfo", "rb", 0);
    if (s) {
        tile_read_tileinfo(t, s);
    } else {
        s = terrain_open_file(folder, "texturelist", "rb", 1);
        if (!s)
            return 0;
        tile_read_texturelist(t, s);
    }
    stream_close(s);
    if (detail_debug_level() >= 1)
        quil_log("%lu bytes texture memory used after ground tiles loaded\n", texture_memory);
    return 1;
}

// One byte per tile, n x n of them. It must run after read_tiles, because indices past the last
// tile type are pulled down to it: with 5 types, a stored 9 becomes 4.
static int read_tile_map(Terrain* t, const char* folder)
{
    Stream* s = terrain_open_file(folder, "tilemap", "rb", 1);
    if (!s)
        return 0;
    int n = 1 << t->level;
    t->tile_map = (unsigned char*)mem_alloc((size_t)n * n);
    int ok = read_exact(s, t->tile_map, (size_t)n * n);
    stream_close(s);
    if (!ok) {
        msg_postf("Error reading tilemap");
        return 0;
    }
    // With no tile types every tile becomes 255, a row without texture.
    int last = t->tile_count - 1;
    for (size_t k = 0; k < (size_t)n * n; k++)
        if (t->tile_map[k] > last)
            t->tile_map[k] = (unsigned char)last;
    return 1;
}

// Smallest power of two that is at least v, but growth stops at cap: 384 gives 512, and 640 with
// cap 512 gives 512 too. The cap itself must be a power of two, or the result can exceed it.
static int pow2_at_least(int v, int cap)
{
    int p = 1;
    while (p < v && p < cap)
        p *= 2;
    return p;
}

// Covers the field with low-detail shading textures of at most 512 x 512. Neighbours start 384
// cells apart and each begins 64 cells early, so a full chunk has a 64-cell margin on every side.
// It needs t->shading loaded and reuses compose_buffer for each chunk in turn.
static void build_shading_chunks(Terrain* t)
{
    int n = 1 << t->level;
    // The number of 384-cell steps, rounded up, counted in units of 128 cells. Level 8 has 512
    // cells: (4 + 2) / 3 = 2 chunks. Level 11 has 4096: (32 + 2) / 3 = 11.
    int c = ((2 * n) / 128 + 2) / 3;
    t->chunks_per_side = c;
    t->shading_chunks = (uint32_t*)zeroed(sizeof(uint32_t) * c * c);
    t->chunk_dirty = (uint32_t*)zeroed(sizeof(uint32_t) * bitmap_words(c * c));
    for (int i = 0; i < c; i++)
        for (int j = 0; j < c; j++) {
            // Cells left from this chunk's start plus both margins. At level 8 the first chunk
            // wants 640 and is capped at 512; the second wants 512 - 384 + 128 = 256 and gets a
            // 256-wide texture.
            int w = pow2_at_least(2 * n - 384 * j + 128, 512);
            int h = pow2_at_least(2 * n - 384 * i + 128, 512);
            ground_fill_shading_chunk(t, t->compose_buffer, 384 * j - 64, 384 * i - 64, w, h);
            t->shading_chunks[j + c * i] = texture_from_pixels_no_mip(t->compose_buffer, w, h, 3);
        }
    // One over the width of the last chunk in a row, the only one that can be narrower than 512:
    // 1/256 at level 8.
    t->chunk_texel_scale = 1.0f / (float)pow2_at_least(2 * n - 384 * (c - 1) + 128, 512);
    t->chunk_cursor = 0;
    if (detail_debug_level() >= 1)
        quil_log("%dx%d low detail textures needed for %dx%d field\n", c, c, t->size, t->size);
}

static void build_ground_textures(Terrain* t)
{
    for (int k = 0; k < 6; k++)
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) {
                // Finer squares and darker greys with each ring: period 64 and brightness 255 for
                // k = 0, down to period 2 and brightness 42 for k = 5.
                t->ring_textures[k][r][c] = ground_placeholder_texture(t, 64 >> k, (1530 - 255 * k) / 6);
                t->ring_normals[k][r][c] = t->normal_mapped ? ground_placeholder_texture(t, 64 >> k, (1530 - 255 * k) / 6) : 0;
                t->ring_speculars[k][r][c] = t->normal_mapped ? ground_placeholder_texture(t, 64 >> k, (1530 - 255 * k) / 6) : 0;
            }
    // Each block spans 64 x 64 tiles, so level 7 has 2 x 2 blocks. The shift needs level >= 6,
    // which terrain_load ensures by passing terrain_min_level.
    int nb = 1 << (t->level - 6);
    int per = nb * nb;
    // One allocation holds colour, normal and specular names one after the other. block_normals
    // and block_speculars only point into it, so block_textures alone is freed.
    t->block_textures = (uint32_t*)zeroed(sizeof(uint32_t) * per * (t->normal_mapped ? 3 : 1));
    t->block_normals = t->normal_mapped ? t->block_textures + per : nullptr;
    t->block_speculars = t->normal_mapped ? t->block_textures + 2 * per : nullptr;
    for (int k = 0; k < per * (t->normal_mapped ? 3 : 1); k++)
        t->block_textures[k] = ground_placeholder_texture(t, 16, 0);
    t->block_stamps = (int*)mem_alloc(sizeof(int) * per);
    for (int k = 0; k < per; k++)
        t->block_stamps[k] = -1;
}

// The header and samples of "terrain.hf" into a cleared record; 0 after posting why, with
// the record freed.
static int read_height_file(Terrain* t, const char* folder, int lowest_level)
{
    clear_record(t);
    // Refuses a folder that does not fit instead of cutting it short, since terrain_save later
    // builds its paths from this copy.
    if (strlen(folder) >= sizeof t->folder) {
        msg_postf("Can't open '%.950s'", folder);
        return 0;
    }
    snprintf(t->folder, sizeof t->folder, "%s", folder);
    Stream* hf = open_height_file(folder);
    if (!hf)
        return 0;
    int level = 0;
    float spacing = 0, lo = 0, hi = 0;
    // The trailing space in the format skips white space up to the ':' before inline samples. The
    // colon stops that skipping, so a first sample byte that looks like a space is not lost.
    if (stream_scanf(hf, "%d %f %f %f ", &level, &spacing, &lo, &hi) != 4 ||
        !sane_header(level, lowest_level, spacing, lo, hi)) {
        msg_postf("Bad height field parameters");
        msg_postf("Error reading heights");
        stream_close(hf);
        terrain_free(t);
        return 0;
    }
    int n = 1 << level;
    t->level = level;
    t->size = 2 * n + 1;
    t->spacing = spacing;
    t->inv_spacing = 1.0f / spacing;
    t->double_spacing = 2.0f * spacing;
    t->extent = (float)(2 * n) * spacing;
    t->min_height = lo;
    t->max_height = hi;
    t->lod_tolerance = detail_lod_tolerance();
    // Starts one ahead of lod_generation_done, so the freshly loaded heights count as not yet
    // processed.
    t->heights_generation = 1;
    t->lod_level = level;
    t->lod_column = t->lod_row = t->lod_phase = 0;
    t->lod_partial_error = 0.0f;
    t->lod_generation_done = 0;
    int nodes = terrain_node_count(level);
    t->active_nodes = (uint32_t*)zeroed(sizeof(uint32_t) * bitmap_words(nodes));
    t->heights = (float*)mem_alloc(sizeof(float) * t->size * t->size);
    t->lod_distances = (float*)zeroed(sizeof(float) * nodes);
    t->lod_distances_next = (float*)zeroed(sizeof(float) * nodes);
    int ok = read_samples(t, hf, folder);
    stream_close(hf);
    if (!ok) {
        msg_postf("Error reading heights");
        terrain_free(t);
        return 0;
    }
    // No limit here, unlike the per-frame call: the errors are brought up to date before the load
    // returns.
    terrain_update_lod_errors(t, INT_MAX);
    return 1;
}

// Shading, shadows, tile types and tile map, for the method already chosen; 0 after
// posting why, with the record freed.
static int read_ground_files(Terrain* t, const char* folder)
{
    // The order matters: the tile map is clamped with the tile count that read_tiles establishes,
    // and the first failure stops the rest.
    if (!read_shading(t, folder) || !read_shadows(t, folder) || !read_tiles(t, folder) || !read_tile_map(t, folder)) {
        terrain_free(t);
        return 0;
    }
    return 1;
}

// Loads the data alone, without chunks, ring or block textures or decals, and fixes the method at
// 1. This path may accept smaller levels than terrain_load, because nothing here divides the field
// into 64-tile blocks.
int terrain_read_files(Terrain* t, const char* folder, int lowest_level)
{
    if (lowest_level < 0)
        lowest_level = 0;
    if (!read_height_file(t, folder, lowest_level))
        return 0;
    t->method = 1;
    return read_ground_files(t, folder);
}

int terrain_load(Terrain* t, const char* folder, int requested_method)
{
    if (!read_height_file(t, folder, terrain_min_level))
        return 0;

    bool fbo = false;
    // Must follow read_height_file, which clears t->framebuffer. Once stored in the record, the
    // name is released by terrain_free if a later step fails.
    if (requested_method == 3 && glcaps_framebuffer_objects()) {
        GLuint name = 0;
        gl_caps.glGenFramebuffersEXT(1, &name);
        t->framebuffer = name;
        fbo = name != 0;
    }
    t->method = terrain_choose_method(requested_method, fbo, detail_ground_texture_size(), &t->block_size);
    static const char* const method_names[] = {"", "Terrain texture rendering with TexSubImage",
        "Terrain texture rendering with CopyTexSubImage", "Terrain texture rendering with framebuffer objects"};
    msg_postf("%s", method_names[t->method]);
    // Decided before any texture is made: it sets how many placeholders build_ground_textures
    // creates and whether the block allocation is one or three sets long.
    t->normal_mapped = detail_normal_shading() && lighting_dynamic() && t->method >= 2;

    if (!read_ground_files(t, folder))
        return 0;
    if (t->method >= 2)
        build_shading_chunks(t);
    if (detail_debug_level() >= 1)
        quil_log("%lu bytes texture memory used after low detail ground textures\n", texture_memory);
    build_ground_textures(t);
    // Decals are optional, and the outcome of reading them does not affect the return value.
    if (Stream* d = terrain_open_file(folder, "decals", "rb", 0)) {
        decal_load_file(t, d);
        stream_close(d);
    }
    return 1;
}

// Releases a full or partly loaded record: buffers may be null and texture names 0 at any stage.
// Pointers and names are reset afterwards, as clear_record in the next load would not free them.
void terrain_free(Terrain* t)
{
    if (t->framebuffer && gl_caps.glDeleteFramebuffersEXT) {
        GLuint name = t->framebuffer;
        gl_caps.glDeleteFramebuffersEXT(1, &name);
    }
    t->framebuffer = 0;
    decal_free_all(t);
    for (int k = 0; k < 6; k++)
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) {
                delete_texture(t->ring_textures[k][r][c]);
                delete_texture(t->ring_normals[k][r][c]);
                delete_texture(t->ring_speculars[k][r][c]);
            }
    memset(t->ring_textures, 0, sizeof t->ring_textures);
    memset(t->ring_normals, 0, sizeof t->ring_normals);
    memset(t->ring_speculars, 0, sizeof t->ring_speculars);
    // The guard also protects the shift below: a record from terrain_read_files may have a level
    // under 6, but it has no block textures.
    if (t->block_textures) {
        int nb = 1 << (t->level - 6);
        // Read before block_normals is nulled: a non-null value tells that the allocation holds
        // three sets rather than one.
        int total = nb * nb * (t->block_normals ? 3 : 1);
        for (int k = 0; k < total; k++)
            delete_texture(t->block_textures[k]);
        free(t->block_textures);
    }
    t->block_textures = t->block_normals = t->block_speculars = nullptr;
    free(t->block_stamps);
    free(t->chunk_dirty);
    free(t->shading);
    free(t->shadows);
    free(t->tile_map);
    // The chunk count must still be the one used at loading; it is set to 0 only after this loop.
    if (t->shading_chunks) {
        for (int k = 0; k < t->chunks_per_side * t->chunks_per_side; k++)
            delete_texture(t->shading_chunks[k]);
        free(t->shading_chunks);
    }
    free(t->heights);
    free(t->active_nodes);
    free(t->lod_distances);
    free(t->lod_distances_next);
    t->heights = nullptr;
    t->lod_distances = t->lod_distances_next = nullptr;
    t->shading_chunks = nullptr;
    t->shading = t->shadows = t->tile_map = nullptr;
    t->active_nodes = t->chunk_dirty = nullptr;
    t->block_stamps = nullptr;
    t->chunks_per_side = 0;
    memset(t->tile_textures, 0, sizeof t->tile_textures);
    memset(t->tile_pixels, 0, sizeof t->tile_pixels);
    t->camera_cell_x = -1000000;
}

void terrain_frame_update(Terrain* t)
{
    // A limit of 8000 keeps the cost of a frame bounded, so after a deformation the errors may
    // take several frames to catch up.
    terrain_update_lod_errors(t, 8000);
    ground_upload_shading_chunks(t, 1);
}

// The unhurried counterpart of terrain_frame_update: the LOD errors are finished in one call, and
// the stored camera column is made invalid.
void terrain_refresh_all(Terrain* t)
{
    terrain_update_lod_errors(t, INT_MAX);
    ground_upload_shading_chunks(t, 1);
    t->camera_cell_x = -1000000;
}

// Opens "@" + the loaded folder + "/" + name for writing, posting the bare name on failure.
static Stream* open_for_save(const Terrain* t, const char* name)
{
    char path[2048];
    // Adds the "@" only when the loaded folder does not already begin with one, so it is never
    // doubled.
    snprintf(path, sizeof path, "%s%s/%s", t->folder[0] == '@' ? "" : "@", t->folder, name);
    Stream* s = stream_open(path, "wb");
    if (!s)
        msg_postf("Can't open '%s'", name);
    return s;
}

static int write_ppm(const Terrain* t, const char* name, bool doubled)
{
    Stream* s = open_for_save(t, name);
    if (!s)
        return 0;
    stream_printf(s, "P6\n%d %d\n255\n", t->size, t->size);
    size_t n = (size_t)t->size * t->size * 3;
    unsigned char* row = (unsigned char*)mem_alloc(n);
    for (size_t k = 0; k < n; k++) {
        // Undoes the halving of read_shading. Values above 127 saturate, so 200 is written as 255
        // and would come back as 127; the undoubled "shadingx2.ppm" keeps them exactly.
        int v = doubled ? t->shading[k] * 2 : t->shading[k];
        row[k] = (unsigned char)(v > 255 ? 255 : v);
    }
    int ok = stream_write(s, row, (int)n) == (int)n;
    free(row);
    // The close comes first in the expression so that it runs even when the write fell short.
    return stream_close_checked(s) && ok;
}

// Writes heights, shading, tile map and any decals back to the loaded folder, stopping with 0 at
// the first failure; files written before that stay on disk.
int terrain_save(Terrain* t)
{
    size_t count = (size_t)t->size * t->size;
    // The limits are measured again because terrain_deform only ever widens them. Tight limits
    // make the best use of the 16 bits per sample.
    float lo = t->heights[0], hi = t->heights[0];
    for (size_t k = 1; k < count; k++) {
        lo = t->heights[k] < lo ? t->heights[k] : lo;
        hi = t->heights[k] > hi ? t->heights[k] : hi;
    }
    t->min_height = lo;
    t->max_height = hi;
    Stream* s = open_for_save(t, "terrain.hf");
    if (!s)
        return 0;
    // No ':' follows the header, so the next load takes its samples from "terrain.png".
    stream_printf(s, "%d %f %f %f\n", t->level, t->spacing, t->min_height, t->max_height);
    if (!stream_close_checked(s))
        return 0;

    // A flat field (max = min) has no scale: every sample is 0.
    float scale = hi > lo ? 1.0f / (hi - lo) : 0.0f;
    uint16_t* v = (uint16_t*)mem_alloc(count * 2);
    for (size_t k = 0; k < count; k++) {
        // Adding a half rounds to the nearest step. With limits 0 and 10, height 5 gives 32767.5 +
        // 0.5 = 32768. The clamps below catch results that rounding pushes out of 0..65535.
        float q = (t->heights[k] - lo) * scale * 65535.0f + 0.5f;
        v[k] = (uint16_t)(q >= 65535.0f ? 65535 : (q > 0.0f ? (int)q : 0));
    }
    char path[2048];
    snprintf(path, sizeof path, "%s%s/terrain.png", t->folder[0] == '@' ? "" : "@", t->folder);
    int png_ok = image_write_png_gray16(path, v, t->size, t->size);
    free(v);
    if (!png_ok)
        return 0;

    if (!write_ppm(t, "shading.ppm", true) || !write_ppm(t, "shadingx2.ppm", false))
        return 0;
    s = open_for_save(t, "tilemap");
    if (!s)
        return 0;
    int n = 1 << t->level;
    int ok = stream_write(s, t->tile_map, n * n) == n * n;
    if (!stream_close_checked(s) || !ok)
        return 0;
    if (t->decals) {
        s = open_for_save(t, "decals");
        if (!s)
            return 0;
        decal_save_file(t, s);
        if (!stream_close_checked(s))
            return 0;
    }
    return 1;
}

// The triangle under cell coordinates (u, v): its slopes per cell along x and z.
static void triangle_slopes(const Terrain* t, float u, float v, float* dx, float* dz)
{
    float fi = std::floor(u), fj = std::floor(v);
    int i = (int)fi, j = (int)fj;
    float fx = u - fi, fz = v - fj;
    // Even i + j means the diagonal runs from (i, j) to (i + 1, j + 1), otherwise from (i + 1, j)
    // to (i, j + 1). This must agree with terrain_height_at, or normals would belong to another
    // triangle than the heights.
    if (((i ^ j) & 1) == 0) {
        // Each slope is taken along the cell edge that belongs to the chosen triangle. Below this
        // diagonal the corners are (i, j), (i + 1, j) and (i + 1, j + 1), so x uses the edge at j
        // and z the edge at i + 1.
        if (fz <= fx) {
            *dx = terrain_sample(t, i + 1, j) - terrain_sample(t, i, j);
            *dz = terrain_sample(t, i + 1, j + 1) - terrain_sample(t, i + 1, j);
        } else {
            *dx = terrain_sample(t, i + 1, j + 1) - terrain_sample(t, i, j + 1);
            *dz = terrain_sample(t, i, j + 1) - terrain_sample(t, i, j);
        }
    } else if (fx + fz <= 1.0f) {
        *dx = terrain_sample(t, i + 1, j) - terrain_sample(t, i, j);
        *dz = terrain_sample(t, i, j + 1) - terrain_sample(t, i, j);
    } else {
        *dx = terrain_sample(t, i + 1, j + 1) - terrain_sample(t, i, j + 1);
        *dz = terrain_sample(t, i + 1, j + 1) - terrain_sample(t, i + 1, j);
    }
}

// The result is not of unit length: it is the upward normal (-dx / s, 1, -dz / s) multiplied by s
// * s, which avoids the divisions. Callers needing a unit vector must normalise it.
void terrain_normal_at(const Terrain* t, float x, float z, float normal[3])
{
    float dx, dz;
    triangle_slopes(t, terrain_cell_coord(t, x), terrain_cell_coord(t, z), &dx, &dz);
    float s = t->spacing;
    normal[0] = -s * dx;
    normal[1] = s * s;
    normal[2] = -s * dz;
}

void terrain_orientation_at(const Terrain* t, float matrix[9], float x, float z, float yaw)
{
    // Yaw doubles as a selector: 3.25 or more asks for the identity, -2 pi or less for an upright
    // matrix turned by yaw, and values between for one tilted to the ground.
    if (yaw >= 3.25f) {
        static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        memcpy(matrix, identity, sizeof identity);
        return;
    }
    float r0[3] = {std::cos(yaw), 0.0f, -std::sin(yaw)};
    float n[3] = {0.0f, 1.0f, 0.0f};
    if (yaw > -2.0f * math_pi_f) {
        float x1 = x + 1.0f, z1 = z + 1.0f;
        float h0 = terrain_height_at(t, x, z);
        float h1 = terrain_height_at(t, x1, z);
        float h2 = terrain_height_at(t, x, z1);
        // The step actually taken after rounding, which at large coordinates can differ from 1;
        // using it keeps the slopes consistent with the points sampled.
        float dx = x1 - x, dz = z1 - z;
        n[0] = -(h1 - h0) * dz;
        n[1] = dx * dz;
        n[2] = -(h2 - h0) * dx;
        vec3_normalise(n);
    }
    float r2[3];
    // The heading is not yet perpendicular to a tilted normal. Crossing it with n gives the third
    // axis, and crossing n with that gives back a heading lying in the ground plane. The three
    // become the columns of the matrix.
    vec3_cross(r2, r0, n);
    vec3_normalise(r2);
    vec3_cross(r0, n, r2);
    vec3_normalise(n);
    for (int k = 0; k < 3; k++) {
        matrix[3 * k + 0] = r0[k];
        matrix[3 * k + 1] = n[k];
        matrix[3 * k + 2] = r2[k];
    }
}

// Adds a smooth bump (or a dent, for a negative amount) around (x, z), then redoes the shading and
// invalidates the ground there. With no_deformation set the heights stay as they are, but the
// later steps still run.
void terrain_deform(Terrain* t, float x, float z, float radius, float amount)
{
    if (amount == 0.0f)
        return;
    // Erosion radius and depth come from the track's tile types: anything that would
    // poison the heights or run an unbounded loop changes nothing.
    if (!std::isfinite(amount) || !std::isfinite(radius) || !std::isfinite(x) || !std::isfinite(z))
        return;
    float R = radius * t->inv_spacing;
    // Bounds the loops below: a huge radius reaches at most size samples each way.
    if (R > (float)t->size)
        R = (float)t->size;
    if (!(R > 0.0f))
        R = 0.0f;
    // A radius of 0 gives a count of 0 and an empty loop, so the division by R below is not
    // reached.
    int count = 2 * (int)std::ceil(R);
    // Centres far outside the field touch no sample; clamp before converting.
    float lim = 2.0f * (float)t->size;
    // The centre may lie at most 2 * size away from the origin, and the reach is at most size, so
    // a clamped centre still touches no sample, and the conversion to int stays in range.
    float u = x * t->inv_spacing, v = z * t->inv_spacing;
    u = u < -lim ? -lim : (u > lim ? lim : u);
    v = v < -lim ? -lim : (v > lim ? lim : v);
    int i0 = (int)std::floor(u), j0 = (int)std::floor(v);
    int half = count / 2;
    for (int j = j0 - half + 1; j <= j0 + half; j++)
        for (int i = i0 - half + 1; i <= i0 + half; i++) {
            float d = std::sqrt((v - (float)j) * (v - (float)j) + (u - (float)i) * (u - (float)i));
            float tt = d / R;
            // Falls smoothly from 1 at the centre to 0 at the rim, with zero slope at both ends.
            // Halfway out, tt = 0.5 gives 0.25 - 0.75 + 1 = 0.5.
            float w = d <= R ? 2.0f * tt * tt * tt - 3.0f * tt * tt + 1.0f : 0.0f;
            if (i < 0 || j < 0 || i >= t->size || j >= t->size || t->no_deformation)
                continue;
            float* h = &t->heights[i + t->size * j];
            float nh = *h + amount * w;
            // An overflowing sum leaves this sample, and the height limits, as they were.
            if (!std::isfinite(nh))
                continue;
            t->heights_changed = true;
            *h = nh;
            t->max_height = nh > t->max_height ? nh : t->max_height;
            t->min_height = nh < t->min_height ? nh : t->min_height;
        }
    int last = t->size - 1;
    // One sample wider on each side than the loop above, so that vertices bordering the changed
    // ones are shaded again too. Clamping keeps the indices inside the field even for a centre
    // outside it.
    int x0 = i0 - half, z0 = j0 - half, x1 = i0 + half + 1, z1 = j0 + half + 1;
    x0 = x0 < 0 ? 0 : (x0 > last ? last : x0);
    z0 = z0 < 0 ? 0 : (z0 > last ? last : z0);
    x1 = x1 < 0 ? 0 : (x1 > last ? last : x1);
    z1 = z1 < 0 ? 0 : (z1 > last ? last : z1);
    if (t->shading)
        for (int j = z0; j <= z1; j++)
            for (int i = x0; i <= x1; i++)
                ground_shade_vertex(t, i, j, &t->shading[3 * ((size_t)i + (size_t)t->size * j)]);
    ground_invalidate_rect(t, x0, z0, x1, z1);
    // Marks the LOD errors as out of date; the update in terrain_frame_update or
    // terrain_refresh_all works from this count.
    t->heights_generation++;
}
