/*
 * Turns picture files, LINK redirections and ANIM1 animations into OpenGL textures or RGBA pixel
 * blocks and caches the results by name. A load resolves aliases, searches the cache, then opens a
 * stream whose first token picks the reader; the decoded mip chain is uploaded or widened, and a
 * record is appended to a list. Records carry the generation in which they were last asked for,
 * and the sweep frees those left behind. Callers therefore change the generation, load again what
 * they still need, and sweep last. The upload, animation and sweep code needs a current GL
 * context.
 */
#include "engine/texture.h"

#include "engine/file.h"
#include "engine/mem.h"

#include <GL/gl.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/image.h"
#include "engine/stream.h"
#include "engine/font.h"
#include "engine/gl_caps.h"

// Stamped into a record when it is loaded or found again. texture_sweep keeps records stamped 0
// and those stamped with the present value, so anything loaded while this is still 0 is permanent.
int32_t texture_generation = 0;
// Bytes of uploaded levels. texture_create adds to it, texture_load takes the difference around an
// upload as the record's size, and a record reused in a new generation is added again.
unsigned long texture_memory = 0;
// Textures, images and animations are held as pointers to separate heap records, so a record stays
// put when its list grows. Aliases are held by value, so a pointer to one must not be kept across
// an append.
DynArray texture_list, image_list, texture_anim_list, texture_alias_list;

static const char* const white_name = "@colors/white.png";

TextureSettings texture_settings = {0, 0, 1};

// Compression needs OpenGL 2.1 or later; before the capabilities are read, version 0.
static int texture_gl_major_version() { return gl_caps.major; }

// Runs at the start of every texture_load and image_load, not just once, so initialising a list
// again must leave its contents intact.
static void lists_init()
{
    dynarray_init(&texture_list, sizeof(Texture*));
    dynarray_init(&texture_anim_list, sizeof(TextureAnim*));
    dynarray_init(&texture_alias_list, sizeof(TextureAlias));
    dynarray_init(&image_list, sizeof(Image*));
}

// Clearing the lowest set bit leaves zero only for a power of two: 64 & 63 is 0, while 96 & 95 is
// 64. Zero and negative values are refused first.
static int is_pow2(int v) { return v > 0 && (v & (v - 1)) == 0; }

// Smallest power of two not below v: 100 gives 128, 128 stays 128, and anything up to 1 gives 1. v
// must not exceed 2^30, the largest power an int holds.
static int next_pow2(int v)
{
    int p = 1;
    while (p < v)
        p <<= 1;
    return p;
}

// Side of the next mip level, rounded down but never below 1, so 5 gives 2 and 1 stays 1. The
// loops that walk a packed chain depend on it to find where each level starts.
static int half(int v) { return v / 2 > 1 ? v / 2 : 1; }

// The record's name lives in the same block, right after it.
static char* store_name(void* record, size_t size, const char* name)
{
    // The caller must have allocated size bytes plus the text and its NUL. Freeing the record
    // frees the name too, so the name is never freed by itself.
    char* out = (char*)record + size;
    strcpy(out, name);
    return out;
}

// ---------------------------------------------------------------------------
// Uploads

// The most frequent edge colour in 8 x 8 x 8 bins (corners count twice); ties go to the
// lowest bin. Clamped textures blend towards it at their edges.
static void border_colour(const unsigned char* pixels, int w, int h, float out[4])
{
    // A bin number is red * 64 + green * 8 + blue, each scaled to 0..7. The colour (255, 128, 0)
    // scales to 7, 3, 0 and lands in bin 472, which unpacks below to 1.0, 3/7 and 0. Pixels must
    // be three bytes each.
    int bins[512] = {};
    auto count = [&](int x, int y) {
        const unsigned char* p = pixels + ((size_t)y * w + x) * 3;
        bins[(p[0] * 7 / 255) * 64 + (p[1] * 7 / 255) * 8 + p[2] * 7 / 255]++;
    };
    for (int x = 0; x < w; x++) {
        count(x, 0);
        count(x, h - 1);
    }
    for (int y = 0; y < h; y++) {
        count(0, y);
        count(w - 1, y);
    }
    int best = 0;
    for (int i = 1; i < 512; i++)
        if (bins[i] > bins[best])
            best = i;
    out[0] = (float)(best / 64) / 7.0f;
    out[1] = (float)(best / 8 % 8) / 7.0f;
    out[2] = (float)(best % 8) / 7.0f;
    out[3] = 0.0f;
}

// GL holds an error until it is read, so old ones are drained before a call whose success is
// tested; otherwise an earlier failure would be blamed on it.
static void clear_gl_errors()
{
    // Bounded: without a context some drivers keep reporting.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
    }
}

// Unless TEXTURE_NO_MIPMAPS is set, pixels must hold the whole mip chain, packed level after level
// down to 1 x 1. The block stays the caller's. Returns 0 for bad arguments or when level 0 is
// rejected.
uint32_t texture_create(const unsigned char* pixels, int w, int h, int channels, int flags)
{
    if (!pixels || w <= 0 || h <= 0 || (channels != 3 && channels != 4))
        return 0;
    // On a major version of 0 or 1 the compression request is dropped and the texture is uploaded
    // uncompressed.
    int compress = (flags & TEXTURE_COMPRESS) && texture_gl_major_version() > 1;
    GLenum format = channels == 4 ? GL_RGBA : GL_RGB;
    GLint internal = compress ? (channels == 4 ? GL_COMPRESSED_RGBA : GL_COMPRESSED_RGB) : (GLint)format;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (!texture)
        return 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (flags & TEXTURE_REPEAT_S) ? GL_REPEAT : GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (flags & TEXTURE_REPEAT_T) ? GL_REPEAT : GL_CLAMP);
    // GL_CLAMP is already in place as the fallback. Should GL_CLAMP_TO_EDGE be unknown, the call
    // raises an error and leaves the old mode standing, and the drained queue makes that error
    // recognisable.
    clear_gl_errors();
    if (!(flags & TEXTURE_REPEAT_S))
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    if (!(flags & TEXTURE_REPEAT_T))
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Plain GL_CLAMP lets linear filtering mix the border colour into the edges, so minification
    // falls back to nearest sampling. With both repeat flags set neither call above runs, and this
    // is 0.
    int no_edge_clamp = glGetError() != GL_NO_ERROR;
    GLint min_filter;
    if (no_edge_clamp)
        min_filter = (flags & TEXTURE_NO_MIPMAPS) ? GL_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else
        min_filter = (flags & TEXTURE_NO_MIPMAPS) ? GL_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Four-channel pictures keep a transparent black border, because border_colour reads three
    // bytes per pixel.
    float border[4] = {0, 0, 0, 0};
    if (channels == 3)
        border_colour(pixels, w, h, border);
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    // Rows are packed without gaps; the default alignment of 4 would read RGB rows of
    // odd widths (every small level) past their ends.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The test after level 0 must see only errors raised by the upload itself.
    clear_gl_errors();
    const unsigned char* level = pixels;
    int lw = w, lh = h;
    unsigned long counted = 0;
    // Walks the packed chain. An 8 x 2 RGB picture has levels 8x2, 4x1, 2x1 and 1x1 at byte
    // offsets 0, 48, 60 and 66; the longer side keeps halving while the shorter one stays at 1.
    for (int k = 0;; k++) {
        glTexImage2D(GL_TEXTURE_2D, k, internal, lw, lh, 0, format, GL_UNSIGNED_BYTE, level);
        // A rejected level 0 means there is no usable texture, so the name is given back before
        // anything is added to texture_memory.
        if (k == 0 && glGetError() != GL_NO_ERROR) {
            glBindTexture(GL_TEXTURE_2D, 0);
            glDeleteTextures(1, &texture);
            return 0;
        }
        GLint size = 0;
        // The driver decides how large a compressed level becomes, so its size has to be asked
        // for.
        if (compress)
            glGetTexLevelParameteriv(GL_TEXTURE_2D, k, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
        else
            size = lw * lh * channels;
        counted += (unsigned long)size;
        if ((flags & TEXTURE_NO_MIPMAPS) || (lw == 1 && lh == 1))
            break;
        level += (size_t)lw * lh * channels;
        lw = half(lw);
        lh = half(lh);
    }
    texture_memory += counted;
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// Passes no flags: both axes clamp and the full mip chain must follow level 0.
uint32_t texture_from_pixels(const unsigned char* pixels, int w, int h, int channels)
{
    return texture_create(pixels, w, h, channels, 0);
}

// Only level 0 is read here, so a plain w * h picture is enough.
uint32_t texture_from_pixels_no_mip(const unsigned char* pixels, int w, int h, int channels)
{
    return texture_create(pixels, w, h, channels, TEXTURE_NO_MIPMAPS);
}

// Level 0 enlarged to the next powers of two by nearest sampling, with a new chain.
static unsigned char* enlarge_pow2(const unsigned char* pixels, int w, int h, int channels, int* w2, int* h2)
{
    // Room for the whole chain is allocated because the mip builder writes the smaller levels
    // behind level 0. The caller frees the result.
    int nw = next_pow2(w), nh = next_pow2(h);
    unsigned char* out = (unsigned char*)mem_alloc(image_chain_bytes(nw, nh, channels));
    for (int y = 0; y < nh; y++) {
        int sy = (int)((long)y * h / nh);
        for (int x = 0; x < nw; x++) {
            // Maps a target column back to a source column, rounding down: going from 3 to 4
            // columns, x = 0, 1, 2, 3 reads columns 0, 0, 1, 2. The result stays below w.
            int sx = (int)((long)x * w / nw);
            memcpy(out + ((size_t)y * nw + x) * channels, pixels + ((size_t)sy * w + sx) * channels,
                   (size_t)channels);
        }
    }
    if (channels == 4)
        image_build_mips_rgba(out, nw, nh);
    else
        image_build_mips_rgb(out, nw, nh);
    *w2 = nw;
    *h2 = nh;
    return out;
}

// Enlarges first and then skips levels of the enlarged chain, while image_resample_pow2 skips the
// source's own levels first. The caller keeps pixels. A picture already sized in powers of two
// must bring its own mip chain.
uint32_t texture_create_pow2(const unsigned char* pixels, int w, int h, int channels, int drop, int flags)
{
    if (!pixels || w <= 0 || h <= 0 || (channels != 3 && channels != 4))
        return 0;
    unsigned char* enlarged = nullptr;
    if (!is_pow2(w) || !is_pow2(h)) {
        enlarged = enlarge_pow2(pixels, w, h, channels, &w, &h);
        pixels = enlarged;
    }
    // Each step starts the texture one level lower, as long as both sides exceed 128. A 1024 x 256
    // picture with drop 3 stops after one step at 512 x 128. Sides here are powers of two above
    // 128, so plain halving is exact.
    for (int skipped = 0; skipped < drop && w > 128 && h > 128; skipped++) {
        pixels += (size_t)w * h * channels;
        w /= 2;
        h /= 2;
    }
    uint32_t texture = texture_create(pixels, w, h, channels, flags);
    // glTexImage2D has copied the data by now. pixels may point into the middle of this block, so
    // the start is freed; it is null when nothing was enlarged.
    free(enlarged);
    return texture;
}

// Takes over pixels and may free it, so the caller must go on with the returned block and the
// updated sizes.
unsigned char* image_resample_pow2(unsigned char* pixels, int* w, int* h, int channels, int drop)
{
    int lw = *w, lh = *h;
    size_t offset = 0;
    for (int skipped = 0; skipped < drop && lw > 128 && lh > 128; skipped++) {
        offset += (size_t)lw * lh * channels;
        lw = half(lw);
        lh = half(lh);
    }
    // The remaining levels move to a block of their own, since a pointer into the middle of the
    // old one could not be freed later. The skipped large levels are released with it.
    if (offset) {
        size_t bytes = image_chain_bytes(lw, lh, channels);
        unsigned char* rest = (unsigned char*)mem_alloc(bytes);
        memcpy(rest, pixels + offset, bytes);
        free(pixels);
        pixels = rest;
    }
    // Only the first remaining level is read; the levels below it are built afresh from the
    // enlarged picture.
    if (!is_pow2(lw) || !is_pow2(lh)) {
        unsigned char* enlarged = enlarge_pow2(pixels, lw, lh, channels, &lw, &lh);
        free(pixels);
        pixels = enlarged;
    }
    *w = lw;
    *h = lh;
    return pixels;
}

// ---------------------------------------------------------------------------
// Lookups

static Texture* texture_record(int i) { return *(Texture**)dynarray_at(&texture_list, i); }
static Image* image_record(int i) { return *(Image**)dynarray_at(&image_list, i); }
static TextureAnim* anim_record(int i) { return *(TextureAnim**)dynarray_at(&texture_anim_list, i); }

// Finds textures that texture_load cached. Those made directly by texture_create or
// texture_make_plate have no record and give null.
static Texture* texture_by_texture(uint32_t texture)
{
    for (int i = 0; i < texture_list.count; i++)
        if (texture_record(i)->texture == texture)
            return texture_record(i);
    return nullptr;
}

// Null for a still texture, which makes starting or stopping one a harmless no-op.
static TextureAnim* anim_by_texture(uint32_t texture)
{
    for (int i = 0; i < texture_anim_list.count; i++)
        if (anim_record(i)->texture == texture)
            return anim_record(i);
    return nullptr;
}

// Exact or case-differing match of a record name; the latter warns.
static int names_match(const char* have, const char* asked)
{
    // A name differing only in case counts as a hit, so the picture cached under the other
    // spelling is returned and not loaded a second time.
    if (strcmp(have, asked) == 0)
        return 1;
    if (strcasecmp(have, asked) != 0)
        return 0;
    msg_postf("Warning: case mismatch on '%.900s'", asked);
    return 1;
}

// The text belongs to the record and is gone once texture_sweep deletes the texture.
const char* texture_name(uint32_t texture)
{
    Texture* t = texture_by_texture(texture);
    return t ? t->name : nullptr;
}

// Null for an unknown texture and also for an animation, which stores no info. The text lives as
// long as the record.
const char* texture_info(uint32_t texture)
{
    Texture* t = texture_by_texture(texture);
    return t ? t->info : nullptr;
}

const char* image_name(const unsigned char* pixels)
{
    for (int i = 0; i < image_list.count; i++)
        if (image_record(i)->pixels == pixels)
            return image_record(i)->name;
    return nullptr;
}

// The hyphen and the dot belong to the match, so "road-hrepeat.png" repeats only along S:
// "-repeat." does not occur in it.
static int name_flags(const char* name)
{
    int flags = 0;
    if (strstr(name, "-hrepeat."))
        flags |= TEXTURE_REPEAT_S;
    if (strstr(name, "-vrepeat."))
        flags |= TEXTURE_REPEAT_T;
    if (strstr(name, "-repeat."))
        flags |= TEXTURE_REPEAT_S | TEXTURE_REPEAT_T;
    return flags;
}

static int debug_level() { return texture_settings.debug_level; }

// The picture of an open stream by its first token (V7, V6, PPM), else the name read as a
// PNG; closes the stream. Null when nothing could read it.
static unsigned char* read_picture(Stream* s, const char* token, const char* name, int* w, int* h,
                                   int* channels, char** info, int* png)
{
    unsigned char* pixels = nullptr;
    *info = nullptr;
    *png = 0;
    // The token has been consumed, so the readers continue from the byte after it. V7 pictures
    // have four channels, V6 three.
    if (strcmp(token, "V7") == 0 || strcmp(token, "V6") == 0) {
        *channels = token[1] == '7' ? 4 : 3;
        pixels = image_read_delta(token, s, *channels, w, h);
    } else if (strcmp(token, "P3") == 0 || strcmp(token, "P6") == 0) {
        *channels = 3;
        pixels = image_read_ppm(token, s, w, h);
    }
    stream_close(s);
    // Reached for an unknown token and also when the V7, V6 or PPM reader failed. The PNG reader
    // works from the name, so the stream is no longer needed.
    if (!pixels) {
        pixels = image_read_png(name, w, h, channels, info);
        *png = 1;
    }
    return pixels;
}

// ---------------------------------------------------------------------------
// LINK files and ANIM1 animations

static void trim(char* text)
{
    size_t end = strlen(text);
    // Strips spaces and the control characters from tab to carriage return. A text made only of
    // these becomes empty.
    while (end > 0 && (text[end - 1] == ' ' || (text[end - 1] >= '\t' && text[end - 1] <= '\r')))
        text[--end] = 0;
    size_t start = 0;
    while (text[start] == ' ' || (text[start] >= '\t' && text[start] <= '\r'))
        start++;
    // Source and destination overlap, which memmove permits; the extra byte carries the NUL.
    memmove(text, text + start, strlen(text + start) + 1);
}

// Takes over the stream and closes it. No texture record is made under the link's own name; later
// loads are redirected by the alias.
static uint32_t alias_load(Stream* s, const char* name)
{
    TextureAlias alias = {mem_intern(name), mem_intern(white_name)};
    // An index is kept and not a pointer, because the nested load below may append aliases and
    // move the array. With -1 the link still resolves this time but is not remembered.
    int index = dynarray_append(&texture_alias_list, &alias) ? texture_alias_list.count - 1 : -1;
    char text[1024];
    int n = stream_read(s, text, 1023);
    stream_close(s);
    text[n > 0 ? n : 0] = 0;
    trim(text);
    // The alias already points at white, so a cycle of LINK files ends there. The target is
    // data: it is looked up through the search folders only.
    uint32_t texture = texture_load_data(text);
    Texture* record = texture ? texture_by_texture(texture) : nullptr;
    // Stores the name of the record finally reached, so a chain of links collapses to one step,
    // which is all texture_load follows. If the target fails to load, this call returns 0 and the
    // alias stays on white for later loads.
    if (record && index >= 0)
        ((TextureAlias*)dynarray_at(&texture_alias_list, index))->target = mem_intern(record->name);
    return texture;
}

static void anim_images_free(DynArray* images)
{
    for (int i = 0; i < images->count; i++)
        free(((TextureAnimImage*)dynarray_at(images, i))->pixels);
    dynarray_free(images);
}

// Reads the frames and images of an ANIM1 file (the token was read) and uploads the first
// frame; the texture, or 0 with everything freed. Frame and image lists grow as they are
// read, so a count larger than the file allocates nothing for it.
static uint32_t anim_load(Stream* s, int flags, int* w, int* h)
{
    int frame_count, image_count, period, loop;
    // Both counts must be positive, so a first frame and a first image exist once the loops
    // succeed. The caller closes the stream whatever the outcome.
    if (stream_scanf(s, "%d %d %d %d", &frame_count, &image_count, &period, &loop) != 4 ||
        frame_count <= 0 || image_count <= 0)
        return 0;
    // A period below one tick has no frame rate (and would divide by zero when shown).
    if (period <= 0) {
        msg_postf("Bad period %d reading .seq", period);
        return 0;
    }
    DynArray frames = {}, images = {};
    dynarray_init(&frames, sizeof(int32_t));
    dynarray_init(&images, sizeof(TextureAnimImage));
    int ok = 1;
    long pixels_total = 0;
    for (int i = 0; ok && i < frame_count; i++) {
        int index;
        // Frames are indices into the images that follow, so 0 1 2 1 can play four frames from
        // three images. Checking the range here lets texture_animate index without a test.
        if (stream_scanf(s, "%d ", &index) != 1)
            ok = 0;
        else if (index < 0 || index >= image_count) {
            msg_postf("Bad frame index %d reading .seq", index);
            ok = 0;
        } else if (!dynarray_append(&frames, &index))
            ok = 0;
    }
    for (int i = 0; ok && i < image_count; i++) {
        // Starts empty so that a failed scan matches neither name and ends in the error branch.
        char token[16] = "";
        TextureAnimImage image = {};
        if (stream_scanf(s, "%15s", token) == 1 && strcmp(token, "V7") == 0) {
            image.channels = 4;
            image.pixels = image_read_delta("V7", s, 4, &image.width, &image.height);
            if (!image.pixels)
                msg_postf("Error reading .seq frame %d", i);
        } else if (strcmp(token, "PNG") == 0) {
            char line[1024];
            // The first call takes the rest of the line holding the PNG token, the second reads
            // the file name on the next line.
            if (!stream_gets(s, line, sizeof line) || !stream_gets(s, line, sizeof line)) {
                msg_postf("EOF while reading .seq");
            } else {
                trim(line);
                char* info = nullptr;
                char safe[1100];
                if (file_data_name(safe, sizeof safe, line))
                    image.pixels = image_read_png(safe, &image.width, &image.height, &image.channels, &info);
                free(info);
                if (!image.pixels)
                    msg_postf("Can't read %.900s", line);
            }
        } else {
            msg_postf("Error reading .seq frame %d", i);
        }
        if (!image.pixels) {
            ok = 0;
            break;
        }
        // The first image is compared with itself and so passes; later ones must match it in size
        // and channels, because they are uploaded into the same texture storage.
        const TextureAnimImage* first = images.count ? (TextureAnimImage*)images.data : &image;
        // Every image stays in memory, and a V7 image that ends early still decodes, so a
        // short file could list any number of large ones: the whole animation gets the
        // pixel budget of one picture.
        pixels_total += (long)image.width * image.height;
        if (pixels_total > image_max_pixels) {
            msg_postf("Too many pixels reading .seq");
            ok = 0;
        } else if (image.width != first->width || image.height != first->height) {
            msg_postf("Width/height mismatch reading .seq");
            ok = 0;
        } else if (image.channels != first->channels) {
            msg_postf("Depth mismatch reading .seq");
            ok = 0;
        } else if (!dynarray_append(&images, &image)) {
            ok = 0;
        }
        // A rejected image never reached the list, so it is freed here; anim_images_free handles
        // those that did.
        if (!ok)
            free(image.pixels);
    }
    if (!ok) {
        anim_images_free(&images);
        dynarray_free(&frames);
        return 0;
    }
    int current = ((int32_t*)frames.data)[0];
    const TextureAnimImage* shown = (TextureAnimImage*)dynarray_at(&images, current);
    // Uploaded at its own size, without enlarging or dropping levels, so that texture_animate can
    // replace each level with one of identical dimensions.
    uint32_t texture = texture_create(shown->pixels, shown->width, shown->height, shown->channels, flags);
    if (!texture) {
        anim_images_free(&images);
        dynarray_free(&frames);
        return 0;
    }
    *w = shown->width;
    *h = shown->height;
    TextureAnim* anim = (TextureAnim*)mem_alloc(sizeof(TextureAnim));
    anim->texture = texture;
    anim->frame_count = frame_count;
    anim->current = current;
    anim->period = period;
    anim->loop = loop;
    anim->start_tick = 0;
    anim->stopped = 0;
    anim->image_count = image_count;
    // The arrays now belong to the animation record and texture_sweep frees them, so the local
    // lists must not be freed once the record is in the list.
    anim->images = (TextureAnimImage*)images.data;
    anim->frames = (int32_t*)frames.data;
    if (!dynarray_append(&texture_anim_list, &anim)) {
        // The first frame still shows; it just never changes.
        anim_images_free(&images);
        dynarray_free(&frames);
        free(anim);
    }
    return texture;
}

void texture_animate(int tick)
{
    if (tick < 0)
        return;
    for (int i = 0; i < texture_anim_list.count; i++) {
        TextureAnim* a = anim_record(i);
        if (a->stopped)
            continue;
        // Ticks before the start count as 0. With start 100, period 5 and tick 117 this is frame
        // 3; in a three-frame animation that wraps to frame 0 when looping and otherwise holds the
        // last frame, 2.
        int frame = (tick - a->start_tick > 0 ? tick - a->start_tick : 0) / a->period;
        frame = a->loop ? frame % a->frame_count : (frame < a->frame_count - 1 ? frame : a->frame_count - 1);
        int image = a->frames[frame];
        // Different frames may share an image, and most ticks fall within the same frame, so the
        // upload is skipped unless the picture changes.
        if (image == a->current)
            continue;
        const TextureAnimImage* im = &a->images[image];
        GLenum format = im->channels == 4 ? GL_RGBA : GL_RGB;
        glBindTexture(GL_TEXTURE_2D, a->texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        const unsigned char* level = im->pixels;
        int lw = im->width, lh = im->height;
        for (int k = 0;; k++) {
            // Overwrites the level in place, keeping the texture id valid for whoever holds it.
            glTexSubImage2D(GL_TEXTURE_2D, k, 0, 0, lw, lh, format, GL_UNSIGNED_BYTE, level);
            if (lw == 1 && lh == 1)
                break;
            level += (size_t)lw * lh * im->channels;
            lw = half(lw);
            lh = half(lh);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        a->current = image;
    }
}

// Nothing is uploaded here; the next texture_animate with a tick before the second frame brings
// the first one back. This also revives a stopped animation.
void texture_anim_start(uint32_t texture, int tick)
{
    TextureAnim* a = anim_by_texture(texture);
    if (a) {
        a->start_tick = tick;
        a->stopped = 0;
    }
}

// The picture last uploaded stays on the texture until texture_anim_start is called.
void texture_anim_stop(uint32_t texture)
{
    TextureAnim* a = anim_by_texture(texture);
    if (a)
        a->stopped = 1;
}

// ---------------------------------------------------------------------------
// The caches

uint32_t texture_load_data(const char* name)
{
    // The name produced by file_data_name is the one loaded and cached; a refused name gives 0.
    char safe[1100];
    return file_data_name(safe, sizeof safe, name) ? texture_load(safe) : 0;
}

// The returned texture belongs to the cache and is deleted by texture_sweep. Null names and failed
// loads give 0.
uint32_t texture_load(const char* name)
{
    if (!name)
        return 0;
    lists_init();
    int detail = texture_settings.texture_detail;
    // A leading '!' asks for full size. It is removed before the lookup, so both spellings share
    // one record and whichever loads first fixes the size.
    if (name[0] == '!') {
        detail = 0;
        name++;
    }
    for (int i = 0; i < texture_alias_list.count; i++) {
        const TextureAlias* alias = (TextureAlias*)dynarray_at(&texture_alias_list, i);
        if (strcmp(alias->alias, name) == 0) {
            name = alias->target;
            break;
        }
    }
    for (int i = 0; i < texture_list.count; i++) {
        Texture* t = texture_record(i);
        if (!names_match(t->name, name))
            continue;
        // Being asked for again renews the stamp, which saves the record from the next sweep, and
        // counts its bytes anew. Records stamped 0 are left alone.
        if (t->generation != 0 && t->generation != texture_generation) {
            t->generation = texture_generation;
            texture_memory += (unsigned long)t->bytes;
        }
        return t->texture;
    }
    // Taken before the upload so that the growth of texture_memory gives this texture's size.
    unsigned long memory_before = texture_memory;
    Stream* s = stream_open(name, "rb");
    if (!s) {
        if (debug_level() > 0)
            msg_postf("Can't open texture \"%.900s\"", name);
        return 0;
    }
    char token[16];
    if (stream_scanf(s, "%15s", token) != 1) {
        stream_close(s);
        return 0;
    }
    int flags = name_flags(name);
    int w = 0, h = 0;
    char* info = nullptr;
    uint32_t texture = 0;
    // alias_load closes the stream itself, whereas anim_load leaves that to the branch below.
    if (strcmp(token, "LINK") == 0)
        return alias_load(s, name);
    if (strcmp(token, "ANIM1") == 0) {
        texture = anim_load(s, flags, &w, &h);
        stream_close(s);
        if (!texture)
            return 0;
    } else {
        int channels = 0, png = 0;
        unsigned char* pixels = read_picture(s, token, name, &w, &h, &channels, &info, &png);
        if (!pixels)
            return 0;
        // Only PNGs carry the option; the setting overrides it (0 never, 2 always).
        if (png) {
            if (info && strstr(info, "[compress]"))
                flags |= TEXTURE_COMPRESS;
            if (texture_settings.texture_compression == 0)
                flags &= ~TEXTURE_COMPRESS;
            else if (texture_settings.texture_compression == 2)
                flags |= TEXTURE_COMPRESS;
        }
        texture = texture_create_pow2(pixels, w, h, channels, detail, flags);
        free(pixels);
        if (!texture) {
            free(info);
            return 0;
        }
    }
    // For still pictures w and h remain the file's sizes, because texture_create_pow2 changed only
    // its own copies; the texture itself has been enlarged already.
    if (!is_pow2(w) || !is_pow2(h))
        msg_postf("Warning: Non power of 2 texture '%.950s'", name);
    size_t length = strlen(name);
    Texture* record = (Texture*)mem_alloc(sizeof(Texture) + length + 1);
    record->texture = texture;
    record->generation = texture_generation;
    record->bytes = (int32_t)(texture_memory - memory_before);
    record->info = info;
    record->name = store_name(record, sizeof(Texture), name);
    // Without room in the list the texture is still returned, just not cached, and its info goes
    // with the unused record.
    if (!dynarray_append(&texture_list, &record)) {
        free(record->info);
        free(record);
    }
    return texture;
}

// Returns RGBA pixels with their mip chain, owned by the image list until a sweep. LINK and ANIM1
// files are not interpreted here. On failure w and h are left untouched.
unsigned char* image_load(const char* name, int* w, int* h)
{
    if (!name)
        return nullptr;
    lists_init();
    int detail = texture_settings.texture_detail;
    if (name[0] == '!') {
        detail = 0;
        name++;
    }
    for (int i = 0; i < image_list.count; i++) {
        Image* im = image_record(i);
        if (!names_match(im->name, name))
            continue;
        if (im->generation != 0 && im->generation != texture_generation)
            im->generation = texture_generation;
        *w = im->width;
        *h = im->height;
        return im->pixels;
    }
    Stream* s = stream_open(name, "rb");
    if (!s) {
        if (debug_level() > 0)
            msg_postf("Can't open texture \"%.900s\"", name);
        return nullptr;
    }
    char token[16];
    if (stream_scanf(s, "%15s", token) != 1) {
        stream_close(s);
        return nullptr;
    }
    int width = 0, height = 0, channels = 0, png = 0;
    char* info = nullptr;
    unsigned char* pixels = read_picture(s, token, name, &width, &height, &channels, &info, &png);
    free(info);
    if (!pixels)
        return nullptr;
    pixels = image_resample_pow2(pixels, &width, &height, channels, detail);
    if (channels == 3) {
        // With one channel the byte count equals the number of pixels in the whole chain. A 2 x 2
        // picture has 4 + 1 = 5 pixels, so 15 RGB bytes become 20, and one loop widens every
        // level.
        size_t count = image_chain_bytes(width, height, 1);
        unsigned char* wide = (unsigned char*)mem_alloc(count * 4);
        for (size_t i = 0; i < count; i++) {
            memcpy(wide + i * 4, pixels + i * 3, 3);
            wide[i * 4 + 3] = 255;
        }
        free(pixels);
        pixels = wide;
    }
    size_t length = strlen(name);
    Image* record = (Image*)mem_alloc(sizeof(Image) + length + 1);
    record->width = width;
    record->height = height;
    record->channels = 4;
    record->pixels = pixels;
    record->generation = texture_generation;
    // Counts level 0 only, without the smaller levels.
    record->bytes = width * height * 4;
    record->name = store_name(record, sizeof(Image), name);
    // Without room in the list the picture is still handed out, and loaded again next time.
    if (!dynarray_append(&image_list, &record))
        free(record);
    *w = width;
    *h = height;
    return pixels;
}

uint32_t texture_make_plate(const char* number, int w, int h, const unsigned char background[3],
                            const unsigned char foreground[3])
{
    if (w <= 0 || h <= 0 || w > image_max_side || h > image_max_side)
        return 0;
    size_t count = image_chain_bytes(w, h, 1);
    unsigned char* pixels = (unsigned char*)mem_alloc(count * 4);
    // The canvas starts white and fully transparent before the number is drawn on it.
    for (size_t i = 0; i < (size_t)w * h; i++) {
        pixels[i * 4 + 0] = pixels[i * 4 + 1] = pixels[i * 4 + 2] = 255;
        pixels[i * 4 + 3] = 0;
    }
    text_render_number(pixels, w, h, 1.0f, 1.0f, 1.0f, 1.0f, number ? number : "");
    for (size_t i = 0; i < (size_t)w * h; i++)
        for (int c = 0; c < 3; c++) {
            // The drawn brightness serves as a blend weight: 255 gives the background, 0 the
            // foreground. With foreground 20, background 220 and v = 51 the result is 60. Alpha
            // stays as the renderer left it.
            double v = pixels[i * 4 + c];
            pixels[i * 4 + c] =
                (unsigned char)(foreground[c] + (background[c] - foreground[c]) * v / 255.0);
        }
    image_build_mips_rgba(pixels, w, h);
    unsigned char* level = pixels;
    // Clears the outermost texels of each level to transparent white. The texture clamps, so its
    // edge is what shows beyond the plate. This follows the mip build, as averaging would blend
    // the edge with the inside; levels at most 2 texels wide or high become wholly transparent.
    for (int lw = w, lh = h;;) {
        for (int y = 0; y < lh; y++)
            for (int x = 0; x < lw; x++)
                if (x == 0 || y == 0 || x == lw - 1 || y == lh - 1) {
                    unsigned char* p = level + ((size_t)y * lw + x) * 4;
                    p[0] = p[1] = p[2] = 255;
                    p[3] = 0;
                }
        if (lw == 1 && lh == 1)
            break;
        level += (size_t)lw * lh * 4;
        lw = half(lw);
        lh = half(lh);
    }
    // No record is made, so texture_sweep does not manage this texture.
    uint32_t texture = texture_create(pixels, w, h, 4, 0);
    free(pixels);
    return texture;
}

// Call it after the generation has changed and the wanted names have been loaded again; whatever
// still has an older non-zero stamp is freed.
void texture_sweep()
{
    // Runs backwards so that removing entry i does not disturb the entries still to be visited.
    for (int i = texture_list.count - 1; i >= 0; i--) {
        Texture* t = texture_record(i);
        if (t->generation == 0 || t->generation == texture_generation)
            continue;
        if (debug_level() > 0) {
            char text[1024];
            snprintf(text, sizeof text, "deleting tid %d (%.900s)", (int)t->texture, t->name);
            msg_post(text);
        }
        GLuint name = t->texture;
        glDeleteTextures(1, &name);
        free(t->info);
        free(t);
        dynarray_remove(&texture_list, i);
    }
    for (int i = image_list.count - 1; i >= 0; i--) {
        Image* im = image_record(i);
        if (im->generation == 0 || im->generation == texture_generation)
            continue;
        if (debug_level() > 0)
            msg_postf("deleting image %.900s", im->name);
        // Pointers that image_load handed out for this picture become invalid here.
        free(im->pixels);
        free(im);
        dynarray_remove(&image_list, i);
    }
    // Must follow the texture loop, since an animation is dropped when its texture has no record
    // left. Keeping it would let texture_animate write to a deleted id, which GL may give to a new
    // texture.
    for (int i = texture_anim_list.count - 1; i >= 0; i--) {
        TextureAnim* a = anim_record(i);
        if (texture_by_texture(a->texture))
            continue;
        if (debug_level() > 0) {
            char text[128];
            snprintf(text, sizeof text, "deleting anim %d for tid %d", i, (int)a->texture);
            msg_post(text);
        }
        for (int k = 0; k < a->image_count; k++)
            free(a->images[k].pixels);
        free(a->images);
        free(a->frames);
        free(a);
        dynarray_remove(&texture_anim_list, i);
    }
}
