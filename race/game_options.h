// The command line: matching its options and the options it gives the run.
#pragma once
#include <cstdio>

struct RenderDetail;

struct OptionCursor {
    int left;          // arguments not yet taken
    char** argument;   // the current argument
    int options_ended; // set by a "--" seen by a valued option test
};

// Matches the current argument against one option name. value_out null: a switch that
// must equal the name. Otherwise "--name value", "--name=value" or a lone "--name" at the
// end (value none). 1 when matched (the cursor has moved past it), else 0.
int game_match_option(OptionCursor* cursor, const char* name, const char** value_out);

// What the command line asks for, beyond the detail values it writes into RenderDetail.
struct GameOptions {
    int no_sound;
    int learn;
    int nommx;
    int warp;
    float lock_fps;
    float fake_lag; // seconds
    int fake_loss;  // percent
    const char* record_audio;
    int record_video;
    int rotate_lineup;
    int editor;
    int show_paused;
    int show_hud;
    int width, height, depth;
    int width_given, height_given;
    int draw_fps, draw_time, draw_ping, draw_render_stats;
    int accurate_skip;
    const char* track;
    const char* connect;
    const char* password;
    float chase_center[3];
    int open_home;
    int glfinish;
    int print_orientation;
    int record_demo;  // "--record-demo": the start-up race is recorded to "@demos/default.ksdemo"
    float quit_after; // "--quit-after": race seconds after which the program ends (0 = never)
    const char* demo_file;
};

// The command line's values for the run (width and height are saved with the settings).
extern GameOptions game_options;

// The defaults before any option: window 640 x 480 x 16, paused and HUD shown, chase centre.
void game_options_defaults(GameOptions* options);

// Parses argv[1..argc-1] into options and detail. Returns -1 when the program goes on,
// otherwise the exit status to return at once (errors are already written to err).
int game_parse_command_line(int argc, char** argv, GameOptions* options, RenderDetail* detail,
                            FILE* err);
