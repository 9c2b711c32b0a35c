/*
 * Checks the steps that turn SDL keyboard input into the program's own key codes and characters.
 * SDL scancodes first become PC scan codes; those numbers then decide whether a key is passed on,
 * dropped or closes the window, and which control character it types. Typed text takes a separate
 * path from UTF-8 to cp1252 bytes. The tests walk local tables and share no state, so they can run
 * in any order.
 */
#include "platform/quil_keymap.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(QuilKeymap, ScancodesBecomePcScanCodesWithTheExtendedBit)
{
    struct Case {
        SDL_Scancode sdl;
        int pc;
    };
    // Extended keys carry 0x100 on top of the base code: Enter is 0x1c and keypad Enter 0x11c,
    // keypad 8 is 0x48 and the Up arrow 0x148. Unknown scancodes, and the count constant just past
    // the last valid one, give 0.
    const Case cases[] = {
        {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_A, 0x1e}, {SDL_SCANCODE_Z, 0x2c},
        {SDL_SCANCODE_0, 0x0b}, {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_RETURN, 0x1c},
        {SDL_SCANCODE_KP_ENTER, 0x11c}, {SDL_SCANCODE_LCTRL, 0x1d}, {SDL_SCANCODE_RCTRL, 0x11d},
        {SDL_SCANCODE_LALT, 0x38}, {SDL_SCANCODE_RALT, 0x138}, {SDL_SCANCODE_RSHIFT, 0x36},
        {SDL_SCANCODE_UP, 0x148}, {SDL_SCANCODE_KP_8, 0x48}, {SDL_SCANCODE_DELETE, 0x153},
        {SDL_SCANCODE_KP_PERIOD, 0x53}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x145},
        {SDL_SCANCODE_PAUSE, 0x45}, {SDL_SCANCODE_KP_DIVIDE, 0x135},
        {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_F10, 0x44}, {SDL_SCANCODE_F11, 0x57},
        {SDL_SCANCODE_F12, 0x58}, {SDL_SCANCODE_UNKNOWN, 0},
        {SDL_NUM_SCANCODES, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quil_pc_scan_code(c.sdl), c.pc) << "scancode " << (int)c.sdl;
}

TEST(QuilKeymap, EveryNamedKeyCanBePressed)
{
    // The scan codes of the fixed key names that bindings use.
    const int named[] = {
        0x01, 0x0b, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x1e, 0x30, 0x2e,
        0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x31, 0x32, 0x18, 0x19, 0x10,
        0x13, 0x1f, 0x14, 0x16, 0x2f, 0x11, 0x2d, 0x15, 0x2c, 0x0c, 0x0d, 0x1a, 0x1b, 0x27,
        0x28, 0x29, 0x2b, 0x33, 0x34, 0x35, 0x0e, 0x0f, 0x1c, 0x1d, 0x2a, 0x36, 0x39, 0x3a,
        0x11d, 0x152, 0x153, 0x147, 0x14f, 0x149, 0x151, 0x148, 0x150, 0x14b, 0x14d, 0x3b,
        0x3c, 0x3d, 0x3e, 0x3f, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58, 0x45, 0x145, 0x135,
        0x37, 0x4a, 0x47, 0x48, 0x49, 0x4e, 0x4b, 0x4c, 0x4d, 0x4f, 0x50, 0x51, 0x11c, 0x52,
        0x53,
    };
    std::set<int> reachable;
    std::set<int> seen;
    // Runs over the whole SDL range, so a new entry that collides with an old one is caught too.
    // Zero means the key has no code and is skipped.
    for (int s = 0; s < SDL_NUM_SCANCODES; s++) {
        int pc = quil_pc_scan_code((SDL_Scancode)s);
        if (!pc)
            continue;
        // Bindings accept scan codes up to 0x1ff; a larger one could never be bound.
        EXPECT_LT(pc, 0x200) << "scancode " << s;
        // Two keys may share a code only where keyboards do (the ISO hash key is backslash).
        if (!seen.insert(pc).second) {
            EXPECT_EQ(pc, 0x2b) << "scancode " << s;
        }
        reachable.insert(pc);
    }
    // A code missing here would be a key that can be named in a binding but never pressed.
    for (int pc : named)
        EXPECT_TRUE(reachable.count(pc)) << std::hex << "0x" << pc;
}

TEST(QuilKeymap, SystemKeysAreDroppedAndAltF4Closes)
{
    struct Case {
        int pc, pressed, alt;
        QuilKeyAction action;
    };
    // With Alt held, other keys are dropped on press and release alike. 0x3e is F4: it closes only
    // when pressed with Alt, its release with Alt is dropped, and without Alt it is an ordinary
    // key. Code 0, the result for an unknown scancode, is dropped.
    const Case cases[] = {
        {0x1e, 1, 0, QUIL_KEY_EVENT}, {0x1e, 0, 0, QUIL_KEY_EVENT},
        {0x38, 1, 0, QUIL_KEY_DROP},  {0x38, 0, 1, QUIL_KEY_DROP},  // left Alt
        {0x138, 1, 0, QUIL_KEY_DROP},                               // right Alt
        {0x44, 1, 0, QUIL_KEY_DROP},  {0x44, 0, 0, QUIL_KEY_DROP},  // F10
        {0x1e, 1, 1, QUIL_KEY_DROP},  {0x1e, 0, 1, QUIL_KEY_DROP},
        {0x3e, 1, 1, QUIL_KEY_CLOSE}, {0x3e, 0, 1, QUIL_KEY_DROP},
        {0x3e, 1, 0, QUIL_KEY_EVENT}, {0x11d, 1, 0, QUIL_KEY_EVENT},
        {0, 1, 0, QUIL_KEY_DROP},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quil_key_action(c.pc, c.pressed, c.alt), c.action)
            << std::hex << c.pc << " pressed " << c.pressed << " alt " << c.alt;
}

TEST(QuilKeymap, ControlKeysTypeTheirCharacters)
{
    struct Case {
        int pc;
        SDL_Keycode sym;
        int ctrl;
        int c;
    };
    // The last column is -1 where the key types no control character. With Ctrl a letter gives its
    // place in the alphabet, a = 1 to z = 26, while Ctrl and a digit give nothing.
    const Case cases[] = {
        {0x0e, SDLK_BACKSPACE, 0, 8}, {0x0e, SDLK_BACKSPACE, 1, 127}, {0x0f, SDLK_TAB, 0, 9},
        {0x1c, SDLK_RETURN, 0, 13},   {0x11c, SDLK_KP_ENTER, 0, 13},  {0x01, SDLK_ESCAPE, 0, 27},
        {0x1e, SDLK_a, 1, 1},         {0x2c, SDLK_z, 1, 26},
        {0x10, SDLK_a, 1, 1},  // an AZERTY A: the layout's letter counts
        {0x1e, SDLK_a, 0, -1},        {0x02, SDLK_1, 1, -1},          {0x148, SDLK_UP, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quil_control_char(c.pc, c.sym, c.ctrl), c.c) << std::hex << c.pc;
}

TEST(QuilKeymap, TextBecomesOneCp1252BytePerCharacter)
{
    struct Case {
        const char* utf8;
        std::string bytes;
    };
    // A character that cp1252 lacks vanishes without a substitute. A broken sequence loses only
    // its own bytes, so the 'x' after a lone 0xc3 survives. For é, the bytes c3 a9 decode to
    // U+00E9, which is the single byte 0xe9.
    const Case cases[] = {
        {"a", "a"},
        {"Az9 ", "Az9 "},
        {"\xc3\xa9", "\xe9"},            // é
        {"\xe2\x82\xac", "\x80"},        // euro sign
        {"\xc5\x93", "\x9c"},            // oe ligature
        {"\xe6\x97\xa5", ""},            // not in cp1252
        {"\xf0\x9f\x98\x80x", "x"},      // emoji left out
        {"\xc2\x81", ""},                // C1 control, undefined in cp1252
        {"\xc3x", "x"},                  // truncated sequence
        {"\x80\xbfy", "y"},              // stray continuation bytes
        {"", ""},
    };
    for (const Case& c : cases) {
        uint8_t out[32];
        // The result is measured by the returned count, not by a terminator.
        int n = quil_text_to_cp1252(c.utf8, out, (int)sizeof out);
        EXPECT_EQ(std::string((const char*)out, (size_t)n), c.bytes) << c.utf8;
    }
    uint8_t small[2];
    // The limit counts bytes written. Both places are filled with text and none is kept for a
    // terminator.
    EXPECT_EQ(quil_text_to_cp1252("abcd", small, 2), 2);
    EXPECT_EQ(small[1], 'b');
}

}  // namespace
