// Services track loading and the race reset call before their owners land. Each definition
// in track_pending.cpp does nothing and returns 0 or none; delete one when its owner's header
// exists and include that header instead.
#pragma once
#include <cstdint>

#include "engine/model.h"
#include "riders/autopilot.h"
#include "riders/route.h"

struct Bike;
struct Stream;

// --- statues ---
// Reads a "statues" file (path, "rb") and creates its statues; the number created.
int statue_load(const char* path);
// The shape file name statue i was created with, as given; none without one.
const char* statue_shape_file(int i);
// Empties the 64 grid lists and inserts every statue.
void statue_grid_build();
// Frees the 64 grid lists.
void statue_grid_free();
// Frees every statue's shape copy and the statue array; count 0.
void statue_free_all();

// --- editor ---
// Sets the editor up for the loaded track.
void editor_track_setup();
// Frees the editor's state of the track.
void editor_track_free();


// --- learned lines, routes and the auto pilot ---
// Reads the slots of every stored section from stream (the header already read); 1 when all
// sections were read.
int lines_read_sections(Stream* stream, int sections);
// Thins every first-lap section that has 44 or more of its slots used.
void lines_thin_first_lap();
// Every line slot's last-use tick becomes -1000000.
void lines_clear_last_use();

// --- roost particles ---
// No particle active; all on the free list in order, their billboards hidden.
void particle_reset_all();

// --- demos ---
// Reads and applies one frame per demo rider, as the race tick does.
void demo_read_frame();
// Writes one recorded frame (every slot with a bike driven locally or by the auto pilot).
void demo_write_frame();

// --- the player's skins, number and online riders ---
// The local player's number text; none when unset.
const char* setup_player_number();
// The path of the chosen skin of a skin setting ("Riding Gear", "Helmet", "Bike Graphics",
// "Wheel Graphics"); none for the default skin.
const char* setup_skin_path(const char* label);
// The chosen bike's catalogue name; none when unset.
const char* setup_bike_name();

// An online rider's description for the race reset.
struct NetRiderDescription {
    const char* bike_name;
    const char* number;
    const char* body_texture;
    const char* head_texture;
    const char* bike_texture;
    const char* wheels_texture;
};
// The network client's description of a slot; 0 when it has none.
int net_rider_description(int slot, NetRiderDescription* out);
// The server's track folder and start tick; none / 0 when not online.
const char* net_track_folder();
int net_start_tick();
