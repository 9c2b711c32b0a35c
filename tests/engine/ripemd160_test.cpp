/*
 * Runs RIPEMD-160 through init, update and final and compares the 20-byte digest with known hex
 * text. A helper performs that order on a fresh state at each call, feeding the text whole or in
 * pieces, so equal results show that the split between updates does not matter. The last test
 * checks the comparison with hex text directly on a finished state.
 */
#include "engine/ripemd160.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

static std::string hex(const unsigned char* d)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 20; i++) {
        // High nibble first, so byte 0x8e becomes "8e".
        out += digits[d[i] >> 4];
        out += digits[d[i] & 15];
    }
    return out;
}

// The digest of text fed in pieces of the given size (0: all at once).
static std::string digest(const std::string& text, size_t piece)
{
    Ripemd160 state;
    ripemd160_init(&state);
    if (piece == 0)
        ripemd160_update(&state, text.data(), text.size());
    // Testing piece keeps size 0 out of this loop, where at would never advance. The min shortens
    // the last piece: 80 bytes in pieces of 256 make one update of 80, and an empty text makes no
    // update at all.
    for (size_t at = 0; piece && at < text.size(); at += piece)
        ripemd160_update(&state, text.data() + at, std::min(piece, text.size() - at));
    ripemd160_final(&state);
    return hex(state.digest);
}

// The published test vectors; the 55-, 56- and 64-byte texts sit on the padding's edges.
TEST(Ripemd160, PublishedVectorsWholeAndInPieces)
{
    struct Case {
        std::string text;
        const char* expected;
    } cases[] = {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "b0e20b6e3116640286ed3a87a5713079b21f5189"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
        {std::string(1000000, 'a'), "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(digest(c.text, 0), c.expected) << c.text.size() << " bytes whole";
        // A million bytes make 3,906 pieces of 256 and a last one of 64.
        EXPECT_EQ(digest(c.text, 256), c.expected) << c.text.size() << " bytes in pieces of 256";
        if (c.text.size() < 100) {
            EXPECT_EQ(digest(c.text, 1), c.expected) << c.text.size() << " bytes one at a time";
        }
    }
}

TEST(Ripemd160, EqualsHex)
{
    Ripemd160 state;
    ripemd160_init(&state);
    ripemd160_update(&state, "abc", 3);
    ripemd160_final(&state);
    // Letter case is ignored, but all 40 digits must be there: the first 38 digits of the right
    // digest give 0.
    struct Case {
        const char* text;
        int equal;
    } cases[] = {
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", 1},
        {"8EB208F7E05D987A9B044A8E98C6B087F15A0BFC", 1},
        {"8eB208f7E05d987a9b044a8e98c6b087f15a0bFc", 1},
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0bfd", 0}, // last digit
        {"9eb208f7e05d987a9b044a8e98c6b087f15a0bfc", 0}, // first digit
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0b", 0},   // too short
        {"", 0},
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0bfg", 0}, // not a hex digit
    };
    for (const Case& c : cases)
        EXPECT_EQ(ripemd160_equals_hex(c.text, state.digest), c.equal) << c.text;
}
