// Tile types from "tileinfo" (keyword lines, one "addtile" per type) or the legacy
// one-line-per-type "texturelist", and the transition codes from texture file names.
#include "terrain/tile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/file.h"
#include "engine/mem.h"
#include "engine/stream.h"
#include "engine/texture.h"
#include "engine/mathlib.h"
#include "terrain/terrain.h"

// Turns a track's tile description text into the per-type rows of Terrain, and finds a type again
// from a world position. Both readers take one path: reset the tables, fill a scratch TileType
// from text, commit it into the row numbered tile_count, and after the last line derive the
// transition codes from the collected base names. Bad text does not fail a read, so both return 1;
// messages go out through the tile_post pointer. The warning counters and the name table are
// static and shared, so two reads must not overlap.
void (*tile_post)(const char* text) = msg_post;

static const float min_speed = 9.5367431640625e-07f;  // 2^-20

// Warnings of one read: the first few are posted, the rest counted.
static int warnings_posted, warnings_dropped;

static void post_warning(const char* text)
{
    if (warnings_posted < tile_max_warnings) {
        warnings_posted++;
        tile_post(text);
    } else {
        warnings_dropped++;
    }
}

static void warnings_start() { warnings_posted = warnings_dropped = 0; }

// Posts the summary straight through tile_post: the limit is already used up by then, so
// post_warning would only count it as one more dropped. With 5 dropped the text ends in "and 5
// more". The counters end at zero.
static void warnings_end(const char* file)
{
    if (warnings_dropped > 0) {
        char text[128];
        snprintf(text, sizeof text, "%s warning: ... and %d more\n", file, warnings_dropped);
        tile_post(text);
    }
    warnings_start();
}

// Both bounds are inclusive. A value inside them passes silently; one outside is reported under
// name and replaced by the nearer bound. clamped may be null and is only ever set, so one flag can
// gather several calls.
static float clamp_range(float v, float lo, float hi, const char* name, int* clamped)
{
    if (v >= lo && v <= hi)
        return v;
    char text[128];
    snprintf(text, sizeof text, "tileinfo warning: %s %g out of range %g..%g, clamped\n", name, (double)v,
             (double)lo, (double)hi);
    post_warning(text);
    if (clamped)
        *clamped = 1;
    // A NaN fails the range test above and would come back as hi here, so callers make sure the
    // value is finite first.
    return v < lo ? lo : hi;
}

// The ranges of every number that reaches the physics or the roost, by roost field.
struct RoostRange {
    float lo, hi;
};
// Looked up by position in roost_fields, so the twelve entries must stay in the order of its float
// fields, which come first there. Colour and fade bytes have no range here.
static const RoostRange roost_ranges[] = {
    {0, 1000}, {0, 100}, {0, 1000}, {-7, 7}, {-7, 7}, {0, 1000}, {0, 1000}, {0, 100},
    {0, 100}, {0, 100}, {0, 100}, {0, 1000}};
static const RoostRange erosion_ranges[erode_param_count] = {
    {0, 100}, {0, 1e4f}, {0, 1e4f}, {0, 100}, {0, 100}, {0, 100}, {0, 1000}, {0, 1000}};

// kind 0 marks a slot no "roost" line has filled; roost_line changes it to 1 and a non-zero
// "splash=" to 2. Parameters a line leaves out keep the values set here.
RoostType tile_default_roost()
{
    RoostType r;
    r.kind = 0;
    r.texture = 0;
    r.count = 10.0f;
    r.dig = 1.0f;
    r.slip_threshold = 4.0f;
    r.slow_angle = math_pi_f / 2;
    r.fast_angle = 0.19634955f;
    r.slow_speed = 0.0f;
    r.fast_speed = 64.0f;
    r.size = 0.25f;
    r.grow = 4.0f;
    r.drag = 0.5f;
    r.vscale = 1.0f;
    r.randomize = 15.0f;
    r.r = r.g = r.b = r.a = 255;
    r.fade_r = r.fade_g = r.fade_b = 0;
    // Already in stored units: roost_word divides a fade by 128, so this equals "fade_a=-256" in a
    // file.
    r.fade_a = -2;
    return r;
}

// Overwrites the whole record, including texture and pixels, without releasing them. After commit
// that is right, because the terrain row then holds both.
void tile_default(TileType* tile)
{
    memset(tile, 0, sizeof *tile);
    for (int k = 0; k < tile_max_points; k++) {
        tile->friction_speeds[k] = 0.0f;
        tile->friction_values[k] = 1.0f;
        tile->roll_speeds[k] = 0.0f;
        tile->roll_resist[k][0] = 5.0f;
        tile->roll_resist[k][1] = 15.0f;
    }
    // Gives slot 0 a real speed, so a type without friction or roll_resist lines still has one
    // point. The counts remain 0, so the first such line overwrites this slot, while speed 0 in
    // later slots marks the end of the points.
    tile->friction_speeds[0] = 1.0f;
    tile->roll_speeds[0] = 1.0f;
    RoostType roost = tile_default_roost();
    // The default roost texture is only loaded when a slot is actually filled.
    for (int k = 0; k < tile_max_roost; k++)
        tile->roost[k] = roost;
    static const float erosion[erode_param_count] = {1.0f, 50.0f, 150.0f, 2.0f, 4.0f, 0.25f, 10.0f, 15.0f};
    memcpy(tile->erosion, erosion, sizeof erosion);
}

// Reads a finite float; 0 when the text does not start with one.
static int read_float(const char* text, float* out)
{
    // Only the leading number counts, so "12abc" reads as 12. "inf" and "nan" also scan as floats,
    // hence the finite test. On failure *out is left untouched.
    float v;
    if (sscanf(text, "%f", &v) != 1 || !std::isfinite(v))
        return 0;
    *out = v;
    return 1;
}

// Float to int by truncation, clamped so that the conversion is always defined.
static int truncate_int(float v)
{
    // 2147483520 is 2^31 - 128, the largest float below 2^31; converting a float of 2^31 or more
    // to int is undefined.
    if (v >= 2147483520.0f)
        return 2147483520;
    if (v <= -2147483520.0f)
        return -2147483520;
    return (int)v;
}

static void base_name_of(const char* texture, char* out, size_t size)
{
    // Accepts names with or without the leading '@', since tileinfo passes its argument as written
    // and texturelist passes the bare name. "@tracks/x/dirt.png" gives "dirt.png".
    const char* p = texture[0] == '@' ? texture + 1 : texture;
    const char* slash = strrchr(p, '/');
    if (slash)
        p = slash + 1;
    snprintf(out, size, "%s", p);
}

// The name comes from the track: resolved through the search folders only.
static void load_texture(const Terrain* t, TileType* tile, const char* name)
{
    char safe[1100];
    // A refused name leaves texture 0 and pixels null, but the type still gets its row, so the
    // indices of later types do not shift.
    if (!file_data_name(safe, sizeof safe, name))
        return;
    // Method 1 keeps the image in memory with its size; methods 2 and 3 keep only a texture name.
    if (t->method == 1)
        tile->pixels = image_load(safe, &tile->width, &tile->height);
    else
        tile->texture = texture_load(safe);
}

// Points sorted by speed exactly as the file order exchanges them.
static void sort_points(TileType* tile)
{
    // An exchange sort that does not keep equal speeds in file order: speeds 2 (A), 2 (B), 1
    // become 1, 2 (B), 2 (A). A stable sort would change which of two equal points comes first.
    // Only the points read are sorted; including the unused slots would bring their speed 0 to the
    // front.
    for (int i = 0; i < tile->friction_count; i++)
        for (int j = i + 1; j < tile->friction_count; j++)
            if (tile->friction_speeds[j] < tile->friction_speeds[i]) {
                float s = tile->friction_speeds[i], v = tile->friction_values[i];
                tile->friction_speeds[i] = tile->friction_speeds[j];
                tile->friction_values[i] = tile->friction_values[j];
                tile->friction_speeds[j] = s;
                tile->friction_values[j] = v;
            }
    for (int i = 0; i < tile->roll_count; i++)
        for (int j = i + 1; j < tile->roll_count; j++)
            if (tile->roll_speeds[j] < tile->roll_speeds[i]) {
                float s = tile->roll_speeds[i], a = tile->roll_resist[i][0], b = tile->roll_resist[i][1];
                tile->roll_speeds[i] = tile->roll_speeds[j];
                tile->roll_resist[i][0] = tile->roll_resist[j][0];
                tile->roll_resist[i][1] = tile->roll_resist[j][1];
                tile->roll_speeds[j] = s;
                tile->roll_resist[j][0] = a;
                tile->roll_resist[j][1] = b;
            }
}

// Copies whole columns, unused slots included, so nothing of the row's earlier content survives.
// The pixels pointer itself is copied, not the image, so from here the terrain row refers to the
// scratch tile's image.
static void commit(Terrain* t, int index, const TileType* tile)
{
    memcpy(t->friction_speeds[index], tile->friction_speeds, sizeof tile->friction_speeds);
    memcpy(t->friction_values[index], tile->friction_values, sizeof tile->friction_values);
    memcpy(t->roll_speeds[index], tile->roll_speeds, sizeof tile->roll_speeds);
    memcpy(t->roll_resist[index], tile->roll_resist, sizeof tile->roll_resist);
    memcpy(t->roost[index], tile->roost, sizeof tile->roost);
    memcpy(t->erosion[index], tile->erosion, sizeof tile->erosion);
    t->tile_textures[index] = tile->texture;
    t->tile_pixels[index] = tile->pixels;
    t->tile_widths[index] = tile->width;
    t->tile_heights[index] = tile->height;
}

// Every row starts with the defaults, so rows past tile_count (the tile map's 255 with
// no types at all) read sane values.
static void reset_tables(Terrain* t, TileType* tile)
{
    // This clears the texture names and pixel pointers of every row without releasing them, so an
    // earlier set must be released before a read.
    tile_default(tile);
    for (int k = 0; k < tile_max_types; k++) {
        commit(t, k, tile);
        // The code of a plain tile: its own index in both the upper and the lower type field, with
        // mask 0. Type 3 gives 0x30300.
        t->tile_codes[k] = k << 16 | k << 8;
    }
    t->tile_count = 0;
}

static void warn(const char* format, const char* arg)
{
    char text[1100];
    snprintf(text, sizeof text, format, arg);
    post_warning(text);
}

// Ties a "name=" prefix to a byte offset in RoostType, so one loop can set any field. kind decides
// how the number is converted and how wide the write is, so it must match the field's type.
struct RoostField {
    const char* prefix;
    size_t offset;
    int kind;  // 0 float, 1 colour byte, 2 fade byte
};

#define ROOST_FLOAT(name) {#name "=", offsetof(RoostType, name), 0}
static const RoostField roost_fields[] = {
    ROOST_FLOAT(count), ROOST_FLOAT(dig), ROOST_FLOAT(slip_threshold), ROOST_FLOAT(slow_angle),
    ROOST_FLOAT(fast_angle), ROOST_FLOAT(slow_speed), ROOST_FLOAT(fast_speed), ROOST_FLOAT(size),
    ROOST_FLOAT(grow), ROOST_FLOAT(drag), ROOST_FLOAT(vscale), ROOST_FLOAT(randomize),
    {"r=", offsetof(RoostType, r), 1}, {"g=", offsetof(RoostType, g), 1},
    {"b=", offsetof(RoostType, b), 1}, {"a=", offsetof(RoostType, a), 1},
    {"fade_r=", offsetof(RoostType, fade_r), 2}, {"fade_g=", offsetof(RoostType, fade_g), 2},
    {"fade_b=", offsetof(RoostType, fade_b), 2}, {"fade_a=", offsetof(RoostType, fade_a), 2},
};
#undef ROOST_FLOAT

// Applies one "name=value" word to a roost slot. The last word for a field wins.
static void roost_word(RoostType* r, const char* word)
{
    if (strncmp(word, "texture=", 8) == 0) {
        r->texture = texture_load_data(word + 8);
        return;
    }
    if (strncmp(word, "splash=", 7) == 0) {
        // "splash=0" or an unreadable number leaves kind as it was; there is no warning.
        float v = 0.0f;
        if (read_float(word + 7, &v) && v != 0.0f)
            r->kind = 2;
        return;
    }
    // The '=' is part of each prefix, so "r=" cannot match "randomize=" and table order does not
    // affect the matching.
    for (const RoostField& f : roost_fields) {
        size_t len = strlen(f.prefix);
        if (strncmp(word, f.prefix, len) != 0)
            continue;
        float v = 0.0f;
        int ok = read_float(word + len, &v);
        if (!ok) {
            char name[32];
            snprintf(name, sizeof name, "%.*s", (int)(len - 1), f.prefix);
            warn("tileinfo warning: bad %s\n", name);
            // A bad number stores 0, not the default the slot held. Zero lies inside every roost
            // range, so no second warning follows.
            v = 0.0f;
        }
        char* field = (char*)r + f.offset;
        if (f.kind == 0) {
            // The position in roost_fields doubles as the index into roost_ranges, which holds for
            // float entries only.
            const RoostRange& range = roost_ranges[&f - roost_fields];
            char name[32];
            snprintf(name, sizeof name, "%.*s", (int)(len - 1), f.prefix);
            v = clamp_range(v, range.lo, range.hi, name, nullptr);
            memcpy(field, &v, sizeof v);
        }
        else if (f.kind == 1)
            *(uint8_t*)field = (uint8_t)truncate_int(v);
        else
            *(int8_t*)field = (int8_t)truncate_int(v * (1.0f / 128.0f));
        return;
    }
    warn("tileinfo warning: unknown roost parameter '%.40s'\n", word);
}

static bool roost_separator(char c)
{
    return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\b';
}

// Claims the next slot, then splits the rest of the line into words for roost_word. When all slots
// are taken the whole line is ignored.
static void roost_line(TileType* tile, const char* arg)
{
    if (tile->roost_count >= tile_max_roost) {
        post_warning("tileinfo warning: too many roost types\n");
        return;
    }
    RoostType* r = &tile->roost[tile->roost_count++];
    r->kind = 1;
    // Set before the words are read, so that a "texture=" word can replace it.
    r->texture = texture_load("@roost.png");
    char word[1024];
    const char* p = arg;
    for (;;) {
        while (*p && roost_separator(*p))
            p++;
        if (!*p)
            break;
        size_t len = 0;
        while (*p && !roost_separator(*p)) {
            // A quote may open in the middle of a word: the marks are dropped and blanks between
            // them are kept, so texture="my roost.png" arrives as one word, texture=my roost.png.
            // A missing closing quote runs to the end of the line.
            if (*p == '"') {
                p++;
                while (*p && *p != '"') {
                    // Characters beyond the buffer are skipped but still consumed, which keeps the
                    // scan moving and leaves room for the final zero.
                    if (len + 1 < sizeof word)
                        word[len++] = *p;
                    p++;
                }
                if (*p == '"')
                    p++;
                continue;
            }
            if (len + 1 < sizeof word)
                word[len++] = *p;
            p++;
        }
        word[len] = 0;
        roost_word(r, word);
    }
}

// The base names of one read's tile types (main thread only); kept, not allocated per read.
static char tile_names[tile_max_types][1024];

// The position is also the index into erosion_ranges and tile->erosion, so these tables and the
// defaults in tile_default must keep one order.
static const char* const erode_keywords[erode_param_count] = {
    "erode_depth", "erode_lower", "erode_upper", "erode_displacement",
    "erode_radius", "erode_max_slope", "erode_off_speed", "erode_on_speed"};

// Runs after the last line because a transition may name types listed further down. A name that is
// no transition gets the plain code of its own index.
static void compute_codes(Terrain* t, char (*names)[1024], int count)
{
    const char* list[tile_max_types];
    for (int k = 0; k < count; k++)
        list[k] = names[k];
    for (int k = 0; k < count; k++) {
        int code = tile_match_name(names[k], list, count);
        t->tile_codes[k] = code == -1 ? (k << 16 | k << 8) : code;
    }
}

// Keyword lines build up the scratch tile in any order, and "addtile" stores it as the next type
// and starts again from the defaults, so no setting carries over to the following type.
int tile_read_tileinfo(Terrain* t, Stream* stream)
{
    TileType* tile = (TileType*)mem_alloc(sizeof(TileType));
    char (*names)[1024] = tile_names;
    reset_tables(t, tile);
    warnings_start();
    char line[1024];
    // The count is tested first, so a full table stops the read before another line is taken and
    // tile_count stays a valid row index inside the loop.
    while (t->tile_count < tile_max_types && stream_gets(stream, line, sizeof line)) {
        // Checked after reading, so the line that crosses the limit is dropped as well. The
        // message bypasses the warning limit.
        if (stream->position > tile_max_file_bytes) {
            tile_post("tileinfo warning: longer than 1 MiB, the rest is ignored\n");
            break;
        }
        char* p = line;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            p++;
        if (!*p)
            continue;
        char* key = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            p++;
        char* key_end = p;
        while (*p == ' ' || *p == '\t')
            p++;
        char* arg = p;
        // The key is ended only after arg has been found. With a zero already at key_end, the loop
        // skipping blanks would stop at once and arg would be empty.
        arg[strcspn(arg, "\r\n")] = 0;
        *key_end = 0;

        if (strcmp(key, "texture") == 0) {
            load_texture(t, tile, arg);
            base_name_of(arg, tile->base_name, sizeof tile->base_name);
        } else if (strcmp(key, "friction") == 0) {
            float value, speed;
            if (tile->friction_count >= tile_max_points) {
                post_warning("tileinfo warning: too many friction points\n");
            } else if (sscanf(arg, "%f %f", &value, &speed) != 2 || !std::isfinite(value) || !std::isfinite(speed)) {
                post_warning("tileinfo warning: bad friction parameters\n");
            } else {
                int k = tile->friction_count++;
                // Negative friction becomes 0 silently, while a value above the maximum is clamped
                // with a warning. The roll_resist values below follow the same rule.
                tile->friction_values[k] = value < 0.0f ? 0.0f : clamp_range(value, 0.0f, tile_max_friction, "friction", nullptr);
                // A point at speed 0 would look like the end of the table, so zero and negative
                // speeds are raised to 2^-20.
                tile->friction_speeds[k] = speed <= min_speed ? min_speed : clamp_range(speed, 0.0f, tile_max_speed, "friction speed", nullptr);
            }
        } else if (strcmp(key, "roll_resist") == 0) {
            float a, b, speed;
            if (tile->roll_count >= tile_max_points) {
                post_warning("tileinfo warning: too many roll_resist points\n");
            } else if (sscanf(arg, "%f %f %f", &a, &b, &speed) != 3 || !std::isfinite(a) || !std::isfinite(b) ||
                       !std::isfinite(speed)) {
                post_warning("tileinfo warning: bad roll_resist parameters\n");
            } else {
                int k = tile->roll_count++;
                tile->roll_resist[k][0] = a < 0.0f ? 0.0f : clamp_range(a, 0.0f, tile_max_roll_resist, "roll_resist", nullptr);
                tile->roll_resist[k][1] = b < 0.0f ? 0.0f : clamp_range(b, 0.0f, tile_max_roll_resist, "roll_resist", nullptr);
                tile->roll_speeds[k] = speed <= min_speed ? min_speed : clamp_range(speed, 0.0f, tile_max_speed, "roll_resist speed", nullptr);
            }
        } else if (strcmp(key, "roost") == 0) {
            roost_line(tile, arg);
        } else if (strcmp(key, "addtile") == 0) {
            // Sorting has to come before commit, which copies the points as they stand.
            sort_points(tile);
            commit(t, t->tile_count, tile);
            memcpy(names[t->tile_count], tile->base_name, sizeof tile->base_name);
            t->tile_count++;
            tile_default(tile);
        } else {
            int e = 0;
            while (e < erode_param_count && strcmp(key, erode_keywords[e]) != 0)
                e++;
            if (e < erode_param_count) {
                float v;
                if (read_float(arg, &v))
                    tile->erosion[e] = clamp_range(v, erosion_ranges[e].lo, erosion_ranges[e].hi, erode_keywords[e], nullptr);
                else
                    warn("tileinfo warning: bad %s\n", erode_keywords[e]);
            } else {
                warn("tileinfo warning: Unknown identifier '%.950s'\n", key);
            }
        }
    }
    compute_codes(t, names, t->tile_count);
    free(tile);
    warnings_end("tileinfo");
    return 1;
}

// Each non-blank line is one complete type: three optional numbers (friction and two roll
// resistances), then a texture name. The single friction and roll points keep the speed of 1 from
// tile_default.
int tile_read_texturelist(Terrain* t, Stream* stream)
{
    TileType* tile = (TileType*)mem_alloc(sizeof(TileType));
    char (*names)[1024] = tile_names;
    reset_tables(t, tile);
    warnings_start();
    char line[1024];
    while (t->tile_count < tile_max_types && stream_gets(stream, line, sizeof line)) {
        if (stream->position > tile_max_file_bytes) {
            tile_post("texturelist warning: longer than 1 MiB, the rest is ignored\n");
            break;
        }
        char* p = line;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v')
            p++;
        if (!*p)
            continue;
        p[strcspn(p, "\r\n")] = 0;
        float friction = 1.0f, a = 5.0f, b = 15.0f;
        int used = 0;
        const char* name = p;
        // %n is not counted in the result and gives the offset of the name after the blanks: "1.0
        // 5 15 dirt.png" sets used to 9, which leaves "dirt.png".
        if (sscanf(p, "%f %f %f %n", &friction, &a, &b, &used) >= 3 && used > 0) {
            if (std::isfinite(friction) && std::isfinite(a) && std::isfinite(b)) {
                name = p + used;
            } else {
                warn("texturelist warning: bad parameters '%.900s'\n", p);
                friction = 1.0f;
                a = 5.0f;
                b = 15.0f;
                // The numbers are skipped even when they are not finite, so the type still loads
                // its texture, with default values.
                name = p + used;
            }
        } else {
            // A partial match has already overwritten some values: "2.0 4 dirt.png" sets friction
            // to 2 and a to 4 before failing. They are restored and the whole line is taken as the
            // name.
            friction = 1.0f;
            a = 5.0f;
            b = 15.0f;
        }
        tile_default(tile);
        tile->friction_count = tile->roll_count = 1;
        tile->friction_values[0] = clamp_range(friction, 0.0f, tile_max_friction, "friction", nullptr);
        tile->roll_resist[0][0] = clamp_range(a, 0.0f, tile_max_roll_resist, "roll_resist", nullptr);
        tile->roll_resist[0][1] = clamp_range(b, 0.0f, tile_max_roll_resist, "roll_resist", nullptr);
        tile->roost[0].kind = 1;
        tile->roost[0].texture = texture_load("@roost.png");
        tile->roost_count = 1;
        char path[1100];
        snprintf(path, sizeof path, "@%s", name);
        load_texture(t, tile, path);
        base_name_of(name, tile->base_name, sizeof tile->base_name);
        commit(t, t->tile_count, tile);
        memcpy(names[t->tile_count], tile->base_name, sizeof tile->base_name);
        t->tile_count++;
    }
    compute_codes(t, names, t->tile_count);
    free(tile);
    warnings_end("texturelist");
    return 1;
}

// First tile whose base name up to its first '.' equals text[0..len).
static int find_stem(const char* text, size_t len, const char* const* names, int count)
{
    // The lengths must be equal, so "gra" does not match "grass.png". With duplicate names the
    // lowest index wins.
    for (int k = 0; k < count; k++) {
        size_t stem = strcspn(names[k], ".");
        if (stem == len && strncmp(names[k], text, len) == 0)
            return k;
    }
    return -1;
}

// Packs the first type in bits 16 and up, the second in bits 8 to 15 and a four-bit mask below.
// With grass at 2 and dirt at 5, "grass-dirt-0110.png" gives 0x20506. The result is -1 when the
// name lacks the needed dashes or a part matches no type.
int tile_match_name(const char* name, const char* const* names, int count)
{
    const char* dash = strchr(name, '-');
    if (!dash)
        return -1;
    int i = find_stem(name, (size_t)(dash - name), names, count);
    if (i < 0)
        return -1;
    const char* rest = dash + 1;
    // "grass-alt2.png" is a variant of grass and gets its plain code. The digit is required, so a
    // type whose name merely begins with "alt" can still be the second part.
    if (strncmp(rest, "alt", 3) == 0 && rest[3] >= '0' && rest[3] <= '9')
        return i << 16 | i << 8;
    const char* dash2 = strchr(rest, '-');
    if (!dash2)
        return -1;
    int j = find_stem(rest, (size_t)(dash2 - rest), names, count);
    if (j < 0)
        return -1;
    const char* m = dash2 + 1;
    int mask = 0;
    for (int k = 0; k < 4; k++) {
        // Fewer than four binary digits yield the type pair with mask 0. The terminating zero also
        // fails this test, so the loop does not read past a short name.
        if (m[k] != '0' && m[k] != '1')
            return i << 16 | j << 8;
        // The first digit ends up as the highest bit: 0110 builds 0, 1, 3, 6.
        mask = mask << 1 | (m[k] - '0');
    }
    return i << 16 | j << 8 | mask;
}

// Returns the type index stored in the tile map; positions outside the field get the nearest
// border tile.
int tile_at(const Terrain* t, float x, float z)
{
    int n = 1 << t->level;
    float u = terrain_cell_coord(t, x), v = terrain_cell_coord(t, z);
    // A tile spans two height cells per side, so cells 4 and 5 both belong to tile 2. With a
    // spacing of 1, x = 5.3 floors to cell 5 and then tile 2.
    int tx = (int)std::floor(u) >> 1, tz = (int)std::floor(v) >> 1;
    // The cell coordinate may be -1 or size, which would index outside the map. NaN arrives as -1
    // and so ends at tile 0.
    tx = tx < 0 ? 0 : (tx >= n ? n - 1 : tx);
    tz = tz < 0 ? 0 : (tz >= n ? n - 1 : tz);
    return t->tile_map[tx + n * tz];
}
