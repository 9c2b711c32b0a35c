// RIPEMD-160 digests.
#pragma once
#include <cstddef>
#include <cstdint>

struct Ripemd160 {
    uint32_t h[5];
    unsigned char digest[20];
    uint32_t count_low, count_high;
    unsigned char block[64];
    int32_t fill;
};

void ripemd160_init(Ripemd160* state);
void ripemd160_update(Ripemd160* state, const void* bytes, size_t n);
// Pads and writes the 20-byte digest into state->digest.
void ripemd160_final(Ripemd160* state);
// 1 when the 40 hex digits of hex equal the digest bytes.
int ripemd160_equals_hex(const char* hex, const unsigned char* digest);
