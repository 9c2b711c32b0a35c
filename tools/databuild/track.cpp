// Track folder files from a built field: height samples, tile map, tile types,
// baked shading and shadows, lighting and timing gates.
#include "tools/databuild/track.h"
#include "engine/mathlib.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The game reads every sample back as min + v * (max - min) * (the double nearest 1/65535).
const double kInv65535 = 1.5259021896696422e-05;

void put_vec3(std::string* t, const double v[3], int decimals)
{
    *t += "[ ";
    for (int i = 0; i < 3; i++) {
        text_fixed(t, v[i], decimals);
        *t += ' ';
    }
    *t += ']';
}

double sample(const TrackField* f, int x, int z)
{
    x = x < 0 ? 0 : (x >= f->size ? f->size - 1 : x);
    z = z < 0 ? 0 : (z >= f->size ? f->size - 1 : z);
    return f->heights[(size_t)x + (size_t)f->size * (size_t)z];
}

// Quantises the heights in place; returns the header text with ':' and appends the samples.
Bytes terrain_hf(TrackField* f)
{
    double lo = f->heights[0], hi = f->heights[0];
    for (double h : f->heights) {
        lo = h < lo ? h : lo;
        hi = h > hi ? h : hi;
    }
    // Whole feet with a margin keep the header short and exact in text.
    double min_h = std::floor(lo) - 1, max_h = std::ceil(hi) + 1;
    std::string head;
    text_int(&head, f->level);
    head += ' ';
    text_fixed(&head, f->spacing, 6);
    head += ' ';
    text_fixed(&head, min_h, 6);
    head += ' ';
    text_fixed(&head, max_h, 6);
    head += "\n:";
    Bytes out = text_bytes(head);
    double range = max_h - min_h;
    out.reserve(out.size() + f->heights.size() * 2);
    for (double& h : f->heights) {
        long v = (long)((h - min_h) / range * 65535.0 + 0.5);
        v = v < 0 ? 0 : (v > 65535 ? 65535 : v);
        out.push_back((uint8_t)(v & 255));
        out.push_back((uint8_t)(v >> 8));
        h = min_h + (double)v * range * kInv65535;
    }
    return out;
}

// Shadow per sample, 0 lit to 255 in full shadow: a ray toward the sun from
// just above the ground; how deep the ground rises above it decides the
// darkness, over a penumbra that widens with the distance to the occluder.
std::vector<uint8_t> cast_shadows(const TrackField* f, const double sun[3])
{
    std::vector<uint8_t> shadow(f->heights.size(), 0);
    double horizontal = std::sqrt(sun[0] * sun[0] + sun[2] * sun[2]);
    if (horizontal < 1e-9)
        return shadow;
    double dx = sun[0] / horizontal, dz = sun[2] / horizontal, rise = sun[1] / horizontal;
    double top = f->heights[0];
    for (double h : f->heights)
        top = h > top ? h : top;
    double extent = (f->size - 1) * f->spacing;
    double step = f->spacing;
    for (int z = 0; z < f->size; z++)
        for (int x = 0; x < f->size; x++) {
            double px = x * f->spacing, pz = z * f->spacing;
            double start = sample(f, x, z) + 0.1;
            double worst = 0;
            for (int k = 1;; k++) {
                double d = k * step;
                double qx = px + dx * d, qz = pz + dz * d;
                double ray = start + rise * d;
                if (ray > top || qx < 0 || qz < 0 || qx > extent || qz > extent)
                    break;
                double over = (track_height_at(f, qx, qz) - ray) / (0.3 + 0.03 * d);
                worst = over > worst ? over : worst;
                if (worst >= 1)
                    break;
            }
            worst = worst > 1 ? 1 : worst;
            shadow[(size_t)x + (size_t)f->size * (size_t)z] = (uint8_t)(worst * 255 + 0.5);
        }
    return shadow;
}

// Smoothed normal of a sample: the normalised sum of the eight triangle normals
// around it, the same rule the terrain uses when it shades changed ground.
void vertex_normal(const TrackField* f, int x, int z, double n[3])
{
    static const int ox[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
    static const int oz[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
    double s = f->spacing;
    double q[3] = {x * s, sample(f, x, z), z * s};
    double p[8][3];
    for (int j = 0; j < 8; j++) {
        p[j][0] = (x + ox[j]) * s - q[0];
        p[j][1] = sample(f, x + ox[j], z + oz[j]) - q[1];
        p[j][2] = (z + oz[j]) * s - q[2];
    }
    n[0] = n[1] = n[2] = 0;
    for (int j = 0; j < 8; j++) {
        const double* a = p[(j + 1) % 8];
        const double* b = p[j];
        double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        vec3_normalise(c);
        for (int i = 0; i < 3; i++)
            n[i] += c[i];
    }
    vec3_normalise(n);
}

// "shadingx2.ppm": the lit colour at half intensity, (sun * lit + ambient) * 127.5.
Bytes shading_ppm(const TrackField* f, const TrackLight& light, const std::vector<uint8_t>& shadow)
{
    std::string head = "P6\n";
    text_int(&head, f->size);
    head += ' ';
    text_int(&head, f->size);
    head += "\n255\n";
    Bytes out = text_bytes(head);
    double sun[3] = {light.sun[0], light.sun[1], light.sun[2]};
    vec3_normalise(sun);
    out.reserve(out.size() + f->heights.size() * 3);
    for (int z = 0; z < f->size; z++)
        for (int x = 0; x < f->size; x++) {
            double n[3];
            vertex_normal(f, x, z, n);
            double d = n[0] * sun[0] + n[1] * sun[1] + n[2] * sun[2];
            d = d < 0 ? 0 : (d > 1 ? 1 : d);
            double t = d * (1.0 - shadow[(size_t)x + (size_t)f->size * (size_t)z] / 255.0);
            for (int k = 0; k < 3; k++) {
                double v = (light.sun_color[k] * t + light.ambient[k]) * 0.5 * 255.0;
                int b = (int)v;
                out.push_back((uint8_t)(b < 0 ? 0 : (b > 255 ? 255 : b)));
            }
        }
    return out;
}

// "shadows.pgm" holds 255 for full light; the terrain inverts it on loading.
Bytes shadows_pgm(const TrackField* f, const std::vector<uint8_t>& shadow)
{
    std::string head = "P5\n";
    text_int(&head, f->size);
    head += ' ';
    text_int(&head, f->size);
    head += "\n255\n";
    Bytes out = text_bytes(head);
    for (uint8_t s : shadow)
        out.push_back((uint8_t)(255 - s));
    return out;
}

// Grass grips less and rolls heavier than the dirt of the course, so leaving
// the track costs time. Friction is keyed by the sliding speed of the contact,
// rolling resistance by the wheel's speed (force pairs at light and full tyre
// compression, pounds). Textures are the ground tile images.
const char kTileinfo[] =
    "texture @grass.png\n"
    "friction 0.85 1\n"
    "friction 0.7 15\n"
    "friction 0.55 40\n"
    "roll_resist 10 30 1\n"
    "roll_resist 14 40 60\n"
    "roost count=5 dig=0.5 size=0.2 r=80 g=110 b=45 fade_a=-256\n"
    "erode_depth 0.3\n"
    "addtile\n"
    "texture @dirt.png\n"
    "friction 1.15 1\n"
    "friction 1.0 15\n"
    "friction 0.8 40\n"
    "roll_resist 4 12 1\n"
    "roll_resist 6 18 60\n"
    "roost count=12 dig=1 r=125 g=95 b=65 fade_a=-256\n"
    "erode_depth 1\n"
    "addtile\n";

Bytes lighting_text(const TrackLight& light, const std::string& sky_lines)
{
    std::string t;
    t += "sun_vector ";
    put_vec3(&t, light.sun, 6);
    t += "\nsun_color ";
    put_vec3(&t, light.sun_color, 6);
    t += "\nambient ";
    put_vec3(&t, light.ambient, 6);
    t += "\nglobal_ambient [ 0.2 0.2 0.22 ]\n";
    t += "fog [ 0.7 0.78 0.86 ] 0.0004\n";
    t += "dynamic_lighting 1\n";
    t += "near_plane 0.25\n";
    t += "far_plane 4000\n";
    t += sky_lines;
    t += sky_flare_lines(light.sun);
    return text_bytes(t);
}

void put_list(std::string* t, const char* word, const std::vector<int>& list, const TrackLayout& layout)
{
    *t += word;
    *t += '\n';
    for (int i : list) {
        text_int(t, layout.checkpoints[(size_t)i].section_end ? i : 100000 + i);
        *t += ' ';
    }
    *t += '\n';
}

Bytes timing_gates_text(const TrackLayout& layout)
{
    std::string t;
    if (!layout.start_gates.empty()) {
        t += "startinggate:\n";
        for (const TrackStartGate& g : layout.start_gates) {
            const double p[3] = {g.x, 0.0, g.z}; // y is a height above the ground
            put_vec3(&t, p, 6);
            t += ' ';
            text_fixed(&t, g.yaw, 6);
            t += '\n';
        }
    }
    t += "checkpoints:\n";
    for (const TrackCheckpoint& c : layout.checkpoints) {
        text_fixed(&t, c.radius, 6);
        t += ' ';
        const double a[3] = {c.x, c.y, c.z};
        const double b[3] = {c.dx, 0.0, c.dz};
        put_vec3(&t, a, 6);
        t += ' ';
        put_vec3(&t, b, 6);
        t += '\n';
    }
    put_list(&t, "firstlap:", layout.first_lap, layout);
    put_list(&t, "normallap:", layout.normal_lap, layout);
    return text_bytes(t);
}

void put_be32(Bytes* b, uint32_t v)
{
    for (int i = 3; i >= 0; i--)
        b->push_back((uint8_t)(v >> (8 * i)));
}

void png_chunk(Bytes* out, const char* type, const Bytes& data)
{
    put_be32(out, (uint32_t)data.size());
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out->insert(out->end(), body.begin(), body.end());
    put_be32(out, (uint32_t)crc32(crc32(0L, Z_NULL, 0), body.data(), (uInt)body.size()));
}

// "map.png", the HUD's track map: 256 x 256 RGBA over the whole field, row =
// z, the course opaque with a dark edge and everything else transparent.
Bytes map_png(const TrackField* f)
{
    const int side = 256;
    // A map pixel is course when any dirt tile touches it.
    std::vector<uint8_t> course((size_t)side * side, 0);
    for (int tz = 0; tz < f->tiles; tz++)
        for (int tx = 0; tx < f->tiles; tx++) {
            if (f->tile_map[(size_t)tx + (size_t)f->tiles * (size_t)tz] != TILE_DIRT)
                continue;
            int x0 = tx * side / f->tiles, x1 = (tx + 1) * side / f->tiles;
            int y0 = tz * side / f->tiles, y1 = (tz + 1) * side / f->tiles;
            for (int y = y0; y < (y1 > y0 ? y1 : y0 + 1); y++)
                for (int x = x0; x < (x1 > x0 ? x1 : x0 + 1); x++)
                    course[(size_t)x + (size_t)side * (size_t)y] = 1;
        }
    Bytes raw;
    for (int y = 0; y < side; y++) {
        raw.push_back(0); // filter: none
        for (int x = 0; x < side; x++) {
            bool on = course[(size_t)x + (size_t)side * (size_t)y] != 0, edge = false;
            for (int dy = -1; dy <= 1 && !on; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    int u = x + dx, v = y + dy;
                    if (u >= 0 && v >= 0 && u < side && v < side && course[(size_t)u + (size_t)side * (size_t)v])
                        edge = true;
                }
            const uint8_t on_px[4] = {235, 220, 190, 255}, edge_px[4] = {20, 20, 20, 200}, off_px[4] = {0, 0, 0, 0};
            const uint8_t* px = on ? on_px : (edge ? edge_px : off_px);
            raw.insert(raw.end(), px, px + 4);
        }
    }
    Bytes ihdr;
    put_be32(&ihdr, side);
    put_be32(&ihdr, side);
    const uint8_t rest[5] = {8, 6, 0, 0, 0}; // 8-bit RGBA, deflate, no filter choice, no interlace
    ihdr.insert(ihdr.end(), rest, rest + 5);
    uLongf packed_size = compressBound((uLong)raw.size());
    Bytes packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), (uLong)raw.size(), 9) != Z_OK) {
        fprintf(stderr, "kestrel_databuild: compress2 failed\n");
        exit(1);
    }
    packed.resize(packed_size);
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png_chunk(&out, "IHDR", ihdr);
    png_chunk(&out, "IDAT", packed);
    png_chunk(&out, "IEND", Bytes());
    return out;
}

} // namespace

void track_field_init(TrackField* f, int level, double spacing)
{
    f->level = level;
    f->tiles = 1 << level;
    f->size = 2 * f->tiles + 1;
    f->spacing = spacing;
    f->heights.assign((size_t)f->size * (size_t)f->size, 0.0);
    f->tile_map.assign((size_t)f->tiles * (size_t)f->tiles, (uint8_t)TILE_GRASS);
}

double track_height_at(const TrackField* f, double x, double z)
{
    double u = x / f->spacing, v = z / f->spacing;
    int i = (int)std::floor(u), j = (int)std::floor(v);
    double fx = u - i, fz = v - j;
    double h00 = sample(f, i, j), h10 = sample(f, i + 1, j);
    double h01 = sample(f, i, j + 1), h11 = sample(f, i + 1, j + 1);
    return (h00 * (1 - fx) + h10 * fx) * (1 - fz) + (h01 * (1 - fx) + h11 * fx) * fz;
}

void track_write_folder(std::vector<Member>* members, const std::string& folder, const std::string& display_name,
                        TrackField* f, const TrackLight& light, const TrackLayout& layout, bool shadows)
{
    std::string prefix = folder + "/";
    Bytes hf = terrain_hf(f);
    std::vector<uint8_t> shadow = shadows ? cast_shadows(f, light.sun) : std::vector<uint8_t>(f->heights.size(), 0);
    members_add(members, prefix + "desc", text_bytes(display_name + "\n"), false);
    std::vector<Member> sky;
    std::string sky_lines = light.own_sky ? sky_build_track(&sky, prefix, light.sun) : std::string();
    members_add(members, prefix + "lighting", lighting_text(light, sky_lines), false);
    members_add(members, prefix + "tileinfo", text_bytes(kTileinfo), false);
    members_add(members, prefix + "timing_gates", timing_gates_text(layout), false);
    members_add(members, prefix + "terrain.hf", hf, true);
    members_add(members, prefix + "tilemap", Bytes(f->tile_map.begin(), f->tile_map.end()), true);
    members_add(members, prefix + "shadingx2.ppm", shading_ppm(f, light, shadow), true);
    if (shadows)
        members_add(members, prefix + "shadows.pgm", shadows_pgm(f, shadow), true);
    members_add(members, prefix + "map.png", map_png(f), false);
    members->insert(members->end(), sky.begin(), sky.end());
}
