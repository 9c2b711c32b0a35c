// The program entry: start-up, the main loop and shutdown.
//
// Start-up runs in a fixed order because each step needs the ones before it:
//   game data and log -> message ring, video modes, MMX -> setting presets and skin lists
//   -> "@config" -> detail values from the settings -> the command line (options win over
//   "@config") -> track, demo and series lists -> window, audio, a drawable frame -> OpenGL
//   capabilities and shaders -> fonts, HUD pictures -> control bindings -> ODE world and the
//   contact group -> the first race (a demo's track, or "--track" with one robot riding 1000
//   laps) -> the main menu -> the main loop.
// A command-line error or "No tracks found" returns before anything was opened; after the
// window is up every way out goes through the one shutdown, which undoes start-up in
// reverse dependency order (riders before the track, the track before the ODE world, ODE
// closed last, "@config" written after everything that may change a setting).
//
// One frame (game_run_frame, game_loop.cpp): view rules, draw and swap, engine sounds,
// pace the frame, then fixed steps of tick_length until simulated time catches real time
// (never more than 0.125 s a frame). One step (game_run_step): the input events stamped up
// to that step's wall time, the nine control sums, the local rider's controls or the
// spectator camera, the network client, then one race tick.
// The tick (race_tick, race_tick.cpp): remote riders, contacts, roost, the ODE step,
// ruts, auto pilot, each rider's step and timing, particles, start gates, tick + 1, demo
// frames, time-trial laps.
#include "race/game.h"
#include "race/game_world.h"
#include "race/rider_slots.h"
#include "race/game_lists.h"
#include "race/game_loop.h"
#include "race/game_options.h"
#include "race/render_detail.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <algorithm>
#include <vector>

#include <GL/gl.h>

#include "engine/file.h"
#include "engine/mem.h"
#include "engine/model.h"
#include "engine/stream.h"
#include "platform/quil_log.h"
#include "platform/quil_time.h"
#include "race/controls.h"
#include "race/game_local.h"
#include "race/rider_link.h"
#include "race/demo.h"
#include "race/series.h"
#include "race/hud.h"
#include "race/engine_sound.h"
#include "race/race_front.h"
#include "race/race_tick.h"
#include "engine/font.h"
#include "engine/gl_caps.h"
#include "engine/shader.h"
#include "engine/texture.h"
#include "platform/quil_audio.h"
#include "platform/quil_display.h"
#include "platform/quil_input.h"
#include "platform/quil_window.h"
#include "race/camera.h"
#include "race/capture.h"
#include "race/lighting.h"
#include "race/race_reset.h"
#include "race/standings.h"
#include "race/timing.h"
#include "race/track.h"
#include "riders/bike.h"
#include "riders/contact.h"
#include "riders/lines.h"
#include "terrain/span.h"

RiderSlots game_riders;
RaceState game_race;
RenderDetail game_render_detail;
dWorldID game_world;
dJointGroupID game_contact_group;
const char* game_track_folder;
GameRun game_run;
GameView game_view = {VIEW_TITLE, 0};

// The rows of the bindings table under the names the race reads them by.
KeyBinding& game_key_left = controls_key_bindings[KEY_BINDING_LEFT];
KeyBinding& game_key_right = controls_key_bindings[KEY_BINDING_RIGHT];
KeyBinding& game_key_throttle = controls_key_bindings[KEY_BINDING_THROTTLE];
KeyBinding& game_key_front_brake = controls_key_bindings[KEY_BINDING_FRONT_BRAKE];
KeyBinding& game_key_rear_brake = controls_key_bindings[KEY_BINDING_REAR_BRAKE];
KeyBinding& game_key_upshift = controls_key_bindings[KEY_BINDING_UPSHIFT];
KeyBinding& game_key_downshift = controls_key_bindings[KEY_BINDING_DOWNSHIFT];
KeyBinding& game_key_clutch = controls_key_bindings[KEY_BINDING_CLUTCH];
KeyBinding& game_key_sit_dab = controls_key_bindings[KEY_BINDING_SIT_DAB];
KeyBinding& game_key_back_up = controls_key_bindings[KEY_BINDING_BACK_UP];
KeyBinding& game_key_lean_forward = controls_key_bindings[KEY_BINDING_LEAN_FORWARD];
KeyBinding& game_key_lean_backward = controls_key_bindings[KEY_BINDING_LEAN_BACKWARD];
KeyBinding& game_key_pause = controls_key_bindings[KEY_BINDING_PAUSE];
KeyBinding& game_key_step = controls_key_bindings[KEY_BINDING_STEP];
KeyBinding& game_key_rewind = controls_key_bindings[KEY_BINDING_REWIND];
KeyBinding& game_key_skip = controls_key_bindings[KEY_BINDING_SKIP];
KeyBinding& game_key_next_bike = controls_key_bindings[KEY_BINDING_NEXT_BIKE];
KeyBinding& game_key_previous_bike = controls_key_bindings[KEY_BINDING_PREVIOUS_BIKE];
KeyBinding& game_key_chat = controls_key_bindings[KEY_BINDING_CHAT];
KeyBinding& game_key_screenshot = controls_key_bindings[KEY_BINDING_SCREENSHOT];

const ControlBinding game_control_binding_table[CONTROL_BINDING_COUNT + 1] = {
    {&game_key_left, CONTROL_STEER, 1.0f, 0.0f},
    {&game_key_right, CONTROL_STEER, -1.0f, 0.0f},
    {&game_key_throttle, CONTROL_THROTTLE, 1.0f, 0.0f},
    {&game_key_front_brake, CONTROL_FRONT_BRAKE, 1.0f, 0.0f},
    {&game_key_rear_brake, CONTROL_REAR_BRAKE, 1.0f, 0.0f},
    {&game_key_upshift, CONTROL_SHIFT, 1.0f, 0.0f},
    {&game_key_downshift, CONTROL_SHIFT, -1.0f, 0.0f},
    {&game_key_clutch, CONTROL_CLUTCH, 1.0f, 0.0f},
    {&game_key_sit_dab, CONTROL_SIT_DAB, 1.0f, 0.0f},
    {&game_key_back_up, CONTROL_BACK_UP, 1.0f, 0.0f},
    {&game_key_lean_forward, CONTROL_LEAN, -1.0f, 0.0f},
    {&game_key_lean_backward, CONTROL_LEAN, 1.0f, 0.0f},
    {nullptr, 0, 0.0f, 0.0f},
};
ControlBinding game_control_bindings[CONTROL_BINDING_COUNT + 1];

static KeyBinding* const game_key_settings[] = {
    &game_key_pause,      &game_key_step,           &game_key_rewind, &game_key_skip,
    &game_key_next_bike,  &game_key_previous_bike,  &game_key_chat,   &game_key_screenshot,
};

// Fixed menu keys, bound by name once.
static const char* const menu_key_names[12] = {"up",  "down",  "left",        "right",        "enter",   "keypad enter",
                                               "esc", "pause", "cursor-left", "cursor-right", "page up", "page down"};

// Locals of the program that the main loop reads (game_loop.cpp).
GameOptions game_options;
GameDevices game_devices;
GameDisplay game_display;
GamePacing game_pacing;

const char** game_video_mode_names;
int (*game_video_mode_sizes)[2];
int game_video_mode_count;
const char** game_track_folders;
const char** game_track_names;
int game_track_count;
const char** game_demo_paths;
const char** game_demo_names;
int game_demo_count;

// DISPLAY or WAYLAND_DISPLAY names a display to open a window on.
static int game_has_display()
{
    const char* x = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// Without a display there are no modes to ask for (and the video layer would complain).
void game_list_video_modes() { game_list_video_modes_from(game_has_display() ? quil_display_modes() : nullptr); }

void game_list_video_modes_from(const QuilDisplayMode* modes)
{
    int n = 0;
    if (modes)
        while (modes[n].width || modes[n].height || modes[n].bits)
            n++;
    free(game_video_mode_names);
    free(game_video_mode_sizes);
    game_video_mode_names = (const char**)mem_alloc(sizeof(char*) * (n + 3));
    game_video_mode_sizes = (int(*)[2])mem_alloc(sizeof(int[2]) * (n + 2));
    int count = 0;
    game_video_mode_names[count] = "Default Fullscreen";
    game_video_mode_sizes[count][0] = game_video_mode_sizes[count][1] = 0;
    count++;
    game_video_mode_names[count] = "Windowed";
    game_video_mode_sizes[count][0] = game_video_mode_sizes[count][1] = 0;
    count++;
    for (int i = 0; i < n; i++) {
        if (modes[i].bits != modes[0].bits)
            continue;
        char text[32];
        snprintf(text, sizeof text, "%dx%d", modes[i].width, modes[i].height);
        game_video_mode_names[count] = mem_intern(text);
        game_video_mode_sizes[count][0] = modes[i].width;
        game_video_mode_sizes[count][1] = modes[i].height;
        count++;
    }
    game_video_mode_names[count] = nullptr;
    game_video_mode_count = count;
}

static int ends_with(const char* s, const char* suffix)
{
    size_t a = strlen(s), b = strlen(suffix);
    return a >= b && strcmp(s + a - b, suffix) == 0;
}

// The first line of the folder's "desc", or the folder name without one.
static const char* folder_display_name(const char* folder)
{
    char path[1100];
    snprintf(path, sizeof path, "@%.1000s/desc", folder);
    // One index lookup decides: a folder without "desc" costs no opening attempts.
    int gzip;
    if (!file_find_entry(path + 1, &gzip))
        return folder;
    Stream* s = stream_open(path, "rb");
    if (!s)
        return folder;
    char line[256];
    int n = 0, c;
    while (n < (int)sizeof line - 1 && (c = stream_getc(s)) >= 0 && c != '\r' && c != '\n' && c != 0)
        line[n++] = (char)c;
    line[n] = 0;
    stream_close(s);
    return mem_intern(line);
}

void game_sort_tracks(const char** folders, const char** names, int count)
{
    // n log n; names equal ignoring case keep their folders' order.
    std::vector<int> order((size_t)(count > 0 ? count : 0));
    for (int i = 0; i < count; i++)
        order[(size_t)i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return strcasecmp(names[a], names[b]) < 0; });
    std::vector<const char*> f(order.size()), n(order.size());
    for (size_t i = 0; i < order.size(); i++) {
        f[i] = folders[order[i]];
        n[i] = names[order[i]];
    }
    for (size_t i = 0; i < order.size(); i++) {
        folders[i] = f[i];
        names[i] = n[i];
    }
}

int game_list_tracks(const char* const* names)
{
    int n = 0;
    for (int i = 0; names && names[i]; i++)
        n++;
    free(game_track_folders);
    free(game_track_names);
    game_track_folders = (const char**)mem_alloc(sizeof(char*) * (n + 1));
    game_track_names = (const char**)mem_alloc(sizeof(char*) * (n + 1));
    int count = 0;
    for (int i = 0; i < n; i++) {
        const char* name = names[i];
        if (!ends_with(name, "/terrain.hf") && !ends_with(name, "/terrain.hf.gz"))
            continue;
        const char* slash = strrchr(name, '/');
        char folder[1024];
        snprintf(folder, sizeof folder, "%.*s", (int)(slash - name), name);
        game_track_folders[count] = mem_intern(folder);
        game_track_names[count] = folder_display_name(game_track_folders[count]);
        count++;
    }
    game_sort_tracks(game_track_folders, game_track_names, count);
    game_track_folders[count] = game_track_names[count] = nullptr;
    if (game_render_detail.debug_level > 0)
        for (int i = 0; i < count; i++)
            quil_log("%s -> %s\n", game_track_folders[i], game_track_names[i]);
    game_track_count = count;
    return count;
}

const char* game_demo_display_name(const char* path)
{
    const char* slash = strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    const char* dot = strrchr(base, '.');
    int length = dot ? (int)(dot - base) : (int)strlen(base);
    char text[1024];
    snprintf(text, sizeof text, "%.*s", length, base);
    return mem_intern(text);
}

int game_list_demos(const char* const* names)
{
    int n = 0;
    for (int i = 0; names && names[i]; i++)
        n++;
    free(game_demo_paths);
    free(game_demo_names);
    game_demo_paths = (const char**)mem_alloc(sizeof(char*) * (n + 1));
    game_demo_names = (const char**)mem_alloc(sizeof(char*) * (n + 1));
    int count = 0;
    for (int i = 0; i < n; i++) {
        if (strncmp(names[i], "demos/", 6) != 0 || !ends_with(names[i], ".ksdemo"))
            continue;
        game_demo_paths[count] = names[i];
        game_demo_names[count] = game_demo_display_name(names[i]);
        if (game_render_detail.debug_level > 0)
            quil_log("%s -> %s\n", game_demo_paths[count], game_demo_names[count]);
        count++;
    }
    game_demo_paths[count] = game_demo_names[count] = nullptr;
    game_demo_count = count;
    return count;
}

static void read_graphics_settings(GraphicsSettings* s)
{
    s->roost_density = widget_setting_value("Roost Density");
    s->model_texture_detail = widget_setting_value("Model Texture Detail");
    s->ground_texture_levels = widget_setting_value("Ground Texture Levels");
    s->ground_texture_resolution = (int)widget_setting_value("Ground Texture Resolution");
    s->ground_mipmaps = (int)widget_setting_value("Enable Ground Mipmaps");
    s->compress_textures = (int)widget_setting_value("Compress Textures");
    s->reflections = (int)widget_setting_value("Enable Reflections");
    s->ground_geometric_detail = widget_setting_value("Ground Geometric Detail");
    s->model_geometric_detail = widget_setting_value("Model Geometric Detail");
}

// Replaces the items of the choice setting with this label, when one is registered.
static void game_set_choice_items(const char* label, const char** items, int count)
{
    WidgetSetting setting = widget_setting_find(label);
    if (setting.kind == WIDGET_CHOICE)
        widget_choice_set_items((Choice*)setting.record, items, count);
}

static void bind_setting(KeyBinding* b)
{
    controls_bind(game_devices.window, b);
}

void game_free_rider(int slot)
{
    if (game_riders.sound_voice[slot])
        quil_sound_free(game_riders.sound_voice[slot]);
    game_riders.sound_voice[slot] = nullptr;
    if (game_riders.bike[slot])
        bike_destroy(game_riders.bike[slot]);
    game_riders.bike[slot] = nullptr;
}

static void free_riders()
{
    for (int i = 0; i < RIDER_SLOT_COUNT; i++)
        game_free_rider(i);
    race_standings_count = 0;
}

static int game_ode_open;

static volatile sig_atomic_t game_signalled;

static void game_on_signal(int number) { game_signalled = number; }

// The fixed OpenGL state of the whole run.
static void game_gl_setup(int flat)
{
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    glEnable(GL_CULL_FACE);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (flat)
        glShadeModel(GL_FLAT);
}

static int game_shutdown()
{
    if (net_client.socket_open)
        race_front.net_disconnect();
    race_front.net_reset();
    series_record_event();
    race_save_lines();
    lines_store_clear(gate_layout.line_store);
    // The window wait and the first frame can end start-up before the world exists.
    contact_set_world(nullptr, nullptr);
    if (game_contact_group)
        dJointGroupDestroy(game_contact_group);
    game_contact_group = nullptr;
    quil_log("Deallocating bikes\n");
    free_riders();
    quil_log("Finished deallocating bikes\n");
    demo_close_read();
    demo_close_write();
    track_free();
    if (game_world)
        dWorldDestroy(game_world);
    game_world = nullptr;
    if (game_ode_open)
        dCloseODE();
    game_ode_open = 0;
    race_tick_free();
    camera_clear_keys();
    for (int i = 0; i < 2; i++)
        if (game_devices.cursor_axis[i])
            quil_close_axis(game_devices.cursor_axis[i]);
    for (int i = 0; i < CONTROL_BINDING_COUNT; i++)
        if (game_control_bindings[i].setting->axis) {
            quil_close_axis(game_control_bindings[i].setting->axis);
            game_control_bindings[i].setting->axis = nullptr;
        }
    for (KeyBinding* b : game_key_settings)
        if (b->axis) {
            quil_close_axis(b->axis);
            b->axis = nullptr;
        }
    if (game_devices.audio)
        quil_audio_close(game_devices.audio);
    game_devices.audio = nullptr;
    capture_audio_close();
    race_front.menu_capture_end();
    quil_close_gl_window(game_devices.window);
    game_devices.window = nullptr;
    engine_sound_free_tables();
    race_front.config_write();
    quil_log_close();
    race_front.sock_cleanup();
    // A signal asks for an end within a second: no closing pause then.
    if (!game_signalled)
        quil_wait(1, 0);
    return 0;
}

// Applies the options that land in other components' state.
static void apply_options(const GameOptions* o)
{
    game_run.learning = o->learn;
    game_run.editor_enabled = o->editor;
    lineup_rotation = o->rotate_lineup;
    demo_accurate_skip = o->accurate_skip;
    camera_print_orientation = o->print_orientation;
    hud_draw_fps = o->draw_fps;
    hud_draw_time = o->draw_time;
    hud_draw_ping = o->draw_ping;
    hud_draw_render_stats = o->draw_render_stats;
    net_client.fake_lag = o->fake_lag;
    net_client.fake_loss = o->fake_loss;
    net_client.server = o->connect;
    net_client.password = o->password;
}

int game_main(int argc, char** argv)
{
    memcpy(game_control_bindings, game_control_binding_table, sizeof game_control_bindings);

    if (!file_find_game_data()) {
        quil_message_box("Problem starting Kestrel", "Can't find game data\n");
        // A run that could not start is a failure to whoever started it.
        return 1;
    }
    race_front.config_clear_server_history();

    game_list_video_modes();
    span_detect_mmx();
    if (!span_mmx)
        quil_log("This CPU does not have MMX!\n");

    race_front.setup_blend_stability((int)widget_setting_value("Stability"));
    race_front.setup_apply_graphics_presets();
    race_front.skin_lists_build();
    lighting_copy_defaults();

    // The settings file holds the window size and switches the command line may override.
    game_options_defaults(&game_options);
    race_front.config_read();

    game_track_folder = nullptr;
    for (int i = 0; i < RIDER_SLOT_COUNT; i++) {
        game_riders.sound_voice[i] = nullptr;
        demo_riders[i].bike_name = nullptr;
    }

    game_render_detail_defaults(&game_render_detail);
    GraphicsSettings settings;
    read_graphics_settings(&settings);
    game_render_detail_derive(&game_render_detail, &settings);

    int status = game_parse_command_line(argc, argv, &game_options, &game_render_detail, stderr);
    if (game_options.open_home) {
        file_open_home_folder();
        return 0;
    }
    if (status >= 0)
        return status;
    apply_options(&game_options);

    if (game_options.connect)
        game_options.track = nullptr;

    if (game_list_tracks(file_list_all()) == 0) {
        fputs("No tracks found\n", stderr);
        return 1;
    }
    game_list_demos(file_list_all());
    game_set_choice_items("Track", game_track_names, game_track_count);
    game_set_choice_items("Video Mode", game_video_mode_names, game_video_mode_count);
    if (config_video_mode_name && widget_setting_find("Video Mode").kind == WIDGET_CHOICE)
        widget_setting_set("Video Mode", config_video_mode_name);
    series_load_all();

    const char* start_track = game_options.track      ? game_options.track
                              : config_track_name ? config_track_name
                                                  : "rabbithill";
    for (int i = 0; i < game_track_count; i++)
        if (strcmp(game_track_folders[i], start_track) == 0) {
            widget_setting_set("Track", game_track_names[i]);
            break;
        }

    // Without a display SDL would fall back to a driver nobody sees.
    const char* x_display = getenv("DISPLAY");
    const char* wayland_display = getenv("WAYLAND_DISPLAY");
    if (!game_has_display()) {
        fputs("Kestrel: no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n", stderr);
        return 1;
    }
    int mode = (int)widget_setting_value("Video Mode");
    game_display.mode = mode;
    if (mode == 1) {
        game_display.windowed = 1;
        game_devices.window = quil_open_gl_window("Kestrel", game_options.width, game_options.height,
                                                  game_options.depth, 0, 16, 0, 0);
    } else {
        int w = 0, h = 0;
        if (mode >= 0 && mode < game_video_mode_count) {
            w = game_video_mode_sizes[mode][0];
            h = game_video_mode_sizes[mode][1];
        }
        game_devices.window = quil_open_gl_window("Kestrel", w, h, game_options.depth | 0x200, 0, 16, 0, 0);
    }
    if (!game_devices.window) {
        fprintf(stderr, "Kestrel: can't open a window on the display '%s'\n",
                x_display && *x_display ? x_display : wayland_display);
        return 1;
    }
    // SIGTERM and SIGINT end the run through the normal shutdown (replacing the handlers
    // the video layer installed, which would only ask the quit screen).
    struct sigaction action = {};
    action.sa_handler = game_on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    if (game_options.record_audio) {
        capture_audio_open(game_options.record_audio);
        game_devices.audio = quil_audio_open_readback(game_devices.window, 88320, 690);
    } else if (!game_options.no_sound) {
        game_devices.audio = quil_audio_open(game_devices.window);
    }

    QuilFrame* frame = quil_begin_frame(game_devices.window);
    for (int waits = 0; !frame && waits < 161; waits++) {
        quil_wait(0, 62500);
        quil_pump_messages(game_devices.window);
        frame = quil_begin_frame(game_devices.window);
    }
    if (!frame)
        return game_shutdown();
    game_display.width = frame->width;
    game_display.height = frame->height;

    gl_init_extensions();
    quil_log("GL_VENDOR: %s\n", gl_caps.vendor);
    quil_log("GL_RENDERER: %s\n", gl_caps.renderer);
    quil_log("GL_VERSION: %s\n", gl_caps.version);
    quil_log("GL_EXTENSIONS: %s\n", gl_caps.extensions);
    setup_fbo_available = gl_caps.framebuffer_objects;
    setup_shaders_usable = gl_caps.fragment_shader && gl_caps.texture_units >= 4;
    if (!settings.ground_mipmaps)
        game_render_detail.ground_mipmaps = 0;
    game_render_detail.shader_use = widget_setting_value("Use Shader Programs") != 0 && setup_shaders_usable;
    if (game_render_detail.shader_use)
        game_render_detail.shader_use = shader_build_programs();
    int method = (int)widget_setting_value("Terrain Rendering Method");
    game_render_detail.terrain_normal_shading = (method == 3 || method == 4) ? game_render_detail.shader_use : 0;
    game_render_detail_publish(&game_render_detail, RENDER_DETAIL_TEXTURES | RENDER_DETAIL_MODELS);

    game_gl_setup(game_render_detail.flat_shading);
    font_load_all();
    texture_load("!@tach.png");
    texture_load("!@shifter.png");
    texture_load("!@pitboard.png");
    texture_load("!@title.ppm");
    if (!quil_end_frame(game_devices.window))
        return game_shutdown();

    game_devices.cursor_axis[0] = quil_open_axis(game_devices.window, "cursor-x");
    game_devices.cursor_axis[1] = quil_open_axis(game_devices.window, "cursor-y");
    for (int i = 0; i < CONTROL_BINDING_COUNT; i++) {
        bind_setting(game_control_bindings[i].setting);
        game_control_bindings[i].value = 0;
    }
    for (KeyBinding* b : game_key_settings)
        bind_setting(b);
    for (int i = 0; i < 12; i++)
        quil_key_code(game_devices.window, &game_devices.menu_key_codes[i], menu_key_names[i]);
    const int* k = game_devices.menu_key_codes;
    widget_keys = {k[2], k[3], k[4], k[5], k[MENU_KEY_CURSOR_LEFT], k[0], k[1], k[MENU_KEY_ESC], k[10], k[11]};

    dInitODE2(0);
    bike_install_ode_handlers();
    game_ode_open = 1;
    game_world = dWorldCreate();
    dWorldSetGravity(game_world, 0, -32, 0);
    game_contact_group = dJointGroupCreate(0);
    contact_set_world(game_world, game_contact_group);
    race_link_riders();
    results_link_riders();

    const char* demo_file = game_options.demo_file;
    demo_chosen_file = demo_file;
    if (demo_file && demo_open_read()) {
        game_track_folder = demo_track_folder;
        demo_close_read();
    }

    for (int i = 0; i < RIDER_SLOT_COUNT; i++) {
        game_riders.bike[i] = nullptr;
        game_riders.control_kind[i] = CONTROL_FRAMES;
        game_riders.lineup_code[i] = 0;
    }
    race_standings_count = 0;
    if (!demo_file)
        game_riders.lineup_code[0] = 2;
    demo_play_stream = nullptr;
    demo_record_stream = nullptr;
    demo_rider_count = 0;

    if (!game_track_folder && game_options.track)
        game_track_folder = game_options.track;
    if (game_track_folder) {
        game_track_folder = nullptr;
        race_reset(game_riders.lineup_code, demo_file != nullptr, game_options.record_demo, 0, 1000,
                   (int)widget_setting_value("Robot Skill"));
    }
    // The file argument plays once; later resets (and time-trial ghosts) choose their own.
    demo_chosen_file = nullptr;

    game_options.demo_file = nullptr;
    menu_screen = game_options.connect ? -1 : 0;
    long s, us;
    quil_time_now(&s, &us);
    game_pacing.start_time = s + us * 1e-6;
    game_pacing.frame_start = game_pacing.target_time = game_pacing.step_time = 0;
    quil_log("Main loop\n");
    while (!game_run.quit && !game_signalled)
        game_run_frame();
    if (game_signalled)
        quil_log("Signal %d: shutting down\n", (int)game_signalled);
    return game_shutdown();
}
