/*
 * Works in place on runs of 3-byte RGB texels: one operation multiplies them by shading
 * interpolated between two rows, the others mix an RGBA image over them by its alpha. Each has a
 * scalar loop and a vector loop that yield the same bytes, and a dispatcher picks one per span
 * from span_mmx. That flag starts at 0, so spans processed before detection has run take the
 * scalar loops.
 */
#include "terrain/span.h"

#include <cpuid.h>
#include <emmintrin.h>

#include <cstring>

#include "engine/mathlib.h"

int span_mmx = 0;

void span_detect_mmx()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) && (d & (1u << 23)))
        span_mmx = 1;
}

// u, du and max_u are columns in 256ths, and fz is the weight of row1 in 256ths. Only the upper
// end is clamped, so u must not go below 0. The column after max_u >> 8 must be readable in both
// rows, because it is fetched even when fx is 0.
void span_modulate_bilinear_plain(unsigned char* texels, int count, const unsigned char* row0,
                                  const unsigned char* row1, int u, int du, int max_u, int fz)
{
    for (int i = 0; i < count; i++, u += du) {
        int p = u < max_u ? u : max_u;
        int fx = p & 255;
        const unsigned char* a = row0 + (p >> 8) * 3;
        const unsigned char* b = row1 + (p >> 8) * 3;
        for (int k = 0; k < 3; k++) {
            int h0 = (a[k] * (256 - fx) + a[k + 3] * fx) >> 8;
            int h1 = (b[k] * (256 - fx) + b[k + 3] * fx) >> 8;
            int shade = (h0 * (256 - fz) + h1 * fz) >> 8;
            // A shade of 128 leaves the texel unchanged. At 192, a texel of 100 becomes 150, while
            // 200 gives 300 and is cut to 255.
            int v = (texels[k] * shade) >> 7;
            texels[k] = (unsigned char)(v > 255 ? 255 : v);
        }
        texels += 3;
    }
}

// Lanes hold (left, right) pairs of one channel, so one multiply-add per axis does the
// blend; channel values and weights all fit 16 bits.
void span_modulate_bilinear_vector(unsigned char* texels, int count, const unsigned char* row0,
                                   const unsigned char* row1, int u, int du, int max_u, int fz)
{
    const __m128i wz = _mm_set1_epi32((fz << 16) | (256 - fz));
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < count; i++, u += du) {
        int p = u < max_u ? u : max_u;
        int fx = p & 255;
        const unsigned char* a = row0 + (p >> 8) * 3;
        const unsigned char* b = row1 + (p >> 8) * 3;
        const __m128i wx = _mm_set1_epi32((fx << 16) | (256 - fx));
        __m128i pa = _mm_set_epi16(0, 0, a[5], a[2], a[4], a[1], a[3], a[0]);
        __m128i pb = _mm_set_epi16(0, 0, b[5], b[2], b[4], b[1], b[3], b[0]);
        __m128i h0 = _mm_srli_epi32(_mm_madd_epi16(pa, wx), 8);
        __m128i h1 = _mm_srli_epi32(_mm_madd_epi16(pb, wx), 8);
        // Both row results are at most 255, so h1 fits in the upper half of each 32-bit lane and
        // one multiply-add with wz blends the rows.
        __m128i pairs = _mm_or_si128(h0, _mm_slli_epi32(h1, 16));
        __m128i shade = _mm_srli_epi32(_mm_madd_epi16(pairs, wz), 8);
        __m128i t = _mm_set_epi32(0, texels[2], texels[1], texels[0]);
        // The upper halves of t and shade are zero, so this is a plain product per channel, at
        // most 508 after the shift. The unsigned pack below does the clamp to 255.
        __m128i v = _mm_srli_epi32(_mm_madd_epi16(t, shade), 7);
        v = _mm_packus_epi16(_mm_packs_epi32(v, zero), zero);
        unsigned int out = (unsigned int)_mm_cvtsi128_si32(v);
        texels[0] = (unsigned char)out;
        texels[1] = (unsigned char)(out >> 8);
        texels[2] = (unsigned char)(out >> 16);
        texels += 3;
    }
}

void span_modulate_bilinear(unsigned char* texels, int count, const unsigned char* row0,
                            const unsigned char* row1, int u, int du, int max_u, int fz)
{
    if (span_mmx)
        span_modulate_bilinear_vector(texels, count, row0, row1, u, du, max_u, fz);
    else
        span_modulate_bilinear_plain(texels, count, row0, row1, u, du, max_u, fz);
}

// u and v are 16.16 pixel positions. Positions outside the image repeat its edge pixels.
const unsigned char* span_sample_nearest(const unsigned char* src, int w, int h, int u, int v)
{
    int x = math_clampi(u >> 16, 0, w - 1), y = math_clampi(v >> 16, 0, h - 1);
    return src + ((size_t)y * w + x) * 4;
}

void span_sample_bilinear(const unsigned char* src, int w, int h, int u, int v, unsigned char out[4])
{
    // The limit stops at column w - 2 with fraction 255, so the right and lower neighbours stay
    // inside the image. This needs w and h of at least 2. No half-pixel shift is applied: u =
    // 0x18000 mixes columns 1 and 2 equally.
    u = math_clampi(u, 0, ((w - 2) << 16) + (255 << 8));
    v = math_clampi(v, 0, ((h - 2) << 16) + (255 << 8));
    int fx = (u >> 8) & 255, fy = (v >> 8) & 255;
    const unsigned char* a = src + ((size_t)(v >> 16) * w + (u >> 16)) * 4;
    const unsigned char* c = a + (size_t)w * 4;
    int w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w01 = (256 - fx) * fy, w11 = fx * fy;
    for (int k = 0; k < 4; k++)
        out[k] = (unsigned char)((a[k] * w00 + a[k + 4] * w10 + c[k] * w01 + c[k + 4] * w11) >> 16);
}

static inline unsigned char mix257(unsigned s, unsigned t, unsigned a)
{
    // Multiplying by 257 widens 0..255 to 0..65535, and the products still fit 32 unsigned bits.
    // Alpha 0 keeps t exactly and 255 gives s exactly; s = 200, t = 100, a = 128 gives 25800 +
    // 12799, so 150.
    unsigned v = ((s * 257) * (a * 257) >> 16) + ((t * 257) * ((255 - a) * 257) >> 16);
    v = v > 65535 ? 65535 : v;
    return (unsigned char)(v >> 8);
}

void span_blend_nearest_plain(unsigned char* texels, int count, const unsigned char* src, int w, int h, int u,
                              int v, int du, int dv)
{
    for (int i = 0; i < count; i++, u += du, v += dv, texels += 3) {
        const unsigned char* p = span_sample_nearest(src, w, h, u, v);
        for (int k = 0; k < 3; k++)
            texels[k] = mix257(p[k], texels[k], p[3]);
    }
}

void span_blend_bilinear_plain(unsigned char* texels, int count, const unsigned char* src, int w, int h, int u,
                               int v, int du, int dv)
{
    for (int i = 0; i < count; i++, u += du, v += dv, texels += 3) {
        unsigned char p[4];
        // Alpha is interpolated along with the colour, so the mix below uses the filtered alpha.
        span_sample_bilinear(src, w, h, u, v, p);
        for (int k = 0; k < 3; k++)
            texels[k] = mix257(p[k], texels[k], p[3]);
    }
}

// The mix on four 16-bit lanes (R, G, B, unused): mulhi gives the >> 16 of each product.
static inline void mix_lanes(unsigned char* texels, const unsigned char* p)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i k257 = _mm_set1_epi16((short)257);
    __m128i s = _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)(p[0] | p[1] << 8 | p[2] << 16)), zero);
    __m128i t = _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)(texels[0] | texels[1] << 8 | texels[2] << 16)), zero);
    // The cast may turn the value negative, but the unsigned high multiply reads the same bits as
    // 0..65535.
    __m128i a = _mm_set1_epi16((short)(p[3] * 257));
    __m128i na = _mm_set1_epi16((short)((255 - p[3]) * 257));
    __m128i sum = _mm_adds_epu16(_mm_mulhi_epu16(_mm_mullo_epi16(s, k257), a),
                                 _mm_mulhi_epu16(_mm_mullo_epi16(t, k257), na));
    // The shift must come before the pack, which reads lanes as signed and would turn sums above
    // 32767 into 0.
    sum = _mm_srli_epi16(sum, 8);
    unsigned int out = (unsigned int)_mm_cvtsi128_si32(_mm_packus_epi16(sum, zero));
    texels[0] = (unsigned char)out;
    texels[1] = (unsigned char)(out >> 8);
    texels[2] = (unsigned char)(out >> 16);
}

void span_blend_nearest_vector(unsigned char* texels, int count, const unsigned char* src, int w, int h, int u,
                               int v, int du, int dv)
{
    for (int i = 0; i < count; i++, u += du, v += dv, texels += 3)
        mix_lanes(texels, span_sample_nearest(src, w, h, u, v));
}

// Only the mix is vectorised; sampling stays scalar, one pixel at a time.
void span_blend_bilinear_vector(unsigned char* texels, int count, const unsigned char* src, int w, int h, int u,
                                int v, int du, int dv)
{
    for (int i = 0; i < count; i++, u += du, v += dv, texels += 3) {
        unsigned char p[4];
        span_sample_bilinear(src, w, h, u, v, p);
        mix_lanes(texels, p);
    }
}

void span_blend_nearest(unsigned char* texels, int count, const unsigned char* src, int w, int h, int u, int v,
                        int du, int dv)
{
    if (span_mmx)
        span_blend_nearest_vector(texels, count, src, w, h, u, v, du, dv);
    else
        span_blend_nearest_plain(texels, count, src, w, h, u, v, du, dv);
}

void span_blend_bilinear(unsigned char* texels, int count, const unsigned char* src, int w, int h, int u, int v,
                         int du, int dv)
{
    if (span_mmx)
        span_blend_bilinear_vector(texels, count, src, w, h, u, v, du, dv);
    else
        span_blend_bilinear_plain(texels, count, src, w, h, u, v, du, dv);
}
