#include "engine/random.h"

// Index 625 marks a state never seeded: the first call seeds with the standard default.
MtState mt_state = {625, {0}};

void mt_seed(uint32_t seed)
{
    mt_state.words[0] = seed;
    for (uint32_t i = 1; i < 624; i++) {
        uint32_t prev = mt_state.words[i - 1];
        mt_state.words[i] = 1812433253u * (prev ^ (prev >> 30)) + i;
    }
    mt_state.index = 624;
}

// One word is twisted per call instead of all 624 at once; word i is rewritten only
// after words i+1 and i+397 are read, which gives exactly the standard sequence.
uint32_t mt_next()
{
    if (mt_state.index > 624)
        mt_seed(5489u);
    if (mt_state.index > 623)
        mt_state.index = 0;
    int i = mt_state.index;
    uint32_t* w = mt_state.words;
    uint32_t y = (w[i] & 0x80000000u) | (w[(i + 1) % 624] & 0x7fffffffu);
    w[i] = w[(i + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
    y = w[i];
    mt_state.index = i + 1;
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}
