#include "engine/ripemd160.h"

#include <cstring>

// Placeholder until the digest lands: every digest is zero.
void ripemd160_init(Ripemd160* state) { memset(state, 0, sizeof *state); }
void ripemd160_update(Ripemd160*, const void*, size_t) {}
void ripemd160_final(Ripemd160* state) { memset(state->digest, 0, sizeof state->digest); }
int ripemd160_equals_hex(const char*, const unsigned char*) { return 0; }
