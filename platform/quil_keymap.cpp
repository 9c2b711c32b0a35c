/*
 * Translates SDL keyboard input into PC scan codes, key actions, control characters and cp1252
 * bytes. A table of key pairs is spread, before main runs, into an array indexed by SDL scancode,
 * which makes quil_pc_scan_code a plain lookup. The PC code is what quil_key_action and
 * quil_control_char decide on, while typed text takes a separate path through quil_text_to_cp1252.
 * Nothing is written to shared data after start-up, so calls don't depend on each other.
 */
#include "platform/quil_keymap.h"

namespace {

// Two SDL keys may share one PC code, as with 0x2b. A second row for the same SDL key would
// overwrite the first when ScanLookup is filled.
struct ScanPair {
    SDL_Scancode sdl;
    int pc;
};

// Scan code set 1 as the keyboard driver reports it; 0x100 marks the E0 prefix.
const ScanPair quil_scan_table[] = {
    {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04}, {SDL_SCANCODE_4, 0x05}, {SDL_SCANCODE_5, 0x06},
    {SDL_SCANCODE_6, 0x07}, {SDL_SCANCODE_7, 0x08}, {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0a}, {SDL_SCANCODE_0, 0x0b}, {SDL_SCANCODE_MINUS, 0x0c},
    {SDL_SCANCODE_EQUALS, 0x0d}, {SDL_SCANCODE_BACKSPACE, 0x0e}, {SDL_SCANCODE_TAB, 0x0f},
    {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13}, {SDL_SCANCODE_T, 0x14}, {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16}, {SDL_SCANCODE_I, 0x17}, {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19}, {SDL_SCANCODE_LEFTBRACKET, 0x1a}, {SDL_SCANCODE_RIGHTBRACKET, 0x1b},
    {SDL_SCANCODE_RETURN, 0x1c}, {SDL_SCANCODE_LCTRL, 0x1d}, {SDL_SCANCODE_A, 0x1e},
    {SDL_SCANCODE_S, 0x1f}, {SDL_SCANCODE_D, 0x20}, {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22}, {SDL_SCANCODE_H, 0x23}, {SDL_SCANCODE_J, 0x24},
    {SDL_SCANCODE_K, 0x25}, {SDL_SCANCODE_L, 0x26}, {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28}, {SDL_SCANCODE_GRAVE, 0x29}, {SDL_SCANCODE_LSHIFT, 0x2a},
    {SDL_SCANCODE_BACKSLASH, 0x2b}, {SDL_SCANCODE_NONUSHASH, 0x2b}, {SDL_SCANCODE_Z, 0x2c},
    {SDL_SCANCODE_X, 0x2d}, {SDL_SCANCODE_C, 0x2e}, {SDL_SCANCODE_V, 0x2f},
    {SDL_SCANCODE_B, 0x30}, {SDL_SCANCODE_N, 0x31}, {SDL_SCANCODE_M, 0x32},
    {SDL_SCANCODE_COMMA, 0x33}, {SDL_SCANCODE_PERIOD, 0x34}, {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_RSHIFT, 0x36}, {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_SPACE, 0x39}, {SDL_SCANCODE_CAPSLOCK, 0x3a}, {SDL_SCANCODE_F1, 0x3b},
    {SDL_SCANCODE_F2, 0x3c}, {SDL_SCANCODE_F3, 0x3d}, {SDL_SCANCODE_F4, 0x3e},
    {SDL_SCANCODE_F5, 0x3f}, {SDL_SCANCODE_F6, 0x40}, {SDL_SCANCODE_F7, 0x41},
    {SDL_SCANCODE_F8, 0x42}, {SDL_SCANCODE_F9, 0x43}, {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_PAUSE, 0x45}, {SDL_SCANCODE_SCROLLLOCK, 0x46}, {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48}, {SDL_SCANCODE_KP_9, 0x49}, {SDL_SCANCODE_KP_MINUS, 0x4a},
    {SDL_SCANCODE_KP_4, 0x4b}, {SDL_SCANCODE_KP_5, 0x4c}, {SDL_SCANCODE_KP_6, 0x4d},
    {SDL_SCANCODE_KP_PLUS, 0x4e}, {SDL_SCANCODE_KP_1, 0x4f}, {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51}, {SDL_SCANCODE_KP_0, 0x52}, {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56}, {SDL_SCANCODE_F11, 0x57}, {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_KP_EQUALS, 0x59}, {SDL_SCANCODE_F13, 0x64}, {SDL_SCANCODE_F14, 0x65},
    {SDL_SCANCODE_F15, 0x66}, {SDL_SCANCODE_F16, 0x67}, {SDL_SCANCODE_F17, 0x68},
    {SDL_SCANCODE_F18, 0x69}, {SDL_SCANCODE_F19, 0x6a}, {SDL_SCANCODE_F20, 0x6b},
    {SDL_SCANCODE_F21, 0x6c}, {SDL_SCANCODE_F22, 0x6d}, {SDL_SCANCODE_F23, 0x6e},
    {SDL_SCANCODE_INTERNATIONAL2, 0x70}, {SDL_SCANCODE_INTERNATIONAL1, 0x73},
    {SDL_SCANCODE_F24, 0x76}, {SDL_SCANCODE_INTERNATIONAL4, 0x79},
    {SDL_SCANCODE_INTERNATIONAL5, 0x7b}, {SDL_SCANCODE_INTERNATIONAL3, 0x7d},
    {SDL_SCANCODE_AUDIOPREV, 0x110}, {SDL_SCANCODE_AUDIONEXT, 0x119},
    {SDL_SCANCODE_KP_ENTER, 0x11c}, {SDL_SCANCODE_RCTRL, 0x11d}, {SDL_SCANCODE_MUTE, 0x120},
    {SDL_SCANCODE_AUDIOPLAY, 0x122}, {SDL_SCANCODE_AUDIOSTOP, 0x124},
    {SDL_SCANCODE_VOLUMEDOWN, 0x12e}, {SDL_SCANCODE_VOLUMEUP, 0x130},
    {SDL_SCANCODE_KP_DIVIDE, 0x135}, {SDL_SCANCODE_PRINTSCREEN, 0x137},
    {SDL_SCANCODE_RALT, 0x138}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x145}, {SDL_SCANCODE_HOME, 0x147},
    {SDL_SCANCODE_UP, 0x148}, {SDL_SCANCODE_PAGEUP, 0x149}, {SDL_SCANCODE_LEFT, 0x14b},
    {SDL_SCANCODE_RIGHT, 0x14d}, {SDL_SCANCODE_END, 0x14f}, {SDL_SCANCODE_DOWN, 0x150},
    {SDL_SCANCODE_PAGEDOWN, 0x151}, {SDL_SCANCODE_INSERT, 0x152}, {SDL_SCANCODE_DELETE, 0x153},
    {SDL_SCANCODE_LGUI, 0x15b}, {SDL_SCANCODE_RGUI, 0x15c}, {SDL_SCANCODE_APPLICATION, 0x15d},
};

struct ScanLookup {
    int pc[SDL_NUM_SCANCODES];
    // pc() zeroes the array first, so a key without a row in the table gives 0, the value that
    // quil_key_action drops.
    ScanLookup() : pc()
    {
        for (const ScanPair& p : quil_scan_table)
            pc[p.sdl] = p.pc;
    }
};

// Filled during static initialisation, so constructors of globals in other files can't rely on it.
const ScanLookup quil_scan_lookup;

// cp1252 bytes 0x80..0x9f; 0 where the code page leaves the byte undefined.
const uint16_t quil_cp1252_high[32] = {
    0x20ac, 0, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
    0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017d, 0,
    0, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
    0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0, 0x017e, 0x0178,
};

// ASCII and 0xa0..0xff have the same number in Unicode and cp1252; other characters are searched
// in the table, where the index gives the byte. U+2019 is entry 18, so it becomes 0x80 + 18 =
// 0x92. Returns -1 for a character that cp1252 lacks.
int cp1252_byte(uint32_t cp)
{
    if (cp < 0x80 || (cp >= 0xa0 && cp <= 0xff))
        return (int)cp;
    for (int i = 0; i < 32; i++)
        if (quil_cp1252_high[i] && quil_cp1252_high[i] == cp)
            return 0x80 + i;
    return -1;
}

}  // namespace

int quil_pc_scan_code(SDL_Scancode scancode)
{
    // The value is used directly as an array index, so anything outside the array gets the same 0
    // as an unmapped key.
    if ((int)scancode < 0 || (int)scancode >= SDL_NUM_SCANCODES)
        return 0;
    return quil_scan_lookup.pc[scancode];
}

QuilKeyAction quil_key_action(int pc_scan, int pressed, int alt_held)
{
    if (pc_scan == 0)
        return QUIL_KEY_DROP;
    // Both Alt keys and F10 are dropped on press and release, whether or not Alt is held; this
    // test therefore comes before the Alt one.
    if (pc_scan == 0x38 || pc_scan == 0x138 || pc_scan == 0x44)
        return QUIL_KEY_DROP;
    // With Alt down just the press of F4 (0x3e) asks to close; its release and the other keys are
    // dropped.
    if (alt_held)
        return (pc_scan == 0x3e && pressed) ? QUIL_KEY_CLOSE : QUIL_KEY_DROP;
    return QUIL_KEY_EVENT;
}

// Returns the control character of a key, or -1 when it has none. The switch goes by key position,
// so both Enter keys give 13 in any layout, while the letter test below goes by the layout's
// symbol.
int quil_control_char(int pc_scan, SDL_Keycode sym, int ctrl_held)
{
    switch (pc_scan) {
    case 0x0e: return ctrl_held ? 127 : 8;
    case 0x0f: return 9;
    case 0x1c:
    case 0x11c: return 13;
    case 0x01: return 27;
    default: break;
    }
    // SDL's letter keycodes are consecutive, so Ctrl+A to Ctrl+Z give 1 to 26; Ctrl+C is 1 + 2 =
    // 3.
    if (ctrl_held && sym >= SDLK_a && sym <= SDLK_z)
        return 1 + (int)(sym - SDLK_a);
    return -1;
}

// Decodes zero-terminated UTF-8 and returns the number of bytes written, at most out_size. No
// terminator is added, so the caller must use the count. Characters without a cp1252 byte are left
// out, and since each character yields at most one byte, a full buffer can't split one.
int quil_text_to_cp1252(const char* utf8, uint8_t* out, int out_size)
{
    const uint8_t* p = (const uint8_t*)utf8;
    int n = 0;
    while (*p && n < out_size) {
        uint32_t cp;
        int extra;
        if (*p < 0x80) {
            cp = *p;
            extra = 0;
        } else if ((*p & 0xe0) == 0xc0) {
            // The lead byte gives the top bits and the number of bytes to follow; each of those
            // adds six bits. For the euro sign, e2 82 ac, cp goes 0x2, 0x82, 0x20ac, and the byte
            // written is 0x80.
            cp = *p & 0x1f;
            extra = 1;
        } else if ((*p & 0xf0) == 0xe0) {
            cp = *p & 0x0f;
            extra = 2;
        } else if ((*p & 0xf8) == 0xf0) {
            cp = *p & 0x07;
            extra = 3;
        } else {
            p++;  // stray continuation or invalid lead byte
            continue;
        }
        p++;
        bool ok = true;
        for (int i = 0; i < extra; i++) {
            // The terminating zero is not a continuation byte either, so a sequence cut off by the
            // end of the text stops here without reading past it.
            if ((*p & 0xc0) != 0x80) {
                ok = false;  // truncated: resume at this byte, which may start a character
                break;
            }
            cp = (cp << 6) | (*p & 0x3f);
            p++;
        }
        if (!ok)
            continue;
        int b = cp1252_byte(cp);
        // Leaves out -1 and also 0, which the two-byte form c0 80 decodes to, so the output
        // contains no zero bytes.
        if (b > 0)
            out[n++] = (uint8_t)b;
    }
    return n;
}
