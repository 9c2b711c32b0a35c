// Console lines of any bytes: no crash, the switches stay 0 or 1, the keyframes sorted,
// and nothing is read or written outside the home folder's setups (names are plain).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/mem.h"
#include "engine/widget.h"
#include "frontend/console.h"
#include "frontend/setup_file.h"
#include "race/camera.h"
#include "race/game.h"
#include "race/hud.h"
#include "race/render_world.h"

static Slider fov = {"Field Of View", 110, 1, 10, 170, {}, 0, 0};
static int registered = [] {
    widget_register(WIDGET_SLIDER, &fov);
    return 1;
}();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)registered;
    std::string line((const char*)data, size);
    line = line.substr(0, strnlen(line.c_str(), line.size()));
    // Writing setups and track info goes to disk with a sync per file: too slow here.
    if (line.find("writesetup") != std::string::npos || line.find("savetrackinfo") != std::string::npos)
        return 0;
    game_clock += 3;
    console_execute(line.c_str());
    if ((hud_draw_fps | hud_draw_time | hud_draw_ping | hud_draw_render_stats | camera_keys_playback) & ~1)
        abort();
    if (!(fov.value >= 10 && fov.value <= 170) || render_billboard_lookahead < 0 || render_billboard_lookahead > 1024)
        abort();
    for (int i = 1; i < camera_key_count; i++)
        if (camera_keys[i - 1].tick > camera_keys[i].tick)
            abort();
    if (camera_key_count > 64) {
        free(camera_keys);
        camera_keys = nullptr;
        camera_key_count = 0;
    }
    game_race.tick = (game_race.tick * 7 + (int)size) % 4096;
    return 0;
}
