// The track's light: sun, ambient light, sky box, environment map, lens flares, fog and
// the view's clipping planes, read from the track's "lighting" file. The ground shading,
// the world drawing and the model drawing read the records below; only lighting_load
// and lighting_copy_defaults write them. Main thread only.
#pragma once
#include <cstdint>

#include "engine/mem.h"

enum { LIGHTING_FLARE_ELEMENTS = 8, LIGHTING_SKY_FACES = 5 };
enum { FLARE_POINT = 0, FLARE_DIRECTIONAL = 1 };

struct Lighting {
    float sun[3];            // unit vector toward the sun after a load
    float sun_colour[3];
    float ambient[3];
    float global_ambient[3];
    float near_plane;        // feet
    float far_plane;         // feet
    int dynamic;             // 1 = the ground is shaded per pixel
};

struct LensFlare {
    float position[3];       // a point flare's position, or a directional flare's direction
    float screen[2];         // set by the world drawing each frame
    float placement[LIGHTING_FLARE_ELEMENTS][2]; // a (across the light line), b (along it)
    float colour[LIGHTING_FLARE_ELEMENTS][3];
    float size[LIGHTING_FLARE_ELEMENTS];
    uint32_t texture[LIGHTING_FLARE_ELEMENTS];
    int element_count;       // 0 .. 8
    int kind;                // FLARE_POINT or FLARE_DIRECTIONAL
    float strength;          // set by the world drawing each frame
};

// The values start-up and every load begin from.
extern const Lighting lighting_defaults;
// The loaded track's light.
extern Lighting lighting;
// Sky faces north, east, south, west, up; 0 = none.
extern uint32_t lighting_sky[LIGHTING_SKY_FACES];
extern uint32_t lighting_environment;
// Fog is drawn only when the density is above 0; the colour survives loads.
extern float lighting_fog_density;
extern float lighting_fog_colour[4];
// LensFlare records; emptied by every load, freed with the track.
extern DynArray lighting_flares;

// Start-up: copies the defaults into the lighting (flares, sky and fog untouched).
void lighting_copy_defaults();
// Resets everything to the defaults and reads the file at path ("rb"). A missing file leaves
// the plain defaults (no sky, no environment map, sun (1, 1, 1) not made unit, fog state
// untouched). Never fails; problems are posted.
void lighting_load(const char* path);
// Frees the flare list (track freeing).
void lighting_free_flares();
