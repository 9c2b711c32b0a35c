// What the race asks of the front end (menus, settings file, setup, race server client)
// and of the editor, which sit above it. The program's entry fills race_front before
// start-up (front_link_race in frontend/front_link.h, editor_link_race in editor/editor.h);
// until then every slot is a placeholder that does nothing and answers 0 or none, which is
// what the race tests run against. The records below it are race state the front end
// writes and the race reads. Main thread only.
#pragma once

struct QuilWindow;

// An online rider's description for the race reset.
struct NetRiderDescription {
    const char* bike_name;
    const char* number;
    const char* body_texture;
    const char* head_texture;
    const char* bike_texture;
    const char* wheels_texture;
};

struct RaceFront {
    // Menus: draws the open screen (inside a frame), a key code (with the release bit) for
    // the open screen, the mouse moved over the open screen.
    void (*menu_draw)();
    void (*menu_key)(int code);
    void (*menu_mouse_hover)();
    // Capture of a new binding, which the controls screen starts: an input event (1 when a
    // capture is in progress, which takes every event), one fixed step of it, ending it.
    int (*menu_capture_event)(QuilWindow* window, int code, int pressed);
    void (*menu_capture_step)();
    void (*menu_capture_end)();
    // Settings file: reads "@config" into the settings, writes them back, forgets the
    // remembered servers.
    void (*config_read)();
    void (*config_write)();
    void (*config_clear_server_history)();
    // Setup: blends the stability values for a level, applies the graphics presets, builds
    // the skin lists.
    void (*setup_blend_stability)(int level);
    void (*setup_apply_graphics_presets)();
    void (*skin_lists_build)();
    // The local player's number text, the path of the chosen skin of a skin setting
    // ("Riding Gear", "Helmet", "Bike Graphics", "Wheel Graphics") and the chosen bike's
    // catalogue name; none when unset or default.
    const char* (*setup_player_number)();
    const char* (*setup_skin_path)(const char* label);
    const char* (*setup_bike_name)();
    // Race server client: one step's network work, leaving the server, forgetting the
    // connection; a slot's rider description (0 when none), the server's track folder
    // (none offline) and start tick (0 offline); the socket layer's end at shutdown.
    void (*net_tick)();
    void (*net_disconnect)();
    void (*net_reset)();
    int (*net_rider_description)(int slot, NetRiderDescription* out);
    const char* (*net_track_folder)();
    int (*net_start_tick)();
    void (*sock_cleanup)();
    // Editor: an event (1 when it took it), one step, drawing its view, the loaded track's
    // editor state made and freed.
    int (*editor_event)(int code, int pressed);
    void (*editor_step)();
    void (*editor_draw)();
    void (*editor_track_setup)();
    void (*editor_track_free)();
};

extern RaceFront race_front;

// Puts every slot back to its placeholder.
void race_front_clear();

// The online state the race reads; the race server client keeps it.
struct NetClient {
    int socket_open;
    int own_slot;      // 160 = none
    int grid_position; // 160 = warm-up
    int server_tick;
    const char* server;
    const char* password;
    float fake_lag;
    int fake_loss;
    int frame_tick[160]; // the tick of each slot's newest pose from the server
    int no_arcade;       // the server forbids arcade physics
    int ping_ticks;      // the own slot's latest round trip
};
extern NetClient net_client;

// Menu state the main loop reads: the open screen (MenuScreen, -1 = none) and its item.
extern int menu_screen;
extern int menu_selected_item;
// Set when a key has just changed the screen: the rest of the frame's menu keys are ignored.
// The main loop clears it at the start of each frame (game_loop.cpp).
extern int game_menu_changed;
// The last track and video mode read from "@config", or none (the start-up applies them
// once the track and mode lists are the choices' items).
extern const char* config_track_name;
extern const char* config_video_mode_name;
// The line-up rotation of the race menus.
extern int lineup_rotation;
// What start-up found the graphics card offers, for the setup screens.
extern int setup_fbo_available, setup_shaders_usable;
