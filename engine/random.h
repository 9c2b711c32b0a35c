// The one global MT19937 pseudo-random generator.
#pragma once
#include <cstdint>

struct MtState {
    int32_t index;
    uint32_t words[624];
};

// The generator's state; main thread only.
extern MtState mt_state;

// Standard MT19937 initialisation from seed; the next output starts the sequence anew.
void mt_seed(uint32_t seed);
// The next output of the standard MT19937 sequence (seed 5489 is used until mt_seed is called).
uint32_t mt_next();
