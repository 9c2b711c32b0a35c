/*
 * Checks the mt_seed and mt_next pair against fixed values and std::mt19937; the generator's state
 * is shared between calls, so each test seeds before it draws.
 */
#include "engine/random.h"

#include <gtest/gtest.h>

#include <random>

TEST(Mt19937, Seed5489GivesTheReferenceSequence)
{
    mt_seed(5489u);
    const uint32_t first[] = {3499211612u, 581869302u, 3890346734u, 3586334585u, 545404204u};
    for (uint32_t expected : first)
        EXPECT_EQ(mt_next(), expected);
    // Five draws are done, so these 9,994 make the next one the 10,000th.
    for (int k = 6; k < 10000; k++)
        mt_next();
    EXPECT_EQ(mt_next(), 4123659995u);
}

TEST(Mt19937, MatchesTheStandardEngineAcrossManyRegenerations)
{
    for (uint32_t seed : {0u, 1u, 19650218u, 0xffffffffu}) {
        mt_seed(seed);
        std::mt19937 reference(seed);
        for (int k = 0; k < 3000; k++)
            ASSERT_EQ(mt_next(), reference()) << "seed " << seed << " output " << k;
    }
}

TEST(Mt19937, ReseedingRestartsTheSequence)
{
    mt_seed(42u);
    uint32_t a = mt_next(), b = mt_next();
    // With the two above, 702 draws pass the end of the 624-word state.
    for (int k = 0; k < 700; k++)
        mt_next();
    mt_seed(42u);
    EXPECT_EQ(mt_next(), a);
    EXPECT_EQ(mt_next(), b);
}
