// The game data builder's shared records and helpers (see databuild_main.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "riders/bike_body.h"

typedef std::vector<uint8_t> Bytes;

// One archive member: its path inside the archive and its stored bytes.
struct Member {
    std::string name;
    Bytes data;
};

// xorshift64*: a small generator whose sequence is the same on every machine,
// unlike the std:: distributions.
struct Prng {
    uint64_t state;
};

// Seeds the generator; a zero seed is replaced by a fixed non-zero one.
void prng_seed(Prng* p, uint64_t seed);
// Next 64 random bits.
uint64_t prng_next(Prng* p);
// A double in [0, 1) built from the top 53 bits.
double prng_unit(Prng* p);

// Appends a decimal with exactly `decimals` digits after the point, rounded
// half away from zero; never depends on the locale. decimals 0..9.
void text_fixed(std::string* out, double v, int decimals);
// Appends a decimal integer.
void text_int(std::string* out, long long v);
// The text as bytes.
Bytes text_bytes(const std::string& s);

// A gzip file of the data: deflate level 9, no name, modification time 0,
// operating system byte 255, CRC-32 and length trailer.
Bytes gzip_bytes(const Bytes& data);
// Appends a member; with gzip the data is compressed and ".gz" added to its name.
void members_add(std::vector<Member>* members, const std::string& name, const Bytes& data, bool gzip);
// The .qpk archive: header lines "size path\n", the line "-\n", then the members
// back to back in the given order.
Bytes archive_bytes(const std::vector<Member>& members);

// The catalogue's body positions (model frame), under the builder's short names.
inline constexpr auto& kFrame = bike_body_frame;
inline constexpr auto& kSteering = bike_body_steering;
inline constexpr auto& kForkLower = bike_body_fork_lower;
inline constexpr auto& kSwingarm = bike_body_swingarm;
inline constexpr auto& kFrontAxle = bike_body_front_axle;
inline constexpr auto& kRearAxle = bike_body_rear_axle;
inline constexpr auto& kRider = bike_body_rider;

// The collision shapes of the generic bike parts, the wheels, the rider and the
// start gate.
void shapes_build(std::vector<Member>* members);

// The .vx models: the generic bike parts under every catalogue base name
// (models_bike_bases), the wheels, the rider parts and the start gate with one level of
// detail, all as gzip members.
extern const char* const models_bike_bases[];
extern const int models_bike_base_count;
void models_build(std::vector<Member>* members);

// The tracks: each adds the files of its folder.
void track_build_rabbithill(std::vector<Member>* members);
void track_build_testflat(std::vector<Member>* members);
// The course centre line of a track in travel order, x and z (ft) of one point about every
// foot, closed (the last point leads back to the first). The lines builder drives it.
void track_guide_rabbithill(std::vector<double>* xz);
void track_guide_testflat(std::vector<double>* xz);

// The glyph sheets "font.png", "numbers.png" and "numbers-condensed.png" rasterised from
// the DejaVu faces, and the faces' licence notice "fonts/LICENSE-DejaVu.txt". Ends the
// builder with a message when a face or the notice cannot be read.
void fonts_build(std::vector<Member>* members);

// The statue textures ("startgate.ppm", "haybale.ppm", ...), the roost particle "roost.png"
// and the decal images
// ("decal_line.png", "decal_tyre.png", "decal_logo.png").
void scenery_images_build(std::vector<Member>* members);
// The HUD pictures: "tach.png" (the dial), "shifter.png" (a 3 x 3 atlas of the gears),
// "pitboard.png" and the title screen "title.ppm".
void hud_build(std::vector<Member>* members);

// The ground tile images "grass.png" and "dirt.png" the tracks' tileinfo names.
void tiles_build(std::vector<Member>* members);

// An 8-bit RGBA PNG of w x h pixels (rows top first, 4 bytes a pixel).
Bytes image_png_rgba(const Bytes& rgba, int w, int h);
// A binary PPM ("P6") of w x h RGB pixels.
Bytes image_ppm(const Bytes& rgb, int w, int h);
// The companions of a texture for per-pixel lighting, both as RGBA PNGs: from a height per
// pixel (rows top first, wrapping as a repeating texture does, in pixel units), the normal
// map (x along the rows, y down the columns, z out of the surface, -1..1 as 0..255), and
// from a shine 0..1 and a highlight exponent (0.125..128) per pixel the specular map: the
// shine in grey, the exponent in alpha as the shaders read it.
Bytes image_normal_map(const std::vector<double>& height, int w, int h);
Bytes image_specular_map(const std::vector<double>& shine, const std::vector<double>& exponent, int w, int h);
// 32 well-mixed bits of a lattice point and a seed.
uint32_t image_hash(uint32_t x, uint32_t y, uint32_t seed);
// Smooth value noise 0..1 at (x, y) in lattice units; with period > 0 it wraps every
// period cells.
double image_value_noise(double x, double y, uint32_t seed, int period);

// The default sky faces "sky-n.ppm" .. "sky-u.ppm", the environment map "sky-env.ppm" and
// the lens-flare images, for the start-up track's sun.
void sky_build(std::vector<Member>* members);
// A track's own sky faces in its folder (prefix ends in '/'), and the lighting lines that
// name them.
std::string sky_build_track(std::vector<Member>* members, const std::string& prefix, const double sun[3]);
// The lighting lines of the sun's lens flare along sun.
std::string sky_flare_lines(const double sun[3]);

// The textures of the bikes, wheels, riding gear and helmets with their skin variants, and
// the ".info" texts that give each bike texture its number-plate colours.
void skins_build(std::vector<Member>* members);
// The engine sound of one bike family: "crf450.braap", "crf450.soundtable" and its raw
// 16-bit sample files "crf450_<row>_<column>.raw".
void sounds_build(std::vector<Member>* members);

// The points series "sprint.series" (two one-race rounds) and "championship.series"
// (three rounds of two motos), each with its own numbered robots.
void series_build(std::vector<Member>* members);
