// The textures of the riders and their bikes, each with the skin variants the skin lists
// offer and the robot roster names: "<base>.png" for every catalogue bike base with
// "<base>-alt1.png" and "<base>-alt2.png", "wheels.png" with two variants, "rider_body.png"
// (riding gear) and "rider_head.png" (helmet) with three each. A bike texture's ".info"
// text gives its number-plate colours. 64 x 64 RGBA: a base colour, the make's stripes and
// a little grain so that the parts read as painted plastic, cloth and rubber. Each first
// name has its normal and specular maps beside it ("<name>_norm.png", "<name>_spec.png").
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

// A painted texture with what the per-pixel lighting reads beside it: a height (pixel
// units), a shine 0..1 and a highlight exponent per pixel.
struct Surface {
    Bytes rgba;
    std::vector<double> height, shine, exponent;
    Surface()
        : rgba((size_t)kSide * kSide * 4), height((size_t)kSide * kSide), shine((size_t)kSide * kSide),
          exponent((size_t)kSide * kSide)
    {
    }
    // gloss: the shine; sharp: the highlight's exponent.
    void put(int x, int y, Colour c, double grain, double raised, double gloss, double sharp)
    {
        double k = 0.92 + 0.16 * grain;
        double v[3] = {c.r * k, c.g * k, c.b * k};
        size_t i = (size_t)y * kSide + x;
        uint8_t* p = rgba.data() + i * 4;
        for (int j = 0; j < 3; j++)
            p[j] = (uint8_t)(v[j] < 0 ? 0 : v[j] > 1 ? 255 : v[j] * 255 + 0.5);
        p[3] = 255;
        height[i] = raised + 0.6 * grain;
        shine[i] = gloss * (0.85 + 0.3 * grain);
        exponent[i] = sharp;
    }
};

double grain(int x, int y, uint32_t seed) { return image_value_noise(x / 4.0, y / 4.0, seed, kSide / 4); }

// Plastic: the base colour, a broad diagonal stripe and a thin trim line beside it, the
// stripes laid on as raised decals.
Surface plastic(const Paint& paint, uint32_t seed)
{
    Surface out;
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            int d = (x + y) % kSide;
            Colour c = paint.base;
            double raised = 0;
            if (d >= 20 && d < 34)
                c = paint.stripe, raised = 1.2;
            else if (d >= 36 && d < 39)
                c = paint.trim, raised = 0.8;
            out.put(x, y, c, grain(x, y, seed), raised, 0.7, 32);
        }
    return out;
}

// A tyre: dark rubber with raised tread blocks, and a shiny rim band across the middle.
Surface wheel(Colour rim, uint32_t seed)
{
    Surface out;
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            Colour c = {0.12, 0.12, 0.12};
            double raised = 0, gloss = 0.08, sharp = 6;
            if ((x / 6 + y / 6) % 2 == 0)
                c = {0.2, 0.2, 0.2}, raised = 2.5;
            if (y >= 26 && y < 38)
                c = rim, raised = 1.0, gloss = 0.8, sharp = 64;
            if (y >= 31 && y < 33)
                c = {0.85, 0.85, 0.85}, gloss = 0.95, sharp = 96;
            out.put(x, y, c, grain(x, y, seed), raised, gloss, sharp);
        }
    return out;
}

// Riding gear: the jersey on the upper half, the pants below, with a panel of the accent;
// dull woven cloth with seams along the panels.
Surface gear(Colour jersey, Colour pants, Colour accent, uint32_t seed)
{
    Surface out;
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            Colour c = y < kSide / 2 ? jersey : pants;
            double raised = ((x ^ y) & 1) * 0.4;
            if ((x >= 8 && x < 16) || (y >= 28 && y < 32))
                c = accent, raised += 0.8;
            out.put(x, y, c, grain(x, y, seed), raised, 0.12, 4);
        }
    return out;
}

// A helmet: the glossy shell colour, a stripe over the top and a dark visor band.
Surface helmet(Colour shell, Colour stripe, uint32_t seed)
{
    Surface out;
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            Colour c = shell;
            double raised = 0, gloss = 0.75, sharp = 48;
            if (x >= 26 && x < 38)
                c = stripe, raised = 0.6;
            if (y >= 36 && y < 46)
                c = {0.08, 0.08, 0.1}, raised = -1.0, gloss = 1.0, sharp = 96;
            out.put(x, y, c, grain(x, y, seed), raised, gloss, sharp);
        }
    return out;
}

// "<stem>.png"; with maps, "<stem>_norm.png" and "<stem>_spec.png" beside it (the variants
// of a texture share its layout, so they find the maps of its first name).
void add_surface(std::vector<Member>* members, const std::string& stem, const Surface& s, bool maps)
{
    members_add(members, stem + ".png", image_png_rgba(s.rgba, kSide, kSide), false);
    if (!maps)
        return;
    members_add(members, stem + "_norm.png", image_normal_map(s.height, kSide, kSide), false);
    members_add(members, stem + "_spec.png", image_specular_map(s.shine, s.exponent, kSide, kSide), false);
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
            std::string stem = std::string(base) + suffixes[k];
            add_surface(members, stem, plastic(paints[k], seed + (uint32_t)k), k == 0);
            members_add(members, stem + ".png.info", text_bytes(plate_info(plates[k], numbers[k])), false);
        }
    }
    add_surface(members, "wheels", wheel({0.6, 0.6, 0.62}, 900), true);
    add_surface(members, "wheels-alt1", wheel({0.85, 0.65, 0.15}, 901), false);
    add_surface(members, "wheels-alt2", wheel({0.15, 0.3, 0.8}, 902), false);
    add_surface(members, "rider_body", gear({0.2, 0.3, 0.7}, {0.85, 0.85, 0.85}, {0.9, 0.2, 0.1}, 910), true);
    add_surface(members, "rider_body-alt1", gear({0.9, 0.2, 0.1}, black, white, 911), false);
    add_surface(members, "rider_body-alt2", gear({0.2, 0.7, 0.25}, black, {0.95, 0.85, 0.1}, 912), false);
    add_surface(members, "rider_body-alt3", gear(white, {0.2, 0.3, 0.7}, black, 913), false);
    add_surface(members, "rider_head", helmet(white, {0.9, 0.2, 0.1}, 920), true);
    add_surface(members, "rider_head-alt1", helmet(black, {0.95, 0.85, 0.1}, 921), false);
    add_surface(members, "rider_head-alt2", helmet({0.2, 0.3, 0.7}, white, 922), false);
    add_surface(members, "rider_head-alt3", helmet({0.95, 0.45, 0.05}, black, 923), false);
}
