// Span routines: the inner loops of software ground composition, one row at a time.
// Each has a plain and a vector form giving identical bytes; span_mmx picks the vector
// form at run time.
#pragma once

// The MMX flag: set by span_detect_mmx, cleared by "--nommx".
extern int span_mmx;

// Sets span_mmx when CPUID leaf 1 reports MMX (EDX bit 23).
void span_detect_mmx();

// Multiplies count RGB texels by the shading between two RGB sample rows: texel i reads
// the samples at 24.8 position u + i * du (clamped to max_u, which keeps the right
// neighbour inside) and blends row0 and row1 by fz (0..255). The filter rounds down
// after each axis: h = (a (256 - fx) + b fx) >> 8, then the same along z. Each channel
// becomes min(255, texel * shade / 128). Uses the vector form when span_mmx is set.
void span_modulate_bilinear(unsigned char* texels, int count, const unsigned char* row0,
                            const unsigned char* row1, int u, int du, int max_u, int fz);
// The two forms, for tests and benchmarks.
void span_modulate_bilinear_plain(unsigned char* texels, int count, const unsigned char* row0,
                                  const unsigned char* row1, int u, int du, int max_u, int fz);
void span_modulate_bilinear_vector(unsigned char* texels, int count, const unsigned char* row0,
                                   const unsigned char* row1, int u, int du, int max_u, int fz);

// Blends count 24-bit texels with RGBA source samples stepped from the 16.16 source
// position (u, v) by (du, dv) per texel: nearest samples clamped to the image, or bilinear
// ones (the caller shifts by half a pixel; clamped to w - 2 + 255/256 so the right and lower
// neighbours stay inside; images need w, h >= 2). Each channel becomes
// ((s * 257) * (a * 257) >> 16) + ((t * 257) * ((255 - a) * 257) >> 16), saturated, >> 8:
// the alpha mix to within one unit. Use the vector form when span_mmx is set.
void span_blend_nearest(unsigned char* texels, int count, const unsigned char* src, int w, int h, int u, int v,
                        int du, int dv);
void span_blend_bilinear(unsigned char* texels, int count, const unsigned char* src, int w, int h, int u, int v,
                         int du, int dv);
void span_blend_nearest_plain(unsigned char* texels, int count, const unsigned char* src, int w, int h, int u,
                              int v, int du, int dv);
void span_blend_nearest_vector(unsigned char* texels, int count, const unsigned char* src, int w, int h, int u,
                               int v, int du, int dv);
void span_blend_bilinear_plain(unsigned char* texels, int count, const unsigned char* src, int w, int h, int u,
                               int v, int du, int dv);
void span_blend_bilinear_vector(unsigned char* texels, int count, const unsigned char* src, int w, int h, int u,
                                int v, int du, int dv);
// One bilinear RGBA sample at the 16.16 position (clamped as above): weights
// (256 - fx)(256 - fy), fx(256 - fy), (256 - fx)fy, fx fy on 8-bit fractions, >> 16.
void span_sample_bilinear(const unsigned char* src, int w, int h, int u, int v, unsigned char out[4]);
// The nearest RGBA sample at the 16.16 position, clamped to the image.
const unsigned char* span_sample_nearest(const unsigned char* src, int w, int h, int u, int v);
