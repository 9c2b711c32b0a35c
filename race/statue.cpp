// Statues: creation from the "statues" file and the start gates, the statue grid, saving,
// and the two drawing passes.
#include "race/statue.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/gl_caps.h"
#include "engine/mem.h"
#include "engine/model.h"
#include "engine/shader.h"
#include "engine/stream.h"
#include "engine/texture.h"
#include "engine/widget.h"
#include "race/game.h"
#include "race/render_detail.h"
#include "race/lighting.h"
#include "race/race_tick.h"
#include "race/render_world.h"
#include "race/track.h"
#include "riders/shape.h"
#include "terrain/terrain.h"

// Grown with realloc, so a pointer into it may not survive statue_create; an index does.
Statue* statues = nullptr;
int statue_count = 0;
// Eight by eight cells, cell = row * 8 + column, with rows along z and columns along x. Each cell
// lists the indices of statues with a shape that reach into it.
int* statue_grid_cells[64] = {};
int statue_grid_counts[64] = {};
float statue_geometric_detail = 20.0f;

static int statue_capacity = 0;
static int grid_capacity[64] = {};
static bool warned_full = false;

// Keeps file names relative: a leading slash, a colon anywhere (as in a drive letter) and a ".."
// component are refused, as are null and empty names.
int statue_name_safe(const char* name)
{
    if (!name || !*name)
        return 0;
    if (name[0] == '/' || name[0] == '\\' || strchr(name, ':'))
        return 0;
    // Any ".." component, whatever the separator.
    for (const char* p = name; *p; p++) {
        // A component also starts right after a leading '@', so "@../x" is refused, while dots
        // inside a name, as in "a..b.png", pass.
        bool start = p == name || p[-1] == '/' || p[-1] == '\\' || (p == name + 1 && name[0] == '@');
        if (start && p[0] == '.' && p[1] == '.' && (p[2] == 0 || p[2] == '/' || p[2] == '\\'))
            return 0;
    }
    return 1;
}

// With suffix ".png" and replacement "_norm.png", the name "wall.png" loads "wall_norm.png". Gives
// 0 when the name does not end in the suffix or the new path is too long.
uint32_t track_load_suffix_texture(const char* name, const char* suffix, const char* replacement)
{
    size_t n = strlen(name), k = strlen(suffix);
    if (n < k || strcmp(name + n - k, suffix) != 0)
        return 0;
    char path[2048];
    if (snprintf(path, sizeof path, "%.*s%s", (int)(n - k), name, replacement) >= (int)sizeof path)
        return 0;
    return texture_load(path);
}

static bool ends_with(const char* s, const char* tail)
{
    size_t n = strlen(s), k = strlen(tail);
    return n >= k && strcmp(s + n - k, tail) == 0;
}

// Tries name with its tail from `from` replaced by kind + each extension.
static uint32_t try_companions(const char* name, const char* from, const char* kind, const char* middle)
{
    static const char* const exts[] = {".seq", ".png", ".ppm"};
    for (const char* ext : exts) {
        char path[2048];
        if (snprintf(path, sizeof path, "%.*s%s%s%s", (int)(from - name), name, kind, middle, ext) >=
            (int)sizeof path)
            continue;
        if (uint32_t t = texture_load(path))
            return t;
    }
    return 0;
}

// For "brick-repeat.png" and kind "_norm" this tries "brick_norm-repeat.seq", then .png and .ppm;
// the first that loads wins. Failing those, a model "hut.x" leads to "hut_norm" with the same
// extensions. A texture name without a dot gives 0 and the model is not tried.
uint32_t statue_find_map(const char* texture_name, const char* model_name, const char* kind)
{
    if (!texture_name)
        return 0;
    bool repeat = ends_with(texture_name, "-repeat.png") || ends_with(texture_name, "-repeat.ppm") ||
                  ends_with(texture_name, "-repeat.seq");
    const char* tail = strrchr(texture_name, repeat ? '-' : '.');
    if (!tail)
        return 0;
    if (uint32_t t = try_companions(texture_name, tail, kind, repeat ? "-repeat" : ""))
        return t;
    if (model_name)
        if (const char* dot = strrchr(model_name, '.'))
            return try_companions(model_name, dot, kind, "");
    return 0;
}

// Derives the height and rotation from x, z, yaw and height_offset. Without terrain heights the
// offset is the height itself and the rotation is the identity, whatever the yaw.
static void seat(Statue* s)
{
    s->position[1] = terrain->heights ? terrain_height_at(terrain, s->position[0], s->position[2]) + s->height_offset
                                      : s->height_offset;
    if (terrain->heights) {
        terrain_orientation_at(terrain, s->rotation, s->position[0], s->position[2], s->yaw);
    } else {
        static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        memcpy(s->rotation, identity, sizeof identity);
    }
}

// For use after the ground or the statue's place has changed. The grid is not updated, so a change
// of x or z also needs statue_grid_rebuild.
void statue_reseat(int i)
{
    if (i >= 0 && i < statue_count)
        seat(&statues[i]);
}

// Returns the new index, or the last existing one (-1 when there is none) when the list is full or
// memory runs out. The new statue is not entered in the grid; statue_grid_insert or
// statue_grid_rebuild does that.
int statue_create(float x, float height_offset, float z, float yaw, const char* model_name,
                  const char* texture_name, const char* shape_name)
{
    if (statue_count >= STATUE_MAX) {
        if (!warned_full)
            msg_postf("Warning: more than %d statues; the rest are left out", STATUE_MAX);
        warned_full = true;
        return statue_count - 1;
    }
    Statue s;
    memset(&s, 0, sizeof s);
    s.position[0] = x;
    s.position[2] = z;
    s.height_offset = height_offset;
    s.yaw = yaw;
    // A yaw of 3.25 or more also sets the distance beyond which the statue turns to the camera: 5
    // gives 2^5 = 32 units. For a smaller yaw, 0 turns this off.
    s.face_viewer_distance = yaw >= 3.25f ? powf(2.0f, yaw) : 0.0f;
    // Interned because the statue keeps the pointers, while statue_read passes names from buffers
    // on its stack.
    s.model_name = model_name ? mem_intern(model_name) : nullptr;
    s.texture_name = texture_name ? mem_intern(texture_name) : nullptr;
    s.shape_name = shape_name ? mem_intern(shape_name) : nullptr;
    if (model_name) {
        s.model = model_load(model_name);
        if (!s.model)
            msg_postf("Warning: missing model file %.900s", model_name);
    }
    if (s.model && texture_name) {
        s.texture = texture_load(texture_name);
        if (game_render_detail.shader_use) {
            s.normal_map = statue_find_map(texture_name, model_name, "_norm");
            s.specular_map = statue_find_map(texture_name, model_name, "_spec");
        }
    }
    if (shape_name) {
        s.shape = shape_instance(shape_name);
        if (!s.shape)
            msg_postf("Warning: missing shape file %.900s", shape_name);
    }
    s.contact_tick = 0;
    seat(&s);
    if (statue_count == statue_capacity) {
        int capacity = statue_capacity ? statue_capacity * 2 : 64;
        // On failure realloc leaves the old array intact; the new shape instance has to be given
        // back, as no statue in the list holds it.
        Statue* grown = (Statue*)realloc(statues, sizeof(Statue) * capacity);
        if (!grown) {
            shape_free(s.shape);
            return statue_count - 1;
        }
        statues = grown;
        statue_capacity = capacity;
    }
    statues[statue_count] = s;
    return statue_count++;
}

const char* statue_shape_file(int i)
{
    return i >= 0 && i < statue_count ? statues[i].shape_name : nullptr;
}

static const char* name_or_none(const char* name) { return strcmp(name, "null") == 0 ? nullptr : name; }

// Reads entries until one does not give all seven fields; statues made before it stay. A rejected
// entry has already been consumed, so the loop simply goes on with the next one.
int statue_read(Stream* stream)
{
    int created = 0;
    for (;;) {
        float v[4];
        char model[1024], texture[1024], shape[1024];
        if (stream_scanf(stream, "[ %f %f %f ] %f %1023s %1023s %1023s ", &v[0], &v[1], &v[2], &v[3], model,
                         texture, shape) != 7)
            break;
        // Text such as nan can read as a float, and it would spread into the height, the rotation
        // and the grid cells.
        bool finite = true;
        for (float f : v)
            finite = finite && std::isfinite(f);
        if (!finite) {
            msg_postf("Warning: statue with a bad position or yaw skipped");
            continue;
        }
        const char* names[3] = {name_or_none(model), name_or_none(texture), name_or_none(shape)};
        bool safe = true;
        for (const char* n : names)
            if (n && !statue_name_safe(n)) {
                msg_postf("Warning: statue file name '%.900s' refused", n);
                safe = false;
            }
        if (!safe)
            continue;
        // Nothing to draw and nothing to hit: not worth a statue.
        bool has_model = names[0] && model_load(names[0]);
        bool has_shape = names[2] && shape_load(names[2]);
        if ((names[0] || names[2]) && !has_model && !has_shape) {
            msg_postf("Warning: statue without model %.450s or shape %.450s skipped",
                      names[0] ? names[0] : "null", names[2] ? names[2] : "null");
            continue;
        }
        // Tested here as well, because statue_create returns an index even when full, and the
        // count of created statues would be wrong.
        if (statue_count >= STATUE_MAX) {
            msg_postf("Warning: more than %d statues; the rest are left out", STATUE_MAX);
            break;
        }
        statue_create(v[0], v[1], v[2], v[3], names[0], names[1], names[2]);
        created++;
    }
    return created;
}

int statue_load(const char* path)
{
    Stream* stream = stream_open(path, "rb");
    if (!stream)
        return 0;
    int created = statue_read(stream);
    stream_close(stream);
    return created;
}

int statue_save_to(const char* path, int first_own)
{
    Stream* stream = stream_open(path, "wb");
    if (!stream) {
        msg_post("Can't open 'statues'\n");
        return 0;
    }
    for (int i = first_own < 0 ? 0 : first_own; i < statue_count; i++) {
        const Statue* s = &statues[i];
        // Saves the offset above the ground, not position[1], so that loading seats the statue on
        // the terrain again.
        stream_printf(stream, "[%f %f %f] %f %s %s %s\n", s->position[0], s->height_offset, s->position[2], s->yaw,
                      s->model_name ? s->model_name : "null", s->texture_name ? s->texture_name : "null",
                      s->shape_name ? s->shape_name : "null");
    }
    if (!stream_close_checked(stream)) {
        msg_post("Can't write 'statues'\n");
        return 0;
    }
    return 1;
}

int statue_save()
{
    char path[1100];
    if (!game_track_folder ||
        snprintf(path, sizeof path, "@%s/statues", game_track_folder) >= (int)sizeof path) {
        msg_post("Can't open 'statues'\n");
        return 0;
    }
    return statue_save_to(path, track_first_own_statue);
}

// Capacity goes 16, 32, 64 and so on. When memory runs out the cell keeps its old list and the
// statue is left out of it.
static void cell_append(int cell, int i)
{
    if (statue_grid_counts[cell] == grid_capacity[cell]) {
        int capacity = grid_capacity[cell] ? grid_capacity[cell] * 2 : 16;
        int* grown = (int*)realloc(statue_grid_cells[cell], sizeof(int) * capacity);
        if (!grown)
            return;
        statue_grid_cells[cell] = grown;
        grid_capacity[cell] = capacity;
    }
    statue_grid_cells[cell][statue_grid_counts[cell]++] = i;
}

// Enters a statue in each cell that the square around its radius touches: columns 3 to 4 on row 2
// are cells 19 and 20. One index can thus be in several cells. Statues without a shape are left
// out.
void statue_grid_insert(int i)
{
    if (i < 0 || i >= statue_count || !statues[i].shape)
        return;
    const Statue* s = &statues[i];
    float r = shape_get_radius(s->shape), e = terrain->extent;
    if (!(e > 0))
        return;
    int c0 = race_statue_cell(s->position[0] - r, e), c1 = race_statue_cell(s->position[0] + r, e);
    int r0 = race_statue_cell(s->position[2] - r, e), r1 = race_statue_cell(s->position[2] + r, e);
    for (int row = r0; row <= r1; row++)
        for (int col = c0; col <= c1; col++)
            cell_append(row * 8 + col, i);
}

// Counts go to zero but the buffers and their capacities stay, so a rebuild can reuse them.
void statue_grid_rebuild()
{
    for (int k = 0; k < 64; k++)
        statue_grid_counts[k] = 0;
    for (int i = 0; i < statue_count; i++)
        statue_grid_insert(i);
}

void statue_grid_build() { statue_grid_rebuild(); }

void statue_grid_free()
{
    for (int k = 0; k < 64; k++) {
        free(statue_grid_cells[k]);
        statue_grid_cells[k] = nullptr;
        statue_grid_counts[k] = 0;
        // Cleared along with the pointer: a leftover capacity would make cell_append write through
        // null.
        grid_capacity[k] = 0;
    }
}

// Frees the shape instances, which belong to the statues; models and textures are not freed here.
// The grid still holds the old indices afterwards, so it has to be rebuilt or freed too.
void statue_free_all()
{
    for (int i = 0; i < statue_count; i++)
        shape_free(statues[i].shape);
    free(statues);
    statues = nullptr;
    statue_count = 0;
    statue_capacity = 0;
    warned_full = false;
}

int statue_draw(Statue* s, const float camera[3], int reflective)
{
    if (!s->model)
        return 0;
    float v[3] = {camera[0] - s->position[0], camera[1] - s->position[1], camera[2] - s->position[2]};
    float d2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    float d = statue_geometric_detail;
    // At a detail of 10 or less, statues farther than 20 * d * d units are dropped: 500 units at
    // 5, 2000 at 10. Both sides are squared to avoid a root.
    if (d <= 10 && d2 > (20 * d * d) * (20 * d * d))
        return 0;
    float f = s->face_viewer_distance;
    if (f != 0) {
        // With no bias and a scale of 1, a distance of 32 makes the statue face the camera from
        // more than 32 units away. Nearer, it keeps the rotation it last had.
        float k = f - model_settings.lod_bias;
        if (k * k < d2 * model_settings.lod_scale * model_settings.lod_scale) {
            float h = std::sqrt(v[0] * v[0] + v[2] * v[2]);
            if (h > 0) {
                // Columns: x = up x z, y = up, z toward the camera, all horizontal.
                float zx = v[0] / h, zz = v[2] / h;
                const float m[9] = {zz, 0, zx, 0, 1, 0, -zx, 0, zz};
                memcpy(s->rotation, m, sizeof m);
            }
        }
    }
    glPushMatrix();
    glTranslatef(s->position[0], s->position[1], s->position[2]);
    const float* r = s->rotation;
    // The rotation is stored by rows and OpenGL takes columns, hence the transposed order.
    const float gl[16] = {r[0], r[3], r[6], 0, r[1], r[4], r[7], 0, r[2], r[5], r[8], 0, 0, 0, 0, 1};
    glMultMatrixf(gl);
    glColor4f(1, 1, 1, 1);
    if (reflective)
        model_draw_reflective(s->model, camera, s->position, s->rotation);
    else
        model_draw(s->model, camera, s->position, s->rotation);
    glPopMatrix();
    return 1;
}

static bool shaders_on() { return game_render_detail.shader_use && gl_caps.glActiveTextureARB; }

// Leaves unit 0 active, which the plain glBindTexture calls of the drawing passes rely on.
static void bind_unit(int unit, uint32_t texture)
{
    gl_caps.glActiveTextureARB(GL_TEXTURE0_ARB + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    if (texture)
        glEnable(GL_TEXTURE_2D);
    else
        glDisable(GL_TEXTURE_2D);
    gl_caps.glActiveTextureARB(GL_TEXTURE0_ARB);
}

// Draws in two passes: lit and alpha blended with each statue's own texture, then the environment
// texture added on top for models with reflections. Statues without a texture are in neither.
void statue_draw_all(const float camera[3])
{
    if (statue_count <= 0)
        return;
    WidgetSetting detail = widget_setting_find("Model Geometric Detail");
    if (detail.record)
        statue_geometric_detail = (float)widget_setting_value("Model Geometric Detail");
    bool shaders = shaders_on();
    if (shaders)
        shader_use(SHADER_LIT);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const float material[4] = {1, 1, 1, render_bike_alpha};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, material);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, material);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);

    // These mirror what this pass has bound on each unit, so that a texture is bound only when it
    // changes.
    uint32_t bound = 0, unit1 = 0, unit2 = 0;
    bool any_spec = false;
    glBindTexture(GL_TEXTURE_2D, 0);
    for (int i = 0; i < statue_count; i++) {
        Statue* s = &statues[i];
        if (!s->model || !s->texture)
            continue;
        if (s->texture != bound) {
            glBindTexture(GL_TEXTURE_2D, s->texture);
            bound = s->texture;
            render_stats.texture_changes++;
        }
        if (shaders) {
            if (s->normal_map != unit1) {
                bind_unit(1, s->normal_map);
                unit1 = s->normal_map;
            }
            if (s->specular_map != unit2) {
                bind_unit(2, s->specular_map);
                unit2 = s->specular_map;
                any_spec = any_spec || unit2;
            }
            shader_use(s->specular_map ? SHADER_NORM_SPEC_LIT : s->normal_map ? SHADER_NORM_LIT : SHADER_LIT);
        }
        statue_draw(s, camera, 0);
    }
    if (shaders) {
        if (any_spec || unit2)
            bind_unit(2, 0);
        // Emptied to match last_normal, which starts at 0 below; a leftover normal map would
        // otherwise stay bound for the first statues without one.
        bind_unit(1, 0);
        unit1 = 0;
        shader_use(SHADER_ENV);
    }

    glDisable(GL_LIGHTING);
    glBlendFunc(GL_ONE, GL_ONE);
    glBindTexture(GL_TEXTURE_2D, lighting_environment);
    uint32_t last_normal = 0;
    for (int i = 0; i < statue_count; i++) {
        Statue* s = &statues[i];
        if (!s->model || !s->texture || !model_has_reflections(s->model))
            continue;
        // Unit 0 keeps the environment texture for the whole pass, so only the normal map and the
        // program change between statues.
        if (shaders && s->normal_map != last_normal) {
            bind_unit(1, s->normal_map);
            last_normal = s->normal_map;
            shader_use(s->normal_map ? SHADER_NORM_ENV : SHADER_ENV);
        }
        statue_draw(s, camera, 1);
    }
    if (shaders && last_normal)
        bind_unit(1, 0);
    // Leaves plain state for what is drawn next: no blending, no texture on unit 0 and the fixed
    // program.
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (shaders)
        shader_use(SHADER_FIXED);
}
