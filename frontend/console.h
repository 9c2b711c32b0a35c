// The console (menu screen 16): the message history over the race, one line of input,
// its history and the commands. A line beginning with '/' or '\' is a command, any other
// line chat for the race server. Commands that name files take plain names, never paths.
// Main thread only.
#pragma once
#include "engine/widget.h"

enum {
    CONSOLE_HISTORY = 100,    // remembered lines; line 0 is the one being edited
    CONSOLE_LINE_SIZE = 120,  // bytes of a history line
    CONSOLE_ROWS = 50,        // message rows shown
    CONSOLE_SCROLL_MAX = 950, // lines the view scrolls back at most
    CONSOLE_CHAT_MAX = 466,   // characters of a chat line sent
};

// The input line ("> ", 119 characters), the history, its count and cursor.
extern TextField console_input;
extern char console_history[CONSOLE_HISTORY][CONSOLE_LINE_SIZE];
extern int console_history_count;
extern int console_history_cursor;
// Lines scrolled back from the newest message, 0..CONSOLE_SCROLL_MAX.
extern int console_scroll;
// game_clock of the last chat line taken.
extern double console_last_chat;

// The codes of menu up, menu down, page up and page down; -1 matches nothing. Enter and
// the editing keys are the widgets' (widget_keys).
struct ConsoleKeys {
    int up, down, page_up, page_down;
};
extern ConsoleKeys console_keys;

// What the console asks of components that may be missing; the program's entry fills
// them, and a slot left none makes its command say it is not available.
struct ConsoleLinks {
    void (*clear_render_stat_peaks)();              // "renderstats" starts its largest values afresh
};
extern ConsoleLinks console_links;

// Draws screen 16 inside a frame: a translucent black cover, 50 message rows, the input.
void console_draw();
// A pressed key on screen 16: enter runs the line, up and down walk the history, page up
// and down scroll, anything else edits the input.
void console_key(int code);
// Runs one line: 1 when it was taken (it goes into the history and the input empties),
// 0 when refused (an unknown command, chat within 2 s of the last, a refused name).
int console_execute(const char* line);
// "namedemo": the name the demo being recorded is saved under.
void console_name_demo(const char* text);
// "addkey": a camera keyframe from the free camera at the current tick.
void console_add_keyframe();
// "deletekey": the keyframe nearest the current tick (all with fewer than two).
void console_delete_keyframe();
// The age in the message ring (msg_line) of the console's row (0 = top) for a scroll
// offset; the bottom row shows carets instead while scrolled.
int console_row_age(int row, int scroll);
// Empties the input, history, scroll and chat time.
void console_reset();
