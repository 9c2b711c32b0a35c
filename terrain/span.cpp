#include "terrain/span.h"

#include <cpuid.h>
#include <emmintrin.h>

#include <cstring>

int span_mmx = 0;

void span_detect_mmx()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) && (d & (1u << 23)))
        span_mmx = 1;
}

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
        __m128i pairs = _mm_or_si128(h0, _mm_slli_epi32(h1, 16));
        __m128i shade = _mm_srli_epi32(_mm_madd_epi16(pairs, wz), 8);
        __m128i t = _mm_set_epi32(0, texels[2], texels[1], texels[0]);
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
