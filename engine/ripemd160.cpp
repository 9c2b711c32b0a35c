/*
 * Computes RIPEMD-160 digests over input fed in pieces, and compares a digest with its hexadecimal
 * text. A state goes through init, then any number of updates, then final, which leaves the 20
 * bytes in its digest field. Update gathers input in a 64-byte block and compresses it each time
 * it fills, so between calls fill stays in 0 to 63. Final changes the chaining words, so the state
 * needs init again before it hashes another message.
 */
#include "engine/ripemd160.h"

#include <cstring>

// n must be 1 to 31, since a shift by 32 is undefined; the callers pass 10 or a table entry of 5
// to 15.
static inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// j is a step from 0 to 79, and each run of 16 steps has its own function. The right line passes
// 79 - j, so it takes the five functions in reverse order.
static inline uint32_t rmd_f(int j, uint32_t x, uint32_t y, uint32_t z)
{
    switch (j / 16) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
    }
}

// Message word order, rotation amounts and constants of the left and right lines.
static const unsigned char rmd_r[80] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8,
    3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12,
    1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2,
    4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13};
static const unsigned char rmd_rp[80] = {
    5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12,
    6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2,
    15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13,
    8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14,
    12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11};
static const unsigned char rmd_s[80] = {
    11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8,
    7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,
    11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5,
    11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12,
    9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6};
static const unsigned char rmd_sp[80] = {
    8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6,
    9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,
    9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5,
    15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8,
    8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11};
static const uint32_t rmd_k[5] = {0x00000000u, 0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu, 0xa953fd4eu};
static const uint32_t rmd_kp[5] = {0x50a28be6u, 0x5c4dd124u, 0x6d703ef3u, 0x7a6d76e9u, 0x00000000u};

void ripemd160_compress(uint32_t h[5], const unsigned char block[64])
{
    uint32_t x[16];
    // Words are assembled low byte first whatever the host's byte order: bytes 01 02 03 04 give
    // 0x04030201. The casts come before the shifts because a byte promoted to int could overflow
    // at << 24.
    for (int i = 0; i < 16; i++)
        x[i] = (uint32_t)block[4 * i] | (uint32_t)block[4 * i + 1] << 8 |
               (uint32_t)block[4 * i + 2] << 16 | (uint32_t)block[4 * i + 3] << 24;
    uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
    uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
    for (int j = 0; j < 80; j++) {
        uint32_t t = rol(al + rmd_f(j, bl, cl, dl) + x[rmd_r[j]] + rmd_k[j / 16], rmd_s[j]) + el;
        al = el; el = dl; dl = rol(cl, 10); cl = bl; bl = t;
        t = rol(ar + rmd_f(79 - j, br, cr, dr) + x[rmd_rp[j]] + rmd_kp[j / 16], rmd_sp[j]) + er;
        ar = er; er = dr; dr = rol(cr, 10); cr = br; br = t;
    }
    // The new h[0] waits in t because the h[4] line still needs the old h[0]; each other word is
    // overwritten only after its old value has been read.
    uint32_t t = h[1] + cl + dr;
    h[1] = h[2] + dl + er;
    h[2] = h[3] + el + ar;
    h[3] = h[4] + al + br;
    h[4] = h[0] + bl + cr;
    h[0] = t;
}

void ripemd160_init(Ripemd160* state)
{
    memset(state, 0, sizeof *state);
    state->h[0] = 0x67452301u;
    state->h[1] = 0xefcdab89u;
    state->h[2] = 0x98badcfeu;
    state->h[3] = 0x10325476u;
    state->h[4] = 0xc3d2e1f0u;
}

void ripemd160_update(Ripemd160* state, const void* bytes, size_t n)
{
    const unsigned char* p = (const unsigned char*)bytes;
    uint64_t count = ((uint64_t)state->count_high << 32 | state->count_low) + n;
    state->count_low = (uint32_t)count;
    state->count_high = (uint32_t)(count >> 32);
    // With fill 60 and n 100, the passes take 4, 64 and 32 bytes, compressing twice and leaving
    // fill at 32.
    while (n > 0) {
        size_t take = 64 - (size_t)state->fill;
        if (take > n)
            take = n;
        memcpy(state->block + state->fill, p, take);
        state->fill += (int32_t)take;
        p += take;
        n -= take;
        if (state->fill == 64) {
            ripemd160_compress(state->h, state->block);
            state->fill = 0;
        }
    }
}

void ripemd160_final(Ripemd160* state)
{
    // The length is taken before padding, in bits modulo 2^64.
    uint64_t bits = ((uint64_t)state->count_high << 32 | state->count_low) << 3;
    state->block[state->fill++] = 0x80;
    // The last 8 bytes of a block hold the length. A 55-byte message gives fill 56 and still fits;
    // 56 bytes give 57, so this block is zero-filled and compressed and the length goes into
    // another.
    if (state->fill > 56) {
        memset(state->block + state->fill, 0, (size_t)(64 - state->fill));
        ripemd160_compress(state->h, state->block);
        state->fill = 0;
    }
    memset(state->block + state->fill, 0, (size_t)(56 - state->fill));
    for (int i = 0; i < 8; i++)
        state->block[56 + i] = (unsigned char)(bits >> (8 * i));
    ripemd160_compress(state->h, state->block);
    state->fill = 0;
    for (int i = 0; i < 5; i++)
        for (int b = 0; b < 4; b++)
            state->digest[4 * i + b] = (unsigned char)(state->h[i] >> (8 * b));
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Negative, so that it can't be confused with the digit 0.
    return -1;
}

// Returns 1 when the first 40 characters spell the 20 digest bytes, high digit first, in either
// letter case.
int ripemd160_equals_hex(const char* hex, const unsigned char* digest)
{
    for (int i = 0; i < 20; i++) {
        // A NUL reads as a non-digit, so a short text stops here and is never overrun.
        int hi = hex_value(hex[2 * i]);
        if (hi < 0)
            return 0;
        int lo = hex_value(hex[2 * i + 1]);
        if (lo < 0 || (hi << 4 | lo) != digest[i])
            return 0;
    }
    return 1;
}
