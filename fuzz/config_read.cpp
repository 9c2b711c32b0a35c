// The settings file reader over any bytes: every setting stays within its range and its
// choice's items, texts within their fields, the window size and look-ahead within theirs.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/widget.h"
#include "frontend/config.h"
#include "frontend/net.h"
#include "race/controls.h"
#include "race/game.h"
#include "race/game_options.h"
#include "race/render_world.h"

static const char* no_yes[] = {"No", "Yes"};
static const char* methods[] = {"Software", "Hardware/Copy", "Hardware/Direct", "Shaders/Copy", "Shaders/Direct"};
static Slider sliders[] = {
    {"Minutes", 0, 1, 0, 60, {}, 0, 0},
    {"Field Of View", 110, 1, 10, 170, {}, 0, 0},
    {"Stability", 100, 1, 0, 100, {}, 0, 0},
    {"Rider Mass Distribution", 0.33, 0.01, 0.33, 0.5, {}, 0, 0},
};
static Choice choices[] = {
    {"Terrain Rendering Method", methods, 5, 0, {}},
    {"Use Framebuffer Objects", no_yes, 2, 0, {}},
    {"Gate 6", no_yes, 2, 0, {}},
    {"Automatic Shifting", no_yes, 2, 1, {}},
};
static char name_text[64];
// The size of 63 leaves the last byte of the 64-byte buffer for the NUL.
static TextField fields[] = {{"Name", 63, name_text, 0, 1, {}}};

// Registers the records once, during static initialization, before the first input runs. The
// tables stand above it because initialization within a file follows the order of definition.
static int registered = [] {
    for (Slider& s : sliders)
        widget_register(WIDGET_SLIDER, &s);
    for (Choice& c : choices)
        widget_register(WIDGET_CHOICE, &c);
    for (TextField& f : fields)
        widget_register(WIDGET_TEXT_FIELD, &f);
    game_options_defaults(&game_options);
    return 1;
}();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)registered;
    // Nothing is reset between inputs, so each one starts from the settings the previous one left.
    // The checks below must therefore hold after any sequence of inputs, including inputs that set
    // nothing.
    config_read_text((const char*)data, size);
    for (const Slider& s : sliders)
        if (!(s.value >= s.minimum && s.value <= s.maximum))
            abort();
    for (const Choice& c : choices)
        if (c.index < 0 || c.index >= c.count)
            abort();
    for (const TextField& f : fields)
        if ((int)strlen(f.text) > f.size)
            abort();
    if ((int)strlen(net_server_field.text) > net_server_field.size)
        abort();
    for (int i = 0; i < NET_HISTORY; i++)
        if (strlen(net_server_history[i]) > NET_TARGET_CHARS)
            abort();
    // Both ends are allowed: a width of 1 or 16384 passes, and so does a look-ahead of 0.
    if (game_options.width < 1 || game_options.width > 16384 || game_options.height < 1 ||
        game_options.height > 16384 || render_billboard_lookahead < 0 || render_billboard_lookahead > 1024)
        abort();
    // A key binding may carry an axis name or a key name, or neither, but not both, and its axis
    // must stay unset.
    for (const KeyBinding& b : controls_key_bindings)
        if (b.axis || (b.axis_name && b.key_name))
            abort();
    return 0;
}
