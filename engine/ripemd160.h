// RIPEMD-160 message digests: the base archive check, the track digest, the network client.
#pragma once
#include <cstddef>
#include <cstdint>

// A digest in progress; a plain value owned by the caller (usually on its stack).
struct Ripemd160 {
    uint32_t h[5];              // chaining values h0..h4
    unsigned char digest[20];   // written by ripemd160_final
    uint32_t count_low, count_high; // bytes added so far, 64 bits
    unsigned char block[64];    // the block being filled
    int32_t fill;               // bytes in block, 0..63
};

// Starts a digest: the standard initial chaining values, no bytes counted.
void ripemd160_init(Ripemd160* state);
// Appends n bytes; the digest depends only on the bytes, not on how they are split.
void ripemd160_update(Ripemd160* state, const void* bytes, size_t n);
// Pads and writes the 20-byte digest into state->digest; the state must be re-initialised before reuse.
void ripemd160_final(Ripemd160* state);
// 1 when the first 40 hex digits of hex (either case) spell the 20 digest bytes; 0 otherwise,
// also when hex is shorter or holds a character that is not a hex digit.
int ripemd160_equals_hex(const char* hex, const unsigned char* digest);
// Compresses one 64-byte block into the chaining values (the two parallel lines).
void ripemd160_compress(uint32_t h[5], const unsigned char block[64]);
