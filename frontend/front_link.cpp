/*
 * Registers the front end's settings and hands its functions to the race as pointers in
 * race_front, so that the race can reach menus, capture, settings file, setup and networking
 * without including their headers. It only stores the pointers; none of them is called here.
 */
#include "frontend/front_link.h"

#include "frontend/config.h"
#include "frontend/console.h"
#include "frontend/controls.h"
#include "frontend/menu.h"
#include "frontend/net.h"
#include "frontend/setup.h"
#include "frontend/sock.h"
#include "race/controls.h"
#include "race/hud.h"
#include "race/race_front.h"

void front_link_race()
{
    // Also gives the 40 gate records their labels, items and default codes; until this runs they
    // are all zero.
    menu_register_settings();
    setup_register_settings();
    controls_register_settings();
    // This link runs the other way: the console is the front end's and the function the race's.
    console_links.clear_render_stat_peaks = hud_clear_render_stat_peaks;

    race_front.menu_draw = menu_draw;
    race_front.menu_key = menu_key;
    race_front.menu_mouse_hover = menu_mouse_hover;
    race_front.menu_capture_event = menu_capture_event;
    race_front.menu_capture_step = menu_capture_step;
    race_front.menu_capture_end = menu_capture_end;
    race_front.config_read = config_read;
    race_front.config_write = config_write;
    race_front.config_clear_server_history = config_clear_server_history;
    race_front.setup_blend_stability = setup_blend_stability;
    race_front.setup_apply_graphics_presets = setup_apply_graphics_presets;
    race_front.skin_lists_build = skin_lists_build;
    race_front.setup_player_number = setup_player_number;
    race_front.setup_skin_path = setup_skin_path;
    race_front.setup_bike_name = setup_bike_name;
    race_front.net_tick = net_tick;
    race_front.net_disconnect = net_disconnect;
    race_front.net_reset = net_reset;
    race_front.net_rider_description = net_rider_description;
    race_front.net_track_folder = net_track_folder;
    race_front.net_start_tick = net_start_tick;
    race_front.sock_cleanup = sock_cleanup;
}
