// The textures of the riders and their bikes, each with the skin variants the skin lists
// offer and the robot roster names: "<base>.png" for every catalogue bike base with
// "<base>-alt1.png" and "<base>-alt2.png", "wheels.png" with two variants, "rider_body.png"
// (riding gear) and "rider_head.png" (helmet) with three each. A bike texture's ".info"
// text gives its number-plate colours. 64 x 64 RGBA: a base colour, the make's stripes and
// a little grain so that the parts read as painted plastic, cloth and rubber.
#include <cstring>
#include <string>

#include "tools/databuild/databuild.h"

namespace {

const int kSide = 64;

struct Colour {
    double r, g, b;
};

struct Paint {
    Colour base, stripe, trim;
};

void put(Bytes* rgba, int x, int y, Colour c, double grain)
{
    double k = 0.92 + 0.16 * grain;
    double v[3] = {c.r * k, c.g * k, c.b * k};
    uint8_t* p = rgba->data() + ((size_t)y * kSide + x) * 4;
    for (int i = 0; i < 3; i++)
        p[i] = (uint8_t)(v[i] < 0 ? 0 : v[i] > 1 ? 255 : v[i] * 255 + 0.5);
    p[3] = 255;
}

double grain(int x, int y, uint32_t seed) { return image_value_noise(x / 4.0, y / 4.0, seed, kSide / 4); }

// Plastic: the base colour, a broad diagonal stripe and a thin trim line beside it.
Bytes plastic(const Paint& paint, uint32_t seed)
{
    Bytes rgba((size_t)kSide * kSide * 4);
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            int d = (x + y) % kSide;
            Colour c = paint.base;
            if (d >= 20 && d < 34)
                c = paint.stripe;
            else if (d >= 36 && d < 39)
                c = paint.trim;
            put(&rgba, x, y, c, grain(x, y, seed));
        }
    return image_png_rgba(rgba, kSide, kSide);
}

// A tyre: dark rubber with tread blocks, and a rim band across the middle.
Bytes wheel(Colour rim, uint32_t seed)
{
    Bytes rgba((size_t)kSide * kSide * 4);
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            Colour c = {0.12, 0.12, 0.12};
            if ((x / 6 + y / 6) % 2 == 0)
                c = {0.2, 0.2, 0.2};
            if (y >= 26 && y < 38)
                c = rim;
            if (y >= 31 && y < 33)
                c = {0.85, 0.85, 0.85};
            put(&rgba, x, y, c, grain(x, y, seed));
        }
    return image_png_rgba(rgba, kSide, kSide);
}

// Riding gear: the jersey on the upper half, the pants below, with a panel of the accent.
Bytes gear(Colour jersey, Colour pants, Colour accent, uint32_t seed)
{
    Bytes rgba((size_t)kSide * kSide * 4);
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            Colour c = y < kSide / 2 ? jersey : pants;
            if ((x >= 8 && x < 16) || (y >= 28 && y < 32))
                c = accent;
            put(&rgba, x, y, c, grain(x, y, seed));
        }
    return image_png_rgba(rgba, kSide, kSide);
}

// A helmet: the shell colour, a stripe over the top and a dark visor band.
Bytes helmet(Colour shell, Colour stripe, uint32_t seed)
{
    Bytes rgba((size_t)kSide * kSide * 4);
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            Colour c = shell;
            if (x >= 26 && x < 38)
                c = stripe;
            if (y >= 36 && y < 46)
                c = {0.08, 0.08, 0.1};
            put(&rgba, x, y, c, grain(x, y, seed));
        }
    return image_png_rgba(rgba, kSide, kSide);
}

// The make of a catalogue base name, by its letters.
struct Make {
    const char* match;
    Colour colour;
    Colour plate, number;
};
const Make kMakes[] = {
    {"crf", {0.85, 0.1, 0.1}, {1, 1, 1}, {0, 0, 0}},    {"cr", {0.85, 0.1, 0.1}, {1, 1, 1}, {0, 0, 0}},
    {"kx", {0.35, 0.8, 0.15}, {1, 1, 1}, {0, 0, 0}},    {"rmz", {0.95, 0.85, 0.1}, {1, 1, 0}, {0, 0, 0}},
    {"rm", {0.95, 0.85, 0.1}, {1, 1, 0}, {0, 0, 0}},    {"yz", {0.1, 0.25, 0.85}, {1, 1, 1}, {0, 0, 0}},
    {"sx", {0.95, 0.45, 0.05}, {1, 1, 1}, {0, 0, 0}},
};

const Make& make_of(const char* base)
{
    // rs50 minis carry the make after "rs50"; the others start with it or end in "sx"/"sxf".
    const char* name = strncmp(base, "rs50", 4) == 0 ? base + 4 : base;
    for (const Make& m : kMakes)
        if (strncmp(name, m.match, strlen(m.match)) == 0)
            return m;
    return kMakes[sizeof kMakes / sizeof kMakes[0] - 1];
}

std::string plate_info(Colour plate, Colour number)
{
    std::string t = "[numberbackground:";
    for (double v : {plate.r, plate.g, plate.b}) {
        text_fixed(&t, v, 2);
        t += ',';
    }
    t.back() = ']';
    t += "[numberforeground:";
    for (double v : {number.r, number.g, number.b}) {
        text_fixed(&t, v, 2);
        t += ',';
    }
    t.back() = ']';
    t += '\n';
    return t;
}

} // namespace

void skins_build(std::vector<Member>* members)
{
    const Colour white = {0.95, 0.95, 0.95}, black = {0.1, 0.1, 0.1};
    for (int i = 0; i < models_bike_base_count; i++) {
        const char* base = models_bike_bases[i];
        const Make& m = make_of(base);
        uint32_t seed = 500 + (uint32_t)i * 7;
        const Paint paints[3] = {{m.colour, white, black}, {white, m.colour, black}, {black, m.colour, white}};
        const char* suffixes[3] = {"", "-alt1", "-alt2"};
        const Colour plates[3] = {m.plate, m.plate, black};
        const Colour numbers[3] = {m.number, m.number, white};
        for (int k = 0; k < 3; k++) {
            std::string name = std::string(base) + suffixes[k] + ".png";
            members_add(members, name, plastic(paints[k], seed + (uint32_t)k), false);
            members_add(members, name + ".info", text_bytes(plate_info(plates[k], numbers[k])), false);
        }
    }
    members_add(members, "wheels.png", wheel({0.6, 0.6, 0.62}, 900), false);
    members_add(members, "wheels-alt1.png", wheel({0.85, 0.65, 0.15}, 901), false);
    members_add(members, "wheels-alt2.png", wheel({0.15, 0.3, 0.8}, 902), false);
    members_add(members, "rider_body.png", gear({0.2, 0.3, 0.7}, {0.85, 0.85, 0.85}, {0.9, 0.2, 0.1}, 910), false);
    members_add(members, "rider_body-alt1.png", gear({0.9, 0.2, 0.1}, black, white, 911), false);
    members_add(members, "rider_body-alt2.png", gear({0.2, 0.7, 0.25}, black, {0.95, 0.85, 0.1}, 912), false);
    members_add(members, "rider_body-alt3.png", gear(white, {0.2, 0.3, 0.7}, black, 913), false);
    members_add(members, "rider_head.png", helmet(white, {0.9, 0.2, 0.1}, 920), false);
    members_add(members, "rider_head-alt1.png", helmet(black, {0.95, 0.85, 0.1}, 921), false);
    members_add(members, "rider_head-alt2.png", helmet({0.2, 0.3, 0.7}, white, 922), false);
    members_add(members, "rider_head-alt3.png", helmet({0.95, 0.45, 0.05}, black, 923), false);
}
