#include "engine/image.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/mem.h"
#include "engine/stream.h"
#include "platform/quil_log.h"

long image_max_pixels = 1L << 25;

static int image_size_ok(long w, long h)
{
    return w > 0 && h > 0 && w <= image_max_side && h <= image_max_side && w * h <= image_max_pixels;
}

size_t image_chain_bytes(int w, int h, int channels)
{
    size_t pixels = 0;
    for (;;) {
        pixels += (size_t)w * (size_t)h;
        if (w == 1 && h == 1)
            break;
        w = w / 2 > 1 ? w / 2 : 1;
        h = h / 2 > 1 ? h / 2 : 1;
    }
    return pixels * (size_t)channels;
}

static int mean_weighted2(int c1, int a1, int c2, int a2)
{
    int t = a1 + a2;
    if (t == 0 || t == 510)
        return (c1 + c2) / 2;
    return (c1 * a1 + c2 * a2) / t;
}

void image_reduce_mip(unsigned char* buffer, int w, int h, int channels, int flags)
{
    int ow = w / 2 > 1 ? w / 2 : 1;
    int oh = h / 2 > 1 ? h / 2 : 1;
    const unsigned char* src = buffer;
    unsigned char* dst = buffer + (size_t)w * h * channels;
    for (int y = 0; y < oh; y++) {
        for (int x = 0; x < ow; x++) {
            unsigned char* out = dst + ((size_t)y * ow + x) * channels;
            if (w > 1 && h > 1) {
                const unsigned char* p[4] = {
                    src + ((size_t)(2 * y) * w + 2 * x) * channels,
                    src + ((size_t)(2 * y) * w + 2 * x + 1) * channels,
                    src + ((size_t)(2 * y + 1) * w + 2 * x) * channels,
                    src + ((size_t)(2 * y + 1) * w + 2 * x + 1) * channels};
                if (channels == 4) {
                    int t = p[0][3] + p[1][3] + p[2][3] + p[3][3];
                    int amax = 0;
                    for (int k = 0; k < 4; k++)
                        amax = p[k][3] > amax ? p[k][3] : amax;
                    for (int c = 0; c < 3; c++) {
                        if (t != 0 && t != 1020)
                            out[c] = (unsigned char)((p[0][c] * p[0][3] + p[1][c] * p[1][3] +
                                                      p[2][c] * p[2][3] + p[3][c] * p[3][3]) / t);
                        else
                            out[c] = (unsigned char)((p[0][c] + p[1][c] + p[2][c] + p[3][c]) / 4);
                    }
                    out[3] = (unsigned char)((flags & 1) ? amax : t / 4);
                } else {
                    for (int c = 0; c < channels; c++)
                        out[c] = (unsigned char)((p[0][c] + p[1][c] + p[2][c] + p[3][c]) / 4);
                }
            } else {
                // One side is 1: average pairs along the other side.
                const unsigned char* a;
                const unsigned char* b;
                if (w > 1) {
                    a = src + (size_t)(2 * x) * channels;
                    b = a + channels;
                } else if (h > 1) {
                    a = src + (size_t)(2 * y) * channels;
                    b = a + channels;
                } else {
                    a = b = src;
                }
                if (channels == 4) {
                    for (int c = 0; c < 3; c++)
                        out[c] = (unsigned char)mean_weighted2(a[c], a[3], b[c], b[3]);
                    out[3] = (unsigned char)((flags & 1) ? (a[3] > b[3] ? a[3] : b[3]) : (a[3] + b[3]) / 2);
                } else {
                    for (int c = 0; c < channels; c++)
                        out[c] = (unsigned char)((a[c] + b[c]) / 2);
                }
            }
        }
    }
}

static void build_mips(unsigned char* buffer, int w, int h, int channels)
{
    while (w > 1 || h > 1) {
        image_reduce_mip(buffer, w, h, channels, 0);
        buffer += (size_t)w * h * channels;
        w = w / 2 > 1 ? w / 2 : 1;
        h = h / 2 > 1 ? h / 2 : 1;
    }
}

void image_build_mips_rgb(unsigned char* buffer, int w, int h) { build_mips(buffer, w, h, 3); }
void image_build_mips_rgba(unsigned char* buffer, int w, int h) { build_mips(buffer, w, h, 4); }

// Netpbm header number: comment lines ("#" to the line end) and white space may come
// first. The byte that ends the number is consumed, which is the single separator
// byte before raw samples. -1 on a missing, negative or absurdly long number.
static int pnm_number(Stream* s)
{
    int c = stream_getc(s);
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v')
            c = stream_getc(s);
        if (c != '#')
            break;
        while (c != '\n' && c != '\r' && c != -1)
            c = stream_getc(s);
    }
    if (c < '0' || c > '9')
        return -1;
    long v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + (c - '0');
        if (v > 1000000000L)
            return -1;
        c = stream_getc(s);
    }
    return (int)v;
}

// Reads the width, height and maximum and then w*h*channels samples scaled to 0..255
// into out (allocated here with extra bytes for a chain when chain_channels > 0).
static unsigned char* pnm_body(Stream* s, int raw, int channels, int with_chain, int* w, int* h)
{
    int width = pnm_number(s);
    int height = pnm_number(s);
    int maxval = pnm_number(s);
    if (!image_size_ok(width, height))
        return nullptr;
    // Two-byte samples (maximum above 255) are not read; a maximum of 0 has no scale.
    if (maxval <= 0 || maxval > 255)
        return nullptr;
    size_t count = (size_t)width * height * channels;
    size_t bytes = with_chain ? image_chain_bytes(width, height, channels) : count;
    unsigned char* out = (unsigned char*)mem_alloc(bytes);
    if (raw) {
        size_t got = 0;
        while (got < count) {
            int piece = count - got > (1u << 30) ? (1 << 30) : (int)(count - got);
            int n = stream_read(s, out + got, piece);
            if (n <= 0)
                break;
            got += (size_t)n;
        }
        if (got < count) {
            free(out);
            return nullptr;
        }
        if (maxval != 255)
            for (size_t i = 0; i < count; i++) {
                int v = out[i] * 255 / maxval;
                out[i] = (unsigned char)(v > 255 ? 255 : v);
            }
    } else {
        for (size_t i = 0; i < count; i++) {
            int v = pnm_number(s);
            if (v < 0) {
                free(out);
                return nullptr;
            }
            long scaled = (long)v * 255 / maxval;
            out[i] = (unsigned char)(scaled > 255 ? 255 : scaled);
        }
    }
    *w = width;
    *h = height;
    return out;
}

unsigned char* image_read_ppm(const char* magic, Stream* stream, int* w, int* h)
{
    int raw;
    if (strcmp(magic, "P6") == 0)
        raw = 1;
    else if (strcmp(magic, "P3") == 0)
        raw = 0;
    else
        return nullptr;
    unsigned char* pixels = pnm_body(stream, raw, 3, 1, w, h);
    if (pixels)
        image_build_mips_rgb(pixels, *w, *h);
    return pixels;
}

unsigned char* image_read_pgm(Stream* stream, int* w, int* h)
{
    char magic[16];
    if (stream_scanf(stream, "%15s", magic) != 1)
        return nullptr;
    int raw;
    if (strcmp(magic, "P5") == 0)
        raw = 1;
    else if (strcmp(magic, "P2") == 0)
        raw = 0;
    else
        return nullptr;
    return pnm_body(stream, raw, 1, 0, w, h);
}

// Each channel is predicted from its decoded neighbours (left in the first row, up in
// the first column, else up + left - up-left clamped) and the stored byte is added mod 256.
unsigned char* image_read_delta(const char* magic, Stream* stream, int channels, int* w, int* h)
{
    int file_channels;
    if (strcmp(magic, "V6") == 0)
        file_channels = 3;
    else if (strcmp(magic, "V7") == 0)
        file_channels = 4;
    else
        return nullptr;
    if (channels != 3 && channels != 4)
        return nullptr;
    // The number reader consumes the byte that ends the height: the one separator byte.
    int width = pnm_number(stream);
    int height = pnm_number(stream);
    if (!image_size_ok(width, height))
        return nullptr;
    unsigned char* out = (unsigned char*)mem_alloc(image_chain_bytes(width, height, channels));
    // Two rows of decoded file pixels: the prediction needs the row above.
    size_t row = (size_t)width * file_channels;
    unsigned char* rows = (unsigned char*)mem_alloc(row * 2);
    unsigned char* delta = (unsigned char*)mem_alloc(row);
    int ended = 0;
    for (int y = 0; y < height; y++) {
        unsigned char* cur = rows + (size_t)(y & 1) * row;
        const unsigned char* up = rows + (size_t)((y + 1) & 1) * row;
        size_t got = 0;
        while (!ended && got < row) {
            int n = stream_read(stream, delta + got, (int)(row - got));
            if (n <= 0)
                ended = 1;
            else
                got += (size_t)n;
        }
        memset(delta + got, 255, row - got);
        for (int x = 0; x < width; x++) {
            for (int c = 0; c < file_channels; c++) {
                size_t i = (size_t)x * file_channels + c;
                int prediction;
                if (y == 0)
                    prediction = x == 0 ? 0 : cur[i - file_channels];
                else if (x == 0)
                    prediction = up[i];
                else {
                    prediction = up[i] + cur[i - file_channels] - up[i - file_channels];
                    prediction = prediction < 0 ? 0 : prediction > 255 ? 255 : prediction;
                }
                cur[i] = (unsigned char)((prediction + delta[i]) & 255);
            }
            unsigned char* o = out + ((size_t)y * width + x) * channels;
            const unsigned char* d = cur + (size_t)x * file_channels;
            o[0] = d[0];
            o[1] = d[1];
            o[2] = d[2];
            if (channels == 4)
                o[3] = file_channels == 4 ? d[3] : 255;
        }
    }
    free(rows);
    free(delta);
    build_mips(out, width, height, channels);
    *w = width;
    *h = height;
    return out;
}

unsigned char* image_read_rgb(Stream* stream, int* w, int* h)
{
    char magic[16];
    if (stream_scanf(stream, "%15s", magic) != 1)
        return nullptr;
    if (strcmp(magic, "P3") == 0 || strcmp(magic, "P6") == 0)
        return image_read_ppm(magic, stream, w, h);
    if (strcmp(magic, "V6") == 0 || strcmp(magic, "V7") == 0)
        return image_read_delta(magic, stream, 3, w, h);
    return nullptr;
}

static void png_read_from_stream(png_structp png, png_bytep data, png_size_t length)
{
    Stream* s = (Stream*)png_get_io_ptr(png);
    size_t got = 0;
    while (got < length) {
        size_t piece = length - got > (1u << 30) ? (1u << 30) : length - got;
        int n = stream_read(s, data + got, (int)piece);
        if (n <= 0)
            png_error(png, "unexpected end of file");
        got += (size_t)n;
    }
}

static void png_write_to_stream(png_structp png, png_bytep data, png_size_t length)
{
    Stream* s = (Stream*)png_get_io_ptr(png);
    if (stream_write(s, data, (int)length) != (int)length)
        png_error(png, "write failed");
}

static void png_flush_stream(png_structp png) { stream_flush((Stream*)png_get_io_ptr(png)); }

static void png_quiet_warning(png_structp, png_const_charp) {}
// Readers fail without a message; the error only unwinds to the reader's setjmp.
static void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// libpng's own blocks while reading (row buffers, inflate state, ancillary chunks). Chunk
// lengths come from the file, and libpng buffers some whole before looking at them: a
// few bytes claiming a 1 GiB chunk must fail the read, not cost a gigabyte. Rows need at
// most 16384 x 8 bytes, so the cap never touches a readable picture.
static const png_alloc_size_t png_read_malloc_max = 16u << 20;

static png_voidp png_read_malloc(png_structp, png_alloc_size_t size)
{
    return size > png_read_malloc_max ? nullptr : malloc(size);
}

static void png_read_free(png_structp, png_voidp block) { free(block); }

// Everything a libpng error must release lives here, outside the setjmp frame.
struct PngRead {
    Stream* stream;
    png_structp png;
    png_infop info;
    unsigned char* pixels;
    png_bytep* rows;
};

static void png_read_release(PngRead* r)
{
    if (r->png)
        png_destroy_read_struct(&r->png, r->info ? &r->info : nullptr, nullptr);
    if (r->stream)
        stream_close(r->stream);
    free(r->rows);
    free(r);
}

static int png_open_read(PngRead* r, const char* name)
{
    r->stream = stream_open(name, "rb");
    if (!r->stream)
        return 0;
    unsigned char signature[8];
    if (stream_read(r->stream, signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        return 0;
    r->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning,
                                      nullptr, png_read_malloc, png_read_free);
    if (!r->png)
        return 0;
    r->info = png_create_info_struct(r->png);
    if (!r->info)
        return 0;
    png_set_user_limits(r->png, image_max_side, image_max_side);
    png_set_chunk_malloc_max(r->png, png_read_malloc_max);
    png_set_chunk_cache_max(r->png, 1000);
    png_set_read_fn(r->png, r->stream, png_read_from_stream);
    png_set_sig_bytes(r->png, 8);
    return 1;
}

uint16_t* image_read_png_gray16(const char* name, int* w, int* h)
{
    // On the heap: what is set after setjmp must survive a longjmp.
    PngRead* r = (PngRead*)mem_alloc(sizeof(PngRead));
    memset(r, 0, sizeof *r);
    if (!png_open_read(r, name)) {
        png_read_release(r);
        return nullptr;
    }
    if (setjmp(png_jmpbuf(r->png))) {
        free(r->pixels);
        png_read_release(r);
        return nullptr;
    }
    png_read_info(r->png, r->info);
    png_uint_32 width = png_get_image_width(r->png, r->info);
    png_uint_32 height = png_get_image_height(r->png, r->info);
    int type = png_get_color_type(r->png, r->info);
    int depth = png_get_bit_depth(r->png, r->info);
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(r->png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(r->png);
    if (depth == 16)
        png_set_swap(r->png);
    if (type & PNG_COLOR_MASK_ALPHA)
        png_set_strip_alpha(r->png);
    if (type == PNG_COLOR_TYPE_PALETTE || (type & PNG_COLOR_MASK_COLOR))
        png_set_rgb_to_gray_fixed(r->png, 1, -1, -1);
    if (!image_size_ok((long)width, (long)height))
        png_error(r->png, "too large");
    png_read_update_info(r->png, r->info);
    int out_depth = png_get_bit_depth(r->png, r->info);
    size_t row_bytes = png_get_rowbytes(r->png, r->info);
    if (png_get_channels(r->png, r->info) != 1 || row_bytes != (size_t)width * (out_depth / 8))
        png_error(r->png, "unexpected layout");
    r->pixels = (unsigned char*)mem_alloc((size_t)width * height * 2);
    r->rows = (png_bytep*)mem_alloc(sizeof(png_bytep) * height);
    for (png_uint_32 i = 0; i < height; i++)
        r->rows[i] = r->pixels + (size_t)i * row_bytes;
    png_read_image(r->png, r->rows);
    png_read_end(r->png, nullptr);
    unsigned char* pixels = r->pixels;
    if (out_depth == 8) {
        // Widen in place from the end so no byte is overwritten before it is read.
        size_t n = (size_t)width * height;
        uint16_t* out = (uint16_t*)pixels;
        for (size_t k = n; k-- > 0;) {
            unsigned v = pixels[k];
            out[k] = (uint16_t)(v * 257);
        }
    }
    png_read_release(r);
    *w = (int)width;
    *h = (int)height;
    return (uint16_t*)pixels;
}

struct PngWrite {
    Stream* stream;
    png_structp png;
    png_infop info;
    png_bytep* rows;
};

// Returns 1 when the file landed. A failed encode marks the stream failed, so its close
// keeps the old file instead of renaming a partial one into place.
static int png_write_release(PngWrite* wr, int failed)
{
    int ok = !failed;
    if (wr->png)
        png_destroy_write_struct(&wr->png, wr->info ? &wr->info : nullptr);
    if (wr->stream) {
        if (failed)
            wr->stream->write_failed = 1;
        ok = stream_close_checked(wr->stream) && ok;
    }
    free(wr->rows);
    free(wr);
    return ok;
}

static int png_write_common(const char* name, const unsigned char* data, int w, int h, int grey)
{
    if (w <= 0 || h <= 0)
        return 0;
    Stream* stream = stream_open(name, "wb");
    if (!stream)
        return 0;
    // On the heap: what is set after setjmp must survive a longjmp.
    PngWrite* wr = (PngWrite*)mem_alloc(sizeof(PngWrite));
    memset(wr, 0, sizeof *wr);
    wr->stream = stream;
    wr->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
    if (wr->png)
        wr->info = png_create_info_struct(wr->png);
    if (!wr->png || !wr->info) {
        png_write_release(wr, 1);
        return 0;
    }
    if (setjmp(png_jmpbuf(wr->png))) {
        png_write_release(wr, 1);
        return 0;
    }
    png_set_write_fn(wr->png, wr->stream, png_write_to_stream, png_flush_stream);
    png_set_IHDR(wr->png, wr->info, (png_uint_32)w, (png_uint_32)h, grey ? 16 : 8,
                 grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    wr->rows = (png_bytep*)mem_alloc(sizeof(png_bytep) * (size_t)h);
    size_t row_bytes = (size_t)w * (grey ? 2 : 3);
    for (int i = 0; i < h; i++)
        wr->rows[i] = (png_bytep)(data + row_bytes * (size_t)(grey ? i : h - 1 - i));
    png_set_rows(wr->png, wr->info, wr->rows);
    png_write_png(wr->png, wr->info, grey ? PNG_TRANSFORM_SWAP_ENDIAN : PNG_TRANSFORM_IDENTITY, nullptr);
    return png_write_release(wr, 0);
}

int image_write_png_gray16(const char* name, const uint16_t* samples, int w, int h)
{
    return png_write_common(name, (const unsigned char*)samples, w, h, 1);
}

int image_write_png_rgb(const char* name, const unsigned char* pixels, int w, int h)
{
    return png_write_common(name, pixels, w, h, 0);
}

// Appends n bytes to a growing heap text (always NUL-terminated). The allocation doubles
// (its size is the next power of two above the length), so a long text costs linear time.
static void text_append(char** text, size_t* length, const char* data, size_t n)
{
    size_t need = *length + n + 1, capacity = 64;
    while (capacity < need)
        capacity *= 2;
    size_t old_capacity = 64;
    while (*text && old_capacity < *length + 1)
        old_capacity *= 2;
    if (!*text || capacity > old_capacity) {
        char* grown = (char*)mem_alloc(capacity);
        if (*text)
            memcpy(grown, *text, *length);
        free(*text);
        *text = grown;
    }
    memcpy(*text + *length, data, n);
    (*text)[*length + n] = 0;
    *length += n;
}

static void png_append_texts(png_structp png, png_infop info, char** text, size_t* length)
{
    png_textp texts = nullptr;
    int count = 0;
    if (!info || !png_get_text(png, info, &texts, &count))
        return;
    for (int i = 0; i < count; i++)
        if (texts[i].text)
            text_append(text, length, texts[i].text, strlen(texts[i].text));
}

// The whole content of name + ".info", appended when that file exists.
static void info_file_append(const char* name, char** text, size_t* length)
{
    size_t n = strlen(name);
    char* info_name = (char*)mem_alloc(n + 6);
    memcpy(info_name, name, n);
    memcpy(info_name + n, ".info", 6);
    Stream* s = stream_open(info_name, "rb");
    free(info_name);
    if (!s)
        return;
    // Real side files hold a few keywords; the rest of an overlong one is not read.
    char block[4096];
    int got;
    size_t taken = 0;
    while (taken < image_info_max_bytes && (got = stream_read(s, block, (int)sizeof block)) > 0) {
        if ((size_t)got > image_info_max_bytes - taken)
            got = (int)(image_info_max_bytes - taken);
        text_append(text, length, block, (size_t)got);
        taken += (size_t)got;
    }
    if (taken >= image_info_max_bytes)
        quil_log("%.900s.info: longer than %d bytes, the rest is ignored\n", name, (int)image_info_max_bytes);
    stream_close(s);
}

// Copies the levels packed below a w x d base in a w x (3d/2) picture into a chain: level
// 1 under level 0 at the left, smaller levels stacked down and then to the right. Null
// when a level would lie outside the picture (a narrow picture has no room for them).
static unsigned char* png_custom_chain(const unsigned char* picture, int w, int h, int d, int channels)
{
    unsigned char* chain = (unsigned char*)mem_alloc(image_chain_bytes(w, d, channels));
    unsigned char* out = chain;
    int m = w, dd = d, c = 0, r = 0;
    for (;;) {
        if (c + m > w || r + dd > h) {
            free(chain);
            return nullptr;
        }
        for (int y = 0; y < dd; y++)
            memcpy(out + (size_t)y * m * channels, picture + ((size_t)(r + y) * w + c) * channels,
                   (size_t)m * channels);
        out += (size_t)m * dd * channels;
        if (m == 1 && dd == 1)
            break;
        if (r + dd < h)
            r += dd;
        else
            c += m;
        m = m / 2 > 1 ? m / 2 : 1;
        dd = dd / 2 > 1 ? dd / 2 : 1;
    }
    return chain;
}

unsigned char* image_read_png(const char* name, int* w, int* h, int* channels, char** info)
{
    *info = nullptr;
    // On the heap: what is set after setjmp must survive a longjmp.
    PngRead* r = (PngRead*)mem_alloc(sizeof(PngRead));
    memset(r, 0, sizeof *r);
    if (!png_open_read(r, name)) {
        png_read_release(r);
        return nullptr;
    }
    png_infop end_info = png_create_info_struct(r->png);
    if (!end_info) {
        png_read_release(r);
        return nullptr;
    }
    // end_info is only written before the setjmp; volatile is not needed for it.
    if (setjmp(png_jmpbuf(r->png))) {
        png_destroy_info_struct(r->png, &end_info);
        free(r->pixels);
        png_read_release(r);
        return nullptr;
    }
    png_read_info(r->png, r->info);
    png_uint_32 width = png_get_image_width(r->png, r->info);
    png_uint_32 height = png_get_image_height(r->png, r->info);
    int type = png_get_color_type(r->png, r->info);
    int depth = png_get_bit_depth(r->png, r->info);
    int chans = (type & PNG_COLOR_MASK_ALPHA) ? 4 : 3;
    if (png_get_valid(r->png, r->info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(r->png);
        chans = 4;
    }
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(r->png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(r->png);
    if (depth == 16)
        png_set_strip_16(r->png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(r->png);
    png_set_interlace_handling(r->png);
    if (!image_size_ok((long)width, (long)height))
        png_error(r->png, "too large");
    png_read_update_info(r->png, r->info);
    size_t row_bytes = png_get_rowbytes(r->png, r->info);
    if (png_get_channels(r->png, r->info) != chans || png_get_bit_depth(r->png, r->info) != 8 ||
        row_bytes != (size_t)width * chans)
        png_error(r->png, "unexpected layout");
    r->pixels = (unsigned char*)mem_alloc(image_chain_bytes((int)width, (int)height, chans));
    r->rows = (png_bytep*)mem_alloc(sizeof(png_bytep) * height);
    for (png_uint_32 i = 0; i < height; i++)
        r->rows[i] = r->pixels + (size_t)i * row_bytes;
    png_read_image(r->png, r->rows);
    png_read_end(r->png, end_info);
    char* text = nullptr;
    size_t length = 0;
    png_append_texts(r->png, r->info, &text, &length);
    png_append_texts(r->png, end_info, &text, &length);
    png_destroy_info_struct(r->png, &end_info);
    unsigned char* pixels = r->pixels;
    png_read_release(r);
    info_file_append(name, &text, &length);

    int flags = text && strstr(text, "[mip_max_alpha]") ? 1 : 0;
    int iw = (int)width, ih = (int)height;
    int built = 0;
    if (text && strstr(text, "[mip_custom]")) {
        // The base must also be a power of two high: any other base is enlarged before
        // upload, which rebuilds the chain and throws the packed levels away.
        unsigned char* chain = nullptr;
        int d = 2 * ih / 3;
        if ((2 * ih) % 3 == 0 && d > 0 && (d & (d - 1)) == 0)
            chain = png_custom_chain(pixels, iw, ih, d, chans);
        if (chain) {
            free(pixels);
            pixels = chain;
            ih = 2 * ih / 3;
            built = 1;
        } else {
            char message[1024];
            snprintf(message, sizeof message, "Warning: Invalid height for custom MIP map in '%.950s'", name);
            msg_post(message);
        }
    }
    if (!built) {
        unsigned char* level = pixels;
        int lw = iw, lh = ih;
        while (lw > 1 || lh > 1) {
            image_reduce_mip(level, lw, lh, chans, flags);
            level += (size_t)lw * lh * chans;
            lw = lw / 2 > 1 ? lw / 2 : 1;
            lh = lh / 2 > 1 ? lh / 2 : 1;
        }
    }
    *w = iw;
    *h = ih;
    *channels = chans;
    *info = text;
    return pixels;
}

unsigned char* image_read_rgba(const char* name, int* w, int* h)
{
    int channels = 0;
    char* info = nullptr;
    unsigned char* pixels = image_read_png(name, w, h, &channels, &info);
    free(info);
    if (pixels && channels == 4)
        return pixels;
    if (pixels) {
        // Every level is widened: the chain has the same pixel count in either form.
        size_t count = image_chain_bytes(*w, *h, 1);
        unsigned char* wide = (unsigned char*)mem_alloc(count * 4);
        for (size_t i = 0; i < count; i++) {
            memcpy(wide + i * 4, pixels + i * 3, 3);
            wide[i * 4 + 3] = 255;
        }
        free(pixels);
        return wide;
    }
    Stream* s = stream_open(name, "rb");
    if (!s)
        return nullptr;
    char magic[16];
    unsigned char* out = nullptr;
    if (stream_scanf(s, "%15s", magic) == 1)
        out = image_read_delta(magic, s, 4, w, h);
    stream_close(s);
    return out;
}
