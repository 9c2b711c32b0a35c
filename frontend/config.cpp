// The settings file "@config": the reader's chain of keys and the writer's order.
#include "frontend/config.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/mem.h"
#include "engine/stream.h"
#include "engine/widget.h"
#include "frontend/net.h"
#include "frontend/setup_file.h"
#include "platform/quil_log.h"
#include "race/controls.h"
#include "race/game_lists.h"
#include "race/game_options.h"
#include "race/hud.h"
#include "race/race_front.h"
#include "race/render_world.h"

// Turns "key=value" lines into game settings and writes the settings back as lines in a fixed
// order. A line, whether from the file or from text in memory, goes through config_read_line,
// which copies and splits it, and then through read_key, where the first step that knows the key
// takes it. The key tables are shared by reader and writer, so a row added to one is both read and
// written. Values held as named settings are reached by label, the rest through plain globals.
void config_clear_server_history() { memset(net_server_history, 0, sizeof net_server_history); }

namespace {

// An integer key: where the reader stores it, where the writer takes it from (the
// switches are read into the options the command line may still override, and written
// from what is in force at shutdown), and the range a value must lie in to be taken.
struct IntegerKey {
    const char* key;
    int* read_to;
    const int* write_from;
    // Both ends belong to the range, and read_integer refuses a value outside it rather than
    // clamping it.
    int minimum, maximum;
};

// "xres=0" is refused and the width keeps what it had, while "xres=16384" is taken. The draw
// switches accept every int. The order of the rows is the order of the lines written.
const IntegerKey window_keys[] = {
    {"xres", &game_options.width, &game_options.width, 1, 16384},
    {"yres", &game_options.height, &game_options.height, 1, 16384},
    {"draw_fps", &game_options.draw_fps, &hud_draw_fps, INT_MIN, INT_MAX},
    {"draw_time", &game_options.draw_time, &hud_draw_time, INT_MIN, INT_MAX},
    {"draw_ping", &game_options.draw_ping, &hud_draw_ping, INT_MIN, INT_MAX},
    {"spy", &game_options.draw_render_stats, &hud_draw_render_stats, INT_MIN, INT_MAX},
};
// Stands apart from window_keys because its line is written after those of view_keys. The
// console's bbopt command has the same limits, so the two must change together.
const IntegerKey lookahead_key = {"billboard_optimize_lookahead", &render_billboard_lookahead,
                                  &render_billboard_lookahead, 0, 1024};

// A key held by a setting: its label.
struct SettingKey {
    const char* key;
    const char* label;
};

// Separate from after_slot_keys because the gate slots are written between the two.
const SettingKey race_keys[] = {
    {"record", "Record Demo"},
    {"skill", "Robot Skill"},
    {"minutes", "Minutes"},
    {"laps", "Laps"},
};
const SettingKey after_slot_keys[] = {
    {"ghost_fade_distance", "Ghost Fade Distance"},
    {"time_trial_abort", "Backing Up Aborts Attempt"},
};
// The label of "render_texture" is also set by "use_fbo" in read_key, so when a file holds both
// keys the later line decides.
const SettingKey view_keys[] = {
    {"ground_detail", "Ground Geometric Detail"},
    {"ground_texture_detail", "Ground Texture Levels"},
    {"ground_texture_dim", "Ground Texture Resolution"},
    {"ground_mipmaps", "Enable Ground Mipmaps"},
    {"texture_compress", "Compress Textures"},
    {"render_texture", "Terrain Rendering Method"},
    {"use_shader", "Use Shader Programs"},
    {"roost_density", "Roost Density"},
    {"lens_flare", "Enable Lens Flares"},
    {"reflections", "Enable Reflections"},
    {"hide_rider", "Hide 1st Person Rider"},
    {"rigid_camera", "Rigid 3rd person camera"},
    {"model_detail", "Model Geometric Detail"},
    {"model_texture_detail", "Model Texture Detail"},
    {"fov", "Field Of View"},
    {"first_person_height", "1st Person Height"},
    {"first_person_angle", "1st Person Angle"},
    {"third_person_height", "3rd Person Height"},
    {"third_person_distance", "3rd Person Distance"},
    {"volume", "Volume"},
    {"playback_mode", "Playback Mode"},
};

// The keys slot00 to slot39 hold the settings "Gate 1" to "Gate 40": the key counts from 0, the
// label from 1.
enum { GATE_ROWS = 40 };

// "%d" of the whole value (blanks around it allowed), within the key's range.
int read_integer(const IntegerKey& k, const char* value)
{
    char* end;
    // strtol reports overflow through errno but never clears it, so a stale ERANGE would make a
    // good value fail.
    errno = 0;
    long v = strtol(value, &end, 10);
    // end equals value when no number was found, as in an empty value. Text after the number is
    // not looked at, so "800x" gives 800. The range is tested before the cast because long may be
    // wider than int.
    if (end == value || errno == ERANGE || v < k.minimum || v > k.maximum)
        return 0;
    *k.read_to = (int)v;
    return 1;
}

template <size_t N> int read_setting_key(const SettingKey (&keys)[N], const char* key, const char* value)
{
    for (const SettingKey& k : keys)
        if (strcmp(key, k.key) == 0) {
            // The result is not passed on: a known key counts as handled even if the setting did
            // not take the value, which ends the search in read_key.
            setup_setting_set(k.label, value);
            return 1;
        }
    return 0;
}

// "prefix%02d" for 0..count-1; the index, or -1.
int numbered_key(const char* key, const char* prefix, int count)
{
    char name[64];
    for (int i = 0; i < count; i++) {
        // Whole strings are compared, so "slot07" gives 7 while "slot7" and "slot007" give -1.
        snprintf(name, sizeof name, "%s%02d", prefix, i);
        if (strcmp(key, name) == 0)
            return i;
    }
    return -1;
}

// The steps run from top to bottom and return on the first match, so setup_read_key has first
// claim on a key. A key that no step knows falls out at the end without effect.
void read_key(const char* key, const char* value)
{
    if (setup_read_key(key, value))
        return;
    for (const IntegerKey& k : window_keys)
        if (strcmp(key, k.key) == 0) {
            read_integer(k, value);
            return;
        }
    // The buffer in config_read_line ends with that call, so the name is interned instead of
    // keeping value itself. An empty value leaves the earlier name in place.
    if (strcmp(key, "track") == 0) {
        // A folder name; the start-up resolves it against the track list.
        if (*value)
            config_track_name = mem_intern(value);
        return;
    }
    if (read_setting_key(race_keys, key, value))
        return;
    int slot = numbered_key(key, "slot", GATE_ROWS);
    if (slot >= 0) {
        char label[16];
        snprintf(label, sizeof label, "Gate %d", slot + 1);
        setup_setting_set(label, value);
        return;
    }
    if (read_setting_key(after_slot_keys, key, value))
        return;
    if (strcmp(key, "video_mode") == 0) {
        // The mode list is not the choice's items yet: the start-up applies it after.
        if (*value)
            config_video_mode_name = mem_intern(value);
        setup_setting_set("Video Mode", value);
        return;
    }
    if (strcmp(key, "server_name") == 0) {
        widget_text_set(&net_server_field, value);
        return;
    }
    int line = numbered_key(key, "server_name_hist", NET_HISTORY);
    if (line >= 0) {
        // A longer name is cut to the size of the entry and still ends in a null byte.
        snprintf(net_server_history[line], sizeof net_server_history[line], "%s", value);
        return;
    }
    if (read_setting_key(view_keys, key, value))
        return;
    if (strcmp(key, lookahead_key.key) == 0) {
        read_integer(lookahead_key, value);
        return;
    }
    // Entry i of controls_config_keys names binding i, so both arrays must keep the same order.
    for (int i = 0; i < KEY_BINDING_COUNT; i++)
        if (strcmp(key, controls_config_keys[i]) == 0) {
            controls_parse_binding(&controls_key_bindings[i], value);
            return;
        }
    if (strcmp(key, "ground_texture_distance") == 0)
        return;
    // One key sets two settings. Only the exact spelling "Yes" picks "Hardware/Direct"; any other
    // value, "yes" included, picks "Hardware/Copy".
    if (strcmp(key, "use_fbo") == 0) {
        setup_setting_set("Use Framebuffer Objects", value);
        setup_setting_set("Terrain Rendering Method", strcmp(value, "Yes") == 0 ? "Hardware/Direct" : "Hardware/Copy");
        return;
    }
}

// Reading from write_from saves a switch as it stands now, for example hud_draw_fps after the
// console's togglefps.
void write_integer(Stream* s, const IntegerKey& k) { stream_printf(s, "%s=%d\n", k.key, *k.write_from); }

void write_setting(Stream* s, const char* key, const char* label)
{
    char value[1024];
    if (setup_setting_text(label, value, sizeof value))
        stream_printf(s, "%s=%s\n", key, value);
}

template <size_t N> void write_settings(Stream* s, const SettingKey (&keys)[N])
{
    for (const SettingKey& k : keys)
        write_setting(s, k.key, k.label);
}

// The folder of the "Track" choice's item; without that choice the "--track" folder, else
// the track read at start-up.
const char* current_track_folder()
{
    WidgetSetting track = widget_setting_find("Track");
    // The record may be cast to Choice only once the kind has been checked.
    if (track.kind == WIDGET_CHOICE) {
        int i = ((Choice*)track.record)->index;
        if (i >= 0 && i < game_track_count && game_track_folders)
            return game_track_folders[i];
    }
    return game_options.track ? game_options.track : config_track_name;
}

} // namespace

void config_read_line(const char* text)
{
    // setup_split_line takes a writable buffer, so the const text is copied first.
    char line[CONFIG_LINE_SIZE];
    snprintf(line, sizeof line, "%s", text);
    const char *key, *value;
    if (setup_split_line(line, &key, &value))
        read_key(key, value);
}

void config_read_text(const char* data, size_t size) { setup_for_each_line(data, size, config_read_line); }

void config_read()
{
    Stream* s = stream_open("@config", "rb");
    if (!s)
        return;
    char line[CONFIG_LINE_SIZE];
    while (stream_gets(s, line, sizeof line))
        config_read_line(line);
    stream_close(s);
}

void config_write_stream(Stream* s)
{
    for (const IntegerKey& k : window_keys)
        write_integer(s, k);
    const char* track = current_track_folder();
    // With no folder known the line is left out, not written empty.
    if (track)
        stream_printf(s, "track=%s\n", track);
    write_settings(s, race_keys);
    for (int i = 0; i < GATE_ROWS; i++) {
        char key[16], label[16];
        snprintf(key, sizeof key, "slot%02d", i);
        snprintf(label, sizeof label, "Gate %d", i + 1);
        write_setting(s, key, label);
    }
    write_settings(s, after_slot_keys);
    setup_write(s);
    write_setting(s, "video_mode", "Video Mode");
    stream_printf(s, "server_name=%s\n", net_server_field.text);
    // Empty entries are written too, so reading the file back also empties those entries.
    for (int i = 0; i < NET_HISTORY; i++)
        stream_printf(s, "server_name_hist%02d=%.127s\n", i, net_server_history[i]);
    write_settings(s, view_keys);
    write_integer(s, lookahead_key);
    char binding[1024];
    for (int i = 0; i < KEY_BINDING_COUNT; i++)
        if (controls_format_binding(&controls_key_bindings[i], binding, sizeof binding) > 0)
            stream_printf(s, "%s=%s\n", controls_config_keys[i], binding);
}

int config_write_checked()
{
    Stream* s = stream_open("@config", "wb");
    if (!s) {
        msg_post("Can't write the settings file \"@config\"; the settings are not saved");
        return 0;
    }
    config_write_stream(s);
    // The single prints are not checked, so this result alone decides whether the write counts as
    // done.
    if (!stream_close_checked(s)) {
        msg_post("Writing the settings file \"@config\" failed; the previous one is kept");
        return 0;
    }
    return 1;
}

// The result can be dropped because both failures have already been posted as messages.
void config_write() { config_write_checked(); }
