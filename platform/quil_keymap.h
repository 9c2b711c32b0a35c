// Pure key translation: SDL scancodes to PC scan codes, the system-key rules,
// the characters SDL gives no text for, and typed text to cp1252 bytes.
#pragma once
#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <cstdint>

enum { QUIL_SCAN_EXTENDED = 0x100 };

// PC scan code (0x100 set for extended keys) of an SDL scancode; 0 for keys without one.
int quil_pc_scan_code(SDL_Scancode scancode);

enum QuilKeyAction { QUIL_KEY_DROP, QUIL_KEY_EVENT, QUIL_KEY_CLOSE };
// What a key press or release becomes: both Alt keys, F10 and keys held with Alt are
// system keys and dropped, except that pressing F4 with Alt is the close request.
QuilKeyAction quil_key_action(int pc_scan, int pressed, int alt_held);

// The character a key press types although SDL sends no text for it (Backspace 8,
// Ctrl+Backspace 127, Tab 9, Enter 13, Esc 27, Ctrl+A..Z 1..26), or -1.
// sym is the layout's key symbol, so Ctrl+letters follow the keyboard layout.
int quil_control_char(int pc_scan, SDL_Keycode sym, int ctrl_held);

// Converts UTF-8 text to cp1252 bytes, one per character; characters cp1252 lacks
// and malformed sequences are left out. Writes at most out_size bytes; returns the count.
int quil_text_to_cp1252(const char* utf8, uint8_t* out, int out_size);
