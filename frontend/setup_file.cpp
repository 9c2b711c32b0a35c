// Bike setup keys and the setup files of "@setups/".
#include "frontend/setup_file.h"

#include <cstdio>
#include <cstring>

#include "engine/stream.h"
#include "engine/widget.h"
#include "frontend/setup.h"
#include "platform/quil_log.h"
#include "riders/bike_model.h"

// Entry k here belongs with entry k of setup_labels, so the two tables must be edited together.
// Entry 0 has to stay "bike" because setup_read_key tests for k == 0. The order also matters when
// a written file is read back: "bike" rebuilds the graphics list before "bike_texture" picks from
// it, and lines after "stability" are stored after its blend, so they have the last word.
const char* const setup_keys[SETUP_KEY_COUNT] = {
    "bike", "name", "number", "rider_texture", "head_texture", "bike_texture", "wheel_texture", "stability",
    "leveling", "roll_damping", "roll_limit_angle", "roll_limit_factor", "steering_damping", "steering_strength",
    "max_steering_force", "direct_steering", "slow_damping_speed", "slow_damping_factor", "land_damping_falloff",
    "land_damping_factor", "full_lock_speed", "restricted_lock_speed", "restricted_lock", "arcade", "front_brake",
    "rear_brake", "stop_wheelies", "auto_shift", "auto_dab", "sticky_dab", "reverse_steering", "lean_indicator",
    "auto_clutch_rpms", "brake_torque", "rear_brake_torque", "max_dab_speed", "front_sprocket_adjustment",
    "rear_sprocket_adjustment", "fork_compression_adjustment", "fork_rebound_adjustment",
    "fork_spring_rate_adjustment", "fork_preload_adjustment", "fork_oil_level_adjustment",
    "shock_compression_adjustment", "shock_rebound_adjustment", "shock_spring_rate_adjustment",
    "shock_preload_adjustment", "rider_yspring", "rider_ydamping", "rider_zspring", "rider_zdamping",
    "rider_mass_distribution",
};

const char* const setup_labels[SETUP_KEY_COUNT] = {
    "Bike", "Name", "Number", "Riding Gear", "Helmet", "Bike Graphics", "Wheel Graphics", "Stability",
    "Leveling", "Roll Damping", "Roll Limit Angle", "Roll Limit Factor", "Steering Damping", "Steering Strength",
    "Max Steering Force", "Direct Steering", "Slow Damping Speed", "Slow Damping Factor",
    "Landing Damping Falloff", "Landing Damping Factor", "Full Lock Speed", "Restricted Lock Speed",
    "Restricted Lock Angle", "Arcade Physics", "Front Brake", "Rear Brake", "Stop Wheelies", "Automatic Shifting",
    "Dab When Stopped", "Sticky Sit/Dab", "Reversed Steering", "Lean Indicator", "Auto Clutch RPMs",
    "Braking Torque (Front)", "Braking Torque (Rear)", "Max Dab Speed (MPH)", "Countershaft Sprocket",
    "Rear Sprocket", "Fork Compression Damping", "Fork Rebound Damping", "Fork Spring Rate", "Fork Preload",
    "Fork Oil Level", "Shock Compression Damping", "Shock Rebound Damping", "Shock Spring Rate", "Shock Preload",
    "Rider Vertical Spring", "Rider Vertical Damping", "Rider Forward Spring", "Rider Forward Damping",
    "Rider Mass Distribution",
};

int setup_setting_set(const char* label, const char* text)
{
    WidgetSetting s = widget_setting_find(label);
    // A missing record or null text is refused here, before any cast, because the kind alone
    // decides which type the record pointer is cast to.
    if (!s.record || !text)
        return 0;
    switch (s.kind) {
    case WIDGET_CHOICE: return widget_choice_set((Choice*)s.record, text);
    case WIDGET_SLIDER: return widget_slider_set((Slider*)s.record, text);
    case WIDGET_TEXT_FIELD: widget_text_set((TextField*)s.record, text); return 1;
    }
    return 0;
}

int setup_setting_text(const char* label, char* out, int size)
{
    if (!out || size <= 0)
        return 0;
    // Emptied before the lookup, so an unknown label or a kind without text still leaves a valid
    // string.
    out[0] = 0;
    WidgetSetting s = widget_setting_find(label);
    if (!s.record)
        return 0;
    switch (s.kind) {
    case WIDGET_CHOICE: snprintf(out, (size_t)size, "%s", widget_choice_text((Choice*)s.record)); return 1;
    // "%f" keeps six decimals, so 0.33 is written as 0.330000 and finer digits do not survive a
    // save.
    case WIDGET_SLIDER: snprintf(out, (size_t)size, "%f", ((Slider*)s.record)->value); return 1;
    case WIDGET_TEXT_FIELD: snprintf(out, (size_t)size, "%s", ((TextField*)s.record)->text); return 1;
    }
    return 0;
}

// The '\n' stays at the end of the piece handed to take; setup_split_line strips it later. The
// buffer is reused for the next piece, so take must copy whatever it wants to keep. A last line
// without '\n' is still delivered, and empty data makes no call.
void setup_for_each_line(const char* data, size_t size, void (*take)(const char* line))
{
    char line[1024];
    size_t at = 0;
    while (at < size) {
        size_t n = 0;
        // One byte is held back for the NUL: a 1500-character line arrives as 1023 characters and
        // then 477, and the second piece is parsed as a line of its own.
        while (at < size && n < sizeof line - 1) {
            char c = data[at++];
            line[n++] = c;
            if (c == '\n')
                break;
        }
        line[n] = 0;
        take(line);
    }
}

int setup_split_line(char* line, const char** key, const char** value)
{
    // Only the first '=' splits, so "name=a=b" gives the key "name" and the value "a=b". Spaces
    // are kept on both sides, and a key with a stray space matches nothing.
    char* equals = strchr(line, '=');
    if (!equals)
        return 0;
    *equals = 0;
    char* v = equals + 1;
    size_t n = strlen(v);
    while (n > 0 && (v[n - 1] == '\n' || v[n - 1] == '\r'))
        v[--n] = 0;
    *key = line;
    *value = v;
    return 1;
}

int setup_read_key(const char* key, const char* value)
{
    int k = 0;
    while (k < SETUP_KEY_COUNT && strcmp(key, setup_keys[k]) != 0)
        k++;
    if (k == SETUP_KEY_COUNT)
        return 0;
    if (k == 0) {
        // The setter's result is ignored, so the graphics list is rebuilt even when the bike name
        // is refused.
        setup_setting_set("Bike", bike_model_legacy_name(value));
        // The graphics list belongs to the bike: rebuilt for it, at its first item.
        setup_bike_graphics_rebuild();
        return 1;
    }
    setup_setting_set(setup_labels[k], value);
    // The level is read back from the slider instead of parsed from value, so the blend sees what
    // was actually stored: out-of-range text blends at the clamped level, refused text at the
    // level already there. The cast drops the fraction, so 72.9 blends as 72.
    if (strcmp(key, "stability") == 0) {
        WidgetSetting stability = widget_setting_find("Stability");
        if (stability.kind == WIDGET_SLIDER)
            setup_blend_stability((int)((Slider*)stability.record)->value);
    }
    return 1;
}

void setup_write(Stream* stream)
{
    char value[1024];
    for (int k = 0; k < SETUP_KEY_COUNT; k++)
        if (setup_setting_text(setup_labels[k], value, sizeof value))
            stream_printf(stream, "%s=%s\n", setup_keys[k], value);
}

int setup_name_is_plain(const char* name)
{
    // ".." is refused anywhere, so "a..b" fails as well.
    if (!name || !*name || name[0] == '.' || strlen(name) > SETUP_NAME_MAX || strstr(name, ".."))
        return 0;
    // The cast keeps bytes from 128 up, as in UTF-8 names, from turning negative where char is
    // signed and being refused as control characters.
    for (const char* c = name; *c; c++)
        if (*c == '/' || *c == '\\' || *c == ':' || (unsigned char)*c < 32 || *c == 127)
            return 0;
    return 1;
}

// Works on a copy because setup_split_line writes NULs into its argument. The copy is as large as
// the callers' line buffers, so it cuts nothing off.
static void read_setup_line(const char* text)
{
    char line[1024];
    snprintf(line, sizeof line, "%s", text);
    const char *key, *value;
    if (setup_split_line(line, &key, &value))
        setup_read_key(key, value);
}

void setup_read_text(const char* data, size_t size) { setup_for_each_line(data, size, read_setup_line); }

int setup_read_file(const char* name)
{
    // Checked before the path is built, which also bounds its length: the prefix and 255
    // characters fit easily.
    if (!setup_name_is_plain(name))
        return 0;
    char path[1024];
    snprintf(path, sizeof path, "@setups/%s", name);
    Stream* s = stream_open(path, "rb");
    if (!s)
        return 0;
    char line[1024];
    while (stream_gets(s, line, sizeof line))
        read_setup_line(line);
    stream_close(s);
    return 1;
}

int setup_write_file(const char* name)
{
    if (!setup_name_is_plain(name))
        return 0;
    char path[1024];
    snprintf(path, sizeof path, "@setups/%s", name);
    Stream* s = stream_open(path, "wb");
    if (!s) {
        quil_log("Can't open '%.900s' for writing\n", path);
        return 0;
    }
    setup_write(s);
    // setup_write returns nothing, so this close is the only place where a failed write can turn
    // into a 0 result.
    if (!stream_close_checked(s)) {
        quil_log("Writing '%.900s' failed; the old file is kept\n", path);
        return 0;
    }
    return 1;
}
