/*
 * Holds the table of calls through which the race reaches the front end and the editor, and the
 * state shared with them. The table starts as a copy of constant stubs, so a slot can be called
 * before its owner has filled it.
 */
#include "race/race_front.h"

static void nothing() {}
static void nothing_int(int) {}
static int zero_int_int(int, int) { return 0; }
static const char* none() { return nullptr; }
static const char* none_label(const char*) { return nullptr; }
static int no_description(int, NetRiderDescription*) { return 0; }
static int zero() { return 0; }
static int no_capture(QuilWindow*, int, int) { return 0; }

// Entries match the fields of RaceFront by position. Many slots share one type, so two swapped
// entries would still compile.
static const RaceFront placeholders = {
    nothing,      nothing_int, nothing,                                   // menus
    no_capture,   nothing,     nothing,                                   // binding capture
    nothing,      nothing,     nothing,                                   // settings file
    nothing_int,  nothing,     nothing,     none, none_label, none,       // setup
    nothing,      nothing,     nothing,     no_description, none, zero,   // race server client
    nothing,
    zero_int_int, nothing,     nothing,     nothing, nothing,             // editor
};

RaceFront race_front = placeholders;

void race_front_clear() { race_front = placeholders; }

NetClient net_client = {0, 160, 160, 0, nullptr, nullptr, 0.0f, 0, {}, 0, 0};
int menu_screen = -1;
int menu_selected_item = 0;
const char* config_track_name = nullptr;
const char* config_video_mode_name = nullptr;
int lineup_rotation = 0;
int setup_fbo_available = 0, setup_shaders_usable = 0;
