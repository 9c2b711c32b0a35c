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
