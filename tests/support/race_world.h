// The race's world for headless race tests: ODE with the game's gravity, the contact group
// handed to the contact drivers, and a track list of one track in place of the built one.
// close() frees every bike and the track and puts the track list back.
#pragma once
#include <ode/ode.h>

#include "race/game.h"
#include "race/game_world.h"
#include "race/rider_slots.h"
#include "race/game_lists.h"
#include "race/track.h"
#include "riders/bike.h"
#include "riders/contact.h"

struct RaceWorld {
    const char* folders[2];
    const char* names[2];
    const char** saved_folders = nullptr;
    const char** saved_names = nullptr;
    int saved_count = 0;

    RaceWorld(const char* folder = "testflat", const char* name = "Test Flat")
        : folders{folder, nullptr}, names{name, nullptr}
    {
    }

    void open()
    {
        dInitODE2(0);
        game_world = dWorldCreate();
        dWorldSetGravity(game_world, 0, -32, 0);
        game_contact_group = dJointGroupCreate(0);
        contact_set_world(game_world, game_contact_group);
        saved_folders = game_track_folders;
        saved_names = game_track_names;
        saved_count = game_track_count;
        game_track_folders = folders;
        game_track_names = names;
        game_track_count = 1;
        game_race = RaceState{};
        game_riders = RiderSlots{};
    }
    void close()
    {
        for (int i = 0; i < RIDER_SLOT_COUNT; i++) {
            bike_destroy(game_riders.bike[i]);
            game_riders.bike[i] = nullptr;
        }
        track_free();
        game_track_folder = nullptr;
        game_track_folders = saved_folders;
        game_track_names = saved_names;
        game_track_count = saved_count;
        contact_set_world(nullptr, nullptr);
        dJointGroupDestroy(game_contact_group);
        dWorldDestroy(game_world);
        dCloseODE();
        game_world = nullptr;
        game_contact_group = nullptr;
    }
};
