/*
 * Reads text models into single-block parts, caches them by name with their detail levels, poses
 * them on bones and draws them through OpenGL. A load runs from model_load through model_read,
 * model_parse and part_pack, after which build_list compiles display lists, so loading with
 * model_read needs a current GL context. Parts of one model hang on next_part, coarser levels on
 * next_lod. Drawing first picks a level by the distance from model_frame.camera, then walks its
 * parts, ordinary and reflective ones in separate calls. model_settings decides at each step
 * whether shaders or the CPU do the skinning and the environment mapping, and model_generation
 * tells model_sweep which cached models are still wanted.
 */
#include "engine/model.h"

#include <GL/gl.h>
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/file.h"
#include "engine/mem.h"
#include "engine/gl_caps.h"
#include "engine/shader.h"
#include "engine/stream.h"
#include "engine/mathlib.h"

ModelSettings model_settings = {0, 0, 0, 1, 0.0f, 1.0f};
ModelFrame model_frame;
// Copied into a model whenever model_load returns it. Models stamped 0 are passed over by the
// sweep, so whatever is loaded while this is still 0 stays until a load under another value
// restamps it.
int32_t model_generation = 0;
// Holds Model pointers, one for each loaded name; the detail levels are reached through next_lod
// and have no entries of their own.
DynArray model_list;

static const float tiny = 1.0f / 1048576.0f; // 2^-20

static Model* cached(int i) { return *(Model**)dynarray_at(&model_list, i); }

// ---------------------------------------------------------------------------
// Reading

// The values of one part as read, before they are packed into its block.
struct PartData {
    // shininess doubles as a kind code: -1 marks a reflective part, -2 a self-lit one. alpha is
    // used only when shininess is negative.
    float shininess, alpha, colour[3];
    int vertex_count, triangle_count;
    // Flat arrays: 3 floats a vertex for positions and normals, 2 for uvs, and 4 for weights with
    // 4 matching bone indices. The last two stay empty for a part without bones.
    std::vector<float> positions, normals, uvs, weights;
    std::vector<int32_t> indices, triangles;
};

static int finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Reads the vertices and triangles of a part whose counts are known. Arrays grow with the
// data, so a count larger than the file allocates nothing for it. 1, or 0 after a message.
static int read_part_data(Stream* s, const char* name, int bone_count, PartData* d)
{
    // Keeps the influence warning to one message a part instead of one a vertex.
    int warned = 0;
    for (int i = 0; i < d->vertex_count; i++) {
        float v[8];
        if (stream_scanf(s, "%f %f %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) != 8) {
            msg_postf("Error reading model '%.900s': vertex %d is short", name, i);
            return 0;
        }
        // A value that is not finite would spread through the tangents and the skinning, so it
        // rejects the part here.
        if (!finite3(v) || !finite3(v + 3) || !std::isfinite(v[6]) || !std::isfinite(v[7])) {
            msg_postf("Error reading model '%.900s': vertex %d is not finite", name, i);
            return 0;
        }
        d->positions.insert(d->positions.end(), v, v + 3);
        d->normals.insert(d->normals.end(), v + 3, v + 6);
        d->uvs.push_back(v[6]);
        // The second texture coordinate is flipped: 0.25 in the file is stored as 0.75.
        d->uvs.push_back(1.0f - v[7]);
        if (bone_count <= 0)
            continue;
        float w[4] = {0, 0, 0, 0};
        int32_t b[4] = {0, 0, 0, 0};
        // A vertex carries one weight for each bone, in bone order, so the loop counter is the
        // bone index. Weights of 0 or less are read but take no slot.
        for (int l = 0; l < bone_count; l++) {
            float weight;
            if (stream_scanf(s, "%f", &weight) != 1) {
                msg_postf("Error reading model '%.900s': vertex %d is short", name, i);
                return 0;
            }
            if (!std::isfinite(weight)) {
                msg_postf("Error reading model '%.900s': vertex %d is not finite", name, i);
                return 0;
            }
            if (weight <= 0)
                continue;
            // Picks the slot with the smallest weight, the first one on ties, so the first four
            // influences fill slots 0, 1, 2 and 3 in turn.
            int slot = 0;
            for (int k = 1; k < 4; k++)
                if (w[k] < w[slot])
                    slot = k;
            // Kept weights are positive, so a smallest weight other than 0 means that all four
            // slots are taken.
            if (w[slot] != 0 && !warned) {
                msg_postf("Warning: vertex with more than 4 bone influences in '%.900s'", name);
                warned = 1;
            }
            w[slot] = weight;
            b[slot] = l;
        }
        // Summed in double: four large finite weights may not fit a float.
        double sum = (double)w[0] + w[1] + w[2] + w[3];
        // Scales the weights to a sum of 1: 2 and 6 become 0.25 and 0.75. A vertex without any
        // positive weight gets four quarters on bone 0, the initial index, and so follows that
        // bone entirely.
        for (int k = 0; k < 4; k++)
            w[k] = sum > 0 ? (float)(w[k] / sum) : 0.25f;
        d->weights.insert(d->weights.end(), w, w + 4);
        d->indices.insert(d->indices.end(), b, b + 4);
    }
    for (int i = 0; i < d->triangle_count; i++) {
        int t[3];
        if (stream_scanf(s, "%d %d %d", &t[0], &t[1], &t[2]) != 3) {
            msg_postf("Error reading model '%.900s': triangle %d is short", name, i);
            return 0;
        }
        // The drawing, tangent and export code index the vertex arrays with these numbers
        // unchecked, so the range must be enforced here.
        for (int k = 0; k < 3; k++)
            if (t[k] < 0 || t[k] >= d->vertex_count) {
                msg_postf("Error reading model '%.900s': triangle %d has vertex %d of %d", name, i, t[k],
                     d->vertex_count);
                return 0;
            }
        d->triangles.insert(d->triangles.end(), t, t + 3);
    }
    return 1;
}

// Rounds up to a multiple of 8 (36 gives 40, 40 stays 40), which keeps each array behind it
// aligned.
static size_t round8(size_t n) { return (n + 7) & ~(size_t)7; }

// Packs the values read into one block: header, arrays, name.
static Model* part_pack(const PartData& d, const char* name, int bone_count)
{
    size_t nv = (size_t)d.vertex_count, nt = (size_t)d.triangle_count;
    // Skinned parts hold positions, normals and tangents twice: the first vertex_count entries are
    // the pose that is drawn, the second the rest pose model_skin starts from.
    size_t copies = bone_count > 0 ? 2 : 1;
    size_t vec3 = round8(nv * copies * 3 * sizeof(float));
    size_t uv = round8(nv * 2 * sizeof(float));
    size_t w = bone_count > 0 ? round8(nv * 4 * sizeof(float)) : 0;
    size_t bi = bone_count > 0 ? round8(nv * 4 * sizeof(int32_t)) : 0;
    size_t tri = round8(nt * 3 * sizeof(int32_t));
    size_t header = round8(sizeof(Model));
    // For 3 vertices without bones, each of the three vector arrays takes 36 bytes rounded to 40,
    // and the uvs take 24. One free() releases the whole part, name included.
    size_t total = header + 3 * vec3 + uv + w + bi + tri + strlen(name) + 1;
    char* block = (char*)mem_alloc(total);
    // The zeroes also matter as values: next_part and next_lod end their chains, and display_list
    // 0 means no list. Without bones the weight and index pointers stay null.
    memset(block, 0, total);
    Model* m = (Model*)block;
    char* p = block + header;
    m->positions = (float*)p;
    p += vec3;
    m->normals = (float*)p;
    p += vec3;
    m->tangents = (float*)p;
    p += vec3;
    m->uvs = (float*)p;
    p += uv;
    if (bone_count > 0) {
        m->weights = (float*)p;
        p += w;
        m->bone_indices = (int32_t*)p;
        p += bi;
    }
    m->triangles = (int32_t*)p;
    p += tri;
    strcpy(p, name);
    m->name = p;
    m->vertex_count = d.vertex_count;
    m->triangle_count = d.triangle_count;
    m->bone_count = bone_count > 0 ? bone_count : 0;
    m->shininess = d.shininess;
    // An exact comparison works because -1 has an exact float form. model_parse may later raise
    // this flag on the first part for the sake of the others.
    m->reflective = d.shininess == -1.0f;
    m->colour[0] = d.colour[0];
    m->colour[1] = d.colour[1];
    m->colour[2] = d.colour[2];
    // Parts with a shininess of 0 or more ignore the alpha read from the file and get 1.
    m->colour[3] = d.shininess < 0 ? d.alpha : 1.0f;
    size_t n3 = nv * 3;
    // With no vertices the vectors may hold null data, which memcpy must not be given even for 0
    // bytes.
    if (n3) {
        memcpy(m->positions, d.positions.data(), n3 * sizeof(float));
        memcpy(m->normals, d.normals.data(), n3 * sizeof(float));
        memcpy(m->uvs, d.uvs.data(), nv * 2 * sizeof(float));
        if (bone_count > 0) {
            // Fills the rest-pose half with the same values, so an unposed skinned part draws in
            // its rest pose.
            memcpy(m->positions + n3, d.positions.data(), n3 * sizeof(float));
            memcpy(m->normals + n3, d.normals.data(), n3 * sizeof(float));
            memcpy(m->weights, d.weights.data(), nv * 4 * sizeof(float));
            memcpy(m->bone_indices, d.indices.data(), nv * 4 * sizeof(int32_t));
        }
    }
    if (nt)
        memcpy(m->triangles, d.triangles.data(), nt * 3 * sizeof(int32_t));
    // Must come last: it reads the positions, uvs and triangles just copied.
    model_compute_tangents(m);
    return m;
}

// One version 1 or 2 part without a display list; null at the end of the parts (the material
// line does not read) or, with *malformed set, when its data is broken.
static Model* parse_part(Stream* s, const char* name, int bone_count, int* malformed)
{
    PartData d;
    if (stream_scanf(s, "%f %f %f %f %f %d %d", &d.shininess, &d.alpha, &d.colour[0], &d.colour[1],
                     &d.colour[2], &d.vertex_count, &d.triangle_count) != 7)
        return nullptr;
    if (!std::isfinite(d.shininess) || !std::isfinite(d.alpha) || !finite3(d.colour)) {
        msg_postf("Error reading model '%.900s': material is not finite", name);
        *malformed = 1;
        return nullptr;
    }
    // A negative count would skip the read loops and then turn into a huge size_t in part_pack.
    if (d.vertex_count < 0 || d.triangle_count < 0) {
        msg_postf("Error reading model '%.900s': negative count", name);
        *malformed = 1;
        return nullptr;
    }
    if (!read_part_data(s, name, bone_count, &d)) {
        *malformed = 1;
        return nullptr;
    }
    return part_pack(d, name, bone_count);
}

// Declared ahead because build_list records its output into a display list.
static void draw_arrays(Model* part);

// Skinned and reflective parts change their arrays every draw without shaders, so only the
// others are compiled.
static void build_list(Model* part)
{
    if (!model_settings.shader_use && (part->bone_count > 0 || part->shininess < 0))
        return;
    // glGenLists returns 0 on failure; the part then simply keeps drawing from its arrays.
    GLuint list = glGenLists(1);
    if (!list)
        return;
    // Compiling copies the vertex data into the list, so later changes to the arrays do not show
    // in it. Whether tangents and weights are included is likewise fixed by the settings in force
    // now.
    glNewList(list, GL_COMPILE);
    draw_arrays(part);
    glEndList();
    part->display_list = list;
}

// Reads one part for a caller that walks the stream itself; the caller owns the result and frees
// it with model_free_parts. A null result with *malformed 0 means there are no more parts, with 1
// that the data was broken. malformed itself may be null.
Model* model_read_part(Stream* stream, const char* name, int bone_count, int* malformed)
{
    int bad = 0;
    Model* part = parse_part(stream, name, bone_count, &bad);
    if (malformed)
        *malformed = bad;
    if (part)
        build_list(part);
    return part;
}

// The legacy single part: counts, vertices and triangles, white with shininess 32.
static Model* parse_legacy(Stream* s, const char* name)
{
    PartData d;
    if (stream_scanf(s, "%d %d", &d.vertex_count, &d.triangle_count) != 2)
        return nullptr;
    if (d.vertex_count < 0 || d.triangle_count < 0) {
        msg_postf("Error reading model '%.900s': negative count", name);
        return nullptr;
    }
    // A positive shininess makes the part neither reflective nor self-lit, so its alpha ends as 1.
    d.shininess = 32;
    d.alpha = d.colour[0] = d.colour[1] = d.colour[2] = 1;
    if (!read_part_data(s, name, 0, &d))
        return nullptr;
    return part_pack(d, name, 0);
}

// Builds the chain of parts without compiling display lists; model_read adds those afterwards. The
// caller keeps the stream and owns the returned parts.
Model* model_parse(Stream* s, const char* name)
{
    if (!s || !name)
        return nullptr;
    int version = 0;
    int magic = stream_scanf(s, "VX%d", &version);
    if (magic == 0)
        return nullptr; // "VX" and no number
    // A negative result is taken as text that does not begin with "VX". The legacy reader goes on
    // with the same stream, so the failed match must leave the two counts unread.
    if (magic < 0)
        return parse_legacy(s, name);
    if (version != 1 && version != 2) {
        msg_postf("Error reading model '%.900s': version %d", name, version);
        return nullptr;
    }
    // Version 1 files have no bone line and keep 0, which makes read_part_data expect no weights.
    int bone_count = 0;
    if (version == 2) {
        char bone_set[1024];
        // The word after the count is read only to step past it; the width of 1023 leaves room for
        // the terminator.
        if (stream_scanf(s, "%d %1023s", &bone_count, bone_set) != 2)
            return nullptr;
        if (bone_count < 0) {
            msg_postf("Error reading model '%.900s': negative bone count", name);
            return nullptr;
        }
    }
    Model* first = nullptr;
    // tail points at the link to fill next, first itself or the last part's next_part, so parts
    // keep their file order.
    Model** tail = &first;
    for (;;) {
        int bad = 0;
        Model* part = parse_part(s, name, bone_count, &bad);
        // One broken part discards the parts before it too: callers get a whole model or null.
        if (bad) {
            model_free_parts(first);
            return nullptr;
        }
        // The regular end of the list. A file with a valid header and no parts therefore also
        // gives null.
        if (!part)
            break;
        // Lets model_has_reflections look at one part only. With shininess 32 followed by -1, the
        // first part's flag becomes 1 although part_reflective still says 0 for it.
        if (part->reflective && first)
            first->reflective = 1;
        *tail = part;
        tail = &part->next_part;
    }
    return first;
}

// Loads outside the cache: each call reads the file again, and the caller owns the result.
Model* model_read(const char* name)
{
    Stream* s = name ? stream_open(name, "rb") : nullptr;
    if (!s)
        return nullptr;
    Model* model = model_parse(s, name);
    stream_close(s);
    // A legacy part (no bones, shininess 32) always qualifies for a list.
    for (Model* p = model; p; p = p->next_part)
        build_list(p);
    return model;
}

// ---------------------------------------------------------------------------
// The cache

const char* model_name(const Model* model) { return model ? model->name : nullptr; }

// Finds the coarser versions of a model among the indexed files. For "@cars/a.vx" the base is
// "cars/a", and "cars/a_lod3.vx" becomes a level with distance 2^3 = 8.
static void load_levels(Model* model, const char* name)
{
    // Skips the '@', which the indexed names do not carry.
    const char* base_start = name + 1;
    const char* dot = strrchr(base_start, '.');
    if (!dot)
        return;
    size_t base_length = (size_t)(dot - base_start);
    const char* const* all = file_list_all();
    for (int i = 0; all && all[i]; i++) {
        const char* file = all[i];
        // The second comparison runs only after the base has matched, so file is known to have at
        // least base_length characters.
        if (strncmp(file, base_start, base_length) != 0 || strncmp(file + base_length, "_lod", 4) != 0)
            continue;
        const char* number = file + base_length + 4;
        char* end = nullptr;
        double exponent = strtod(number, &end);
        // No number follows "_lod", so this is not a level.
        if (end == number)
            continue;
        float distance = (float)std::pow(2.0, exponent);
        // A name like "_lodnan" or "_lod999" would give a level that sorts nowhere.
        if (!std::isfinite(distance))
            continue;
        // A packed file is opened under its name without ".gz".
        size_t length = strlen(file);
        if (length >= 3 && strcmp(file + length - 3, ".gz") == 0)
            length -= 3;
        char* level_name = (char*)mem_alloc(length + 2);
        level_name[0] = '@';
        memcpy(level_name + 1, file, length);
        level_name[length + 1] = 0;
        Model* level = model_read(level_name);
        free(level_name);
        if (!level)
            continue;
        level->lod_distance = distance;
        level->generation = model->generation;
        // Inserts in ascending distance, which model_choose_lod relies on when it stops at the
        // first level that is too far. A level with an equal distance goes in front of the older
        // one.
        Model** at = &model->next_lod;
        while (*at && (*at)->lod_distance < distance)
            at = &(*at)->next_lod;
        level->next_lod = *at;
        *at = level;
    }
}

// Returns the cached model when the name is known, else reads it with its levels. The cache owns
// the result, so callers must not free it. A failed read is not remembered and is tried again on
// the next call.
Model* model_load(const char* name)
{
    if (!name)
        return nullptr;
    dynarray_init(&model_list, sizeof(Model*));
    for (int i = 0; i < model_list.count; i++) {
        Model* m = cached(i);
        // The first entry equal in either way wins; one that differs only in case is used after a
        // warning instead of loading the file twice.
        if (strcmp(m->name, name) != 0) {
            if (strcasecmp(m->name, name) != 0)
                continue;
            msg_postf("Warning: case mismatch on '%.900s'", name);
        }
        // Restamping on a hit is what keeps the model through the next sweep.
        m->generation = model_generation;
        return m;
    }
    Model* model = model_read(name);
    if (!model)
        return nullptr;
    model->lod_distance = 0;
    model->next_lod = nullptr;
    model->generation = model_generation;
    if (name[0] == '@')
        load_levels(model, name);
    // Without room in the list the model is still handed out, and loaded again next time;
    // it is never freed, like any model the cache cannot sweep.
    dynarray_append(&model_list, &model);
    return model;
}

// Frees this part and those after it, but no other detail levels. Deleting a display list needs
// the GL context in which it was made.
void model_free_parts(Model* part)
{
    while (part) {
        Model* next = part->next_part;
        if (part->display_list)
            glDeleteLists(part->display_list, 1);
        free(part);
        part = next;
    }
}

// Frees the model with all its levels. It does not touch model_list, so a cached model must also
// be taken out of the list, as model_sweep does.
void model_free(Model* model)
{
    while (model) {
        Model* next = model->next_lod;
        model_free_parts(model);
        model = next;
    }
}

void model_sweep()
{
    // If model_generation went from 4 to 5, models loaded again since then carry 5 and stay, while
    // those still at 4 are freed. Going backwards keeps the indices right as dynarray_remove
    // closes the gaps.
    for (int i = model_list.count - 1; i >= 0; i--) {
        Model* m = cached(i);
        if (m->generation == 0 || m->generation == model_generation)
            continue;
        // The message must precede the free, because the name lies inside the model's block.
        if (model_settings.debug_level > 0)
            msg_postf("deleting model %.900s", m->name);
        model_free(m);
        dynarray_remove(&model_list, i);
    }
}

// ---------------------------------------------------------------------------
// Geometry

void model_compute_tangents(Model* part)
{
    // Each vertex tangent is the normalised sum of the tangents of the triangles around it,
    // computed afresh on each call.
    int nv = part->vertex_count;
    float* t = part->tangents;
    memset(t, 0, (size_t)nv * 3 * sizeof(float));
    // Skinned parts are measured in their rest pose, so the result does not depend on how they
    // were last posed.
    const float* p = part->bone_count > 0 ? part->positions + (size_t)nv * 3 : part->positions;
    const float* uv = part->uvs;
    for (int i = 0; i < part->triangle_count; i++) {
        const int32_t* v = part->triangles + (size_t)i * 3;
        float e1[3], e2[3], tangent[3];
        vec3_sub(e1, p + v[1] * 3, p + v[0] * 3);
        vec3_sub(e2, p + v[2] * 3, p + v[0] * 3);
        float du1 = uv[v[1] * 2] - uv[v[0] * 2], dv1 = uv[v[1] * 2 + 1] - uv[v[0] * 2 + 1];
        float du2 = uv[v[2] * 2] - uv[v[0] * 2], dv2 = uv[v[2] * 2 + 1] - uv[v[0] * 2 + 1];
        // Twice the signed area of the triangle in texture space, negative when the mapping is
        // mirrored. For uvs (0,0), (1,0), (0,1) it is 1, the tangent is e1 and b is e2.
        float det = du1 * dv2 - du2 * dv1;
        if (std::fabs(det) >= tiny) {
            float b[3], tb[3], n[3];
            for (int k = 0; k < 3; k++) {
                // Solves the two edge equations for the direction in which u grows while v stays
                // fixed, and b for the reverse.
                tangent[k] = (e1[k] * dv2 - e2[k] * dv1) / det;
                b[k] = (e2[k] * du1 - e1[k] * du2) / det;
            }
            vec3_cross(tb, tangent, b);
            vec3_cross(n, e2, e1);
            // In the unmirrored example tb is e1 x e2 and n its opposite, so the tangent stays.
            // With uvs (0,0), (0,1), (1,0) the determinant is -1, tb equals n, and the tangent
            // turns from e2 to -e2.
            if (!(vec3_dot(tb, n) < 0))
                for (float& c : tangent)
                    c = -c;
        } else {
            // The texture mapping gives no direction, so the longer edge stands in at length
            // 2^-20. Next to ordinary triangles it hardly counts, yet a vertex with nothing else
            // still gets a unit tangent.
            float l1 = vec3_dot(e1, e1), l2 = vec3_dot(e2, e2);
            // All three corners coincide, so a fixed direction replaces the missing edge.
            if (l1 == 0 && l2 == 0) {
                tangent[0] = tiny;
                tangent[1] = tangent[2] = 0;
            } else {
                const float* longer = l1 > l2 ? e1 : e2;
                memcpy(tangent, longer, sizeof tangent);
                vec3_normalise(tangent);
                for (float& c : tangent)
                    c *= tiny;
            }
        }
        for (int k = 0; k < 3; k++)
            for (int c = 0; c < 3; c++)
                t[v[k] * 3 + c] += tangent[c];
    }
    // Tangents that cancel out exactly stay zero, since vec3_normalise leaves a zero vector alone.
    for (int i = 0; i < nv; i++)
        vec3_normalise(t + (size_t)i * 3);
    // The sums were built in the drawn half; the rest half needs the same values for model_skin.
    if (part->bone_count > 0)
        memcpy(t + (size_t)nv * 3, t, (size_t)nv * 3 * sizeof(float));
}

// x' = R0 x + R3 y + R6 z, ...: the bone rotations are stored column by column.
static void rotate_columns(float* out, const float* r, const float* v)
{
    out[0] = r[0] * v[0] + r[3] * v[1] + r[6] * v[2];
    out[1] = r[1] * v[0] + r[4] * v[1] + r[7] * v[2];
    out[2] = r[2] * v[0] + r[5] * v[1] + r[8] * v[2];
}

// Poses a part on the CPU: each vertex becomes the weighted sum of its positions as moved by up to
// four bones. centres and translations hold 3 floats a bone, rotations 9.
void model_skin(Model* part, const float* centres, const float* translations, const float* rotations, int count)
{
    // With shaders the weights and bone indices go to the GPU, so the arrays are left alone. A
    // bone count other than the part's own leaves the previous pose in place.
    if (model_settings.shader_use || count != part->bone_count || count <= 0)
        return;
    size_t nv = (size_t)part->vertex_count;
    // Reading the second half and writing the first means that each pose starts from the rest data
    // and rounding never accumulates.
    const float* rest_p = part->positions + nv * 3;
    const float* rest_n = part->normals + nv * 3;
    const float* rest_t = part->tangents + nv * 3;
    for (size_t i = 0; i < nv; i++) {
        float* p = part->positions + i * 3;
        float* n = part->normals + i * 3;
        float* t = part->tangents + i * 3;
        memset(p, 0, 3 * sizeof(float));
        memset(n, 0, 3 * sizeof(float));
        memset(t, 0, 3 * sizeof(float));
        for (int k = 0; k < 4; k++) {
            float w = part->weights[i * 4 + k];
            if (!(w > 0))
                continue;
            int b = part->bone_indices[i * 4 + k];
            const float* r = rotations + (size_t)b * 9;
            float local[3], out[3];
            // The vertex is turned about the bone's rest centre, then put at the translation. With
            // centre (1,0,0), vertex (2,0,0), a quarter turn taking x to y and translation
            // (5,0,0), local is (1,0,0), out is (0,1,0) and the result is (5,1,0).
            vec3_sub(local, rest_p + i * 3, centres + (size_t)b * 3);
            rotate_columns(out, r, local);
            for (int c = 0; c < 3; c++)
                p[c] += w * (out[c] + translations[(size_t)b * 3 + c]);
            // Normals and tangents are directions, so they are rotated but not moved.
            rotate_columns(out, r, rest_n + i * 3);
            for (int c = 0; c < 3; c++)
                n[c] += w * out[c];
            rotate_columns(out, r, rest_t + i * 3);
            for (int c = 0; c < 3; c++)
                t[c] += w * out[c];
        }
        // Blending shortens directions: equal halves of (1,0,0) and (0,1,0) give a length of about
        // 0.71.
        vec3_normalise(n);
        vec3_normalise(t);
    }
}

// ---------------------------------------------------------------------------
// Drawing

static int multitexture() { return gl_caps.multitexture && gl_caps.glClientActiveTextureARB; }

// Sends the drawn half of the arrays to GL, vertex by vertex or through client arrays. Under
// shaders, texture unit 1 carries the tangents, unit 2 the weights and unit 3 the bone indices, an
// assignment the shaders must share. It also runs while build_list records.
static void draw_arrays(Model* part)
{
    int shaders = model_settings.shader_use && multitexture();
    int bones = part->bone_count > 0;
    if (model_settings.no_vertex_arrays) {
        glBegin(GL_TRIANGLES);
        for (int i = 0; i < part->triangle_count * 3; i++) {
            int v = part->triangles[i];
            if (shaders) {
                gl_caps.glMultiTexCoord3fvARB(GL_TEXTURE1_ARB, part->tangents + v * 3);
                if (bones) {
                    gl_caps.glMultiTexCoord4fvARB(GL_TEXTURE2_ARB, part->weights + v * 4);
                    gl_caps.glMultiTexCoord4ivARB(GL_TEXTURE3_ARB, part->bone_indices + v * 4);
                }
            }
            glNormal3fv(part->normals + v * 3);
            glTexCoord2fv(part->uvs + v * 2);
            // Must come last, since glVertex issues the vertex with the normal and texture
            // coordinates set before it.
            glVertex3fv(part->positions + v * 3);
        }
        glEnd();
        return;
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, part->positions);
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, 0, part->normals);
    // Array calls for texture coordinates act on the selected client unit, so unit 0 is chosen
    // before the uvs are set.
    if (multitexture())
        gl_caps.glClientActiveTextureARB(GL_TEXTURE0_ARB);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, part->uvs);
    if (shaders) {
        gl_caps.glClientActiveTextureARB(GL_TEXTURE1_ARB);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(3, GL_FLOAT, 0, part->tangents);
        if (bones) {
            gl_caps.glClientActiveTextureARB(GL_TEXTURE2_ARB);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(4, GL_FLOAT, 0, part->weights);
            gl_caps.glClientActiveTextureARB(GL_TEXTURE3_ARB);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(4, GL_INT, 0, part->bone_indices);
        }
    }
    glDrawElements(GL_TRIANGLES, part->triangle_count * 3, GL_UNSIGNED_INT, part->triangles);
    if (shaders) {
        // Units 2 and 3 are switched off even for parts without bones; disabling an array that is
        // already off does nothing.
        for (GLenum unit : {GL_TEXTURE3_ARB, GL_TEXTURE2_ARB, GL_TEXTURE1_ARB}) {
            gl_caps.glClientActiveTextureARB(unit);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
    }
    // Leaves unit 0 selected, both for the disable below and for code that draws afterwards.
    if (multitexture())
        gl_caps.glClientActiveTextureARB(GL_TEXTURE0_ARB);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

static void draw_part(Model* part)
{
    // Counted here rather than in draw_arrays, so that parts drawn from a display list are
    // included.
    model_frame.vertices += part->vertex_count;
    model_frame.triangles += part->triangle_count;
    if (part->display_list)
        glCallList(part->display_list);
    else
        draw_arrays(part);
}

// Returns the coarsest level already due at this distance, or the model itself. With levels at 8
// and 32, scale 1 and bias 0, a distance of 20 picks the level at 8. The larger lod_scale or
// lod_bias, the sooner coarse levels appear.
const Model* model_choose_lod(const Model* model, const float position[3])
{
    if (!model)
        return nullptr;
    float d[3];
    vec3_sub(d, position, model_frame.camera);
    float distance = std::sqrt(vec3_dot(d, d));
    float reach = model_settings.lod_scale * distance;
    const Model* chosen = model;
    for (const Model* level = model->next_lod; level; level = level->next_lod) {
        // The sign is tested first because squaring would lose it: a level whose distance the bias
        // brings to 0 or below always qualifies.
        float from = level->lod_distance - model_settings.lod_bias;
        if (from > 0 && from * from > reach * reach)
            break;
        chosen = level;
    }
    return chosen;
}

// The part's own kind: the first part's flag also speaks for the parts after it.
static int part_reflective(const Model* part) { return part->shininess == -1.0f; }

static Model* choose(Model* model, const float* position, int count, const float* centres,
                     const float* translations, const float* rotations)
{
    // The cast only drops the const that model_choose_lod added; the level belongs to the model
    // passed in.
    Model* level = (Model*)model_choose_lod(model, position);
    shader_set_bones(count, centres, translations, rotations);
    return level;
}

// Draws the parts up to the first reflective one, so a model must list its ordinary parts first.
// No matrix is set here: the model's transform has to be in place already, and position only
// serves to choose the level.
void model_draw_skinned(Model* model, const float*, const float position[3], const float*,
                        const float* centres, const float* translations, const float* rotations, int count)
{
    if (!model)
        return;
    Model* level = choose(model, position, count, centres, translations, rotations);
    for (Model* part = level; part && !part_reflective(part); part = part->next_part) {
        int self_lit = part->shininess == -2.0f;
        // A self-lit part shows its colour through the ambient term alone: the global ambient and
        // the diffuse and specular reflections are black, while light 0's ambient is the part's
        // colour.
        if (self_lit) {
            const float black[4] = {0, 0, 0, 1};
            glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
            glLightfv(GL_LIGHT0, GL_AMBIENT, part->colour);
            glMaterialfv(GL_FRONT, GL_DIFFUSE, black);
            glMaterialfv(GL_FRONT, GL_SPECULAR, black);
            glMaterialf(GL_FRONT, GL_SHININESS, 1.0f);
        } else {
            glMaterialfv(GL_FRONT, GL_SPECULAR, part->colour);
            // Shininess is raised to at least 0.125, which also covers negative codes other than
            // -1 and -2.
            glMaterialf(GL_FRONT, GL_SHININESS, part->shininess > 0.125f ? part->shininess : 0.125f);
        }
        if (part->bone_count > 0)
            model_skin(part, centres, translations, rotations, count);
        draw_part(part);
        if (self_lit) {
            // Puts back the frame's ambient light and a white diffuse material for whatever is
            // drawn next. Specular and shininess can stay, because each later part drawn here sets
            // its own.
            const float* a = model_frame.light_model_ambient;
            const float* l = model_frame.light_ambient;
            const float model_ambient[4] = {a[0], a[1], a[2], 1};
            const float light_ambient[4] = {l[0], l[1], l[2], 1};
            const float white[4] = {1, 1, 1, 1};
            glLightModelfv(GL_LIGHT_MODEL_AMBIENT, model_ambient);
            glLightfv(GL_LIGHT0, GL_AMBIENT, light_ambient);
            glMaterialfv(GL_FRONT, GL_DIFFUSE, white);
        }
    }
}

// With 0 bones a skinned part is drawn in the pose its arrays hold, because model_skin refuses the
// count.
void model_draw(Model* model, const float eye[3], const float position[3], const float rotation[9])
{
    model_draw_skinned(model, eye, position, rotation, nullptr, nullptr, nullptr, 0);
}

// Sphere-style environment coordinates of the part seen from eye, into its uvs.
static void environment_uvs(Model* part, const float* eye, const float* position, const float* r)
{
    float x = position[0] - eye[0], y = position[1] - eye[1], z = position[2] - eye[2];
    // Turns the vector from the eye to the model into the model's own axes, once for the whole
    // part. rotation is stored row by row here, unlike the bone rotations.
    float d[3] = {r[0] * x + r[3] * y + r[6] * z, r[1] * x + r[4] * y + r[7] * z, r[2] * x + r[5] * y + r[8] * z};
    for (int i = 0; i < part->vertex_count; i++) {
        const float* p = part->positions + i * 3;
        const float* n = part->normals + i * 3;
        float v[3] = {d[0] + p[0], d[1] + p[1], d[2] + p[2]};
        float vn = 2 * vec3_dot(v, n);
        // Mirrors the view direction at the normal, v - 2(v.n)n, which expects a unit normal:
        // (0,-1,0) against (0,1,0) gives (0,1,0).
        float rf[3] = {v[0] - vn * n[0], v[1] - vn * n[1], v[2] - vn * n[2]};
        // The transposed product turns the reflection back into world axes, so the environment
        // stays fixed while the model turns.
        float w[3] = {r[0] * rf[0] + r[1] * rf[1] + r[2] * rf[2], r[3] * rf[0] + r[4] * rf[1] + r[5] * rf[2],
                      r[6] * rf[0] + r[7] * rf[1] + r[8] * rf[2]};
        float length = std::sqrt(vec3_dot(w, w));
        float flat = std::sqrt(w[0] * w[0] + w[2] * w[2]);
        float u = 0.5f, vv = 0.5f;
        // Straight up or down (or a zero normal) has no direction around the axis.
        if (length > 0 && flat > 0) {
            float c = w[1] / length;
            // Rounding may push the quotient slightly past 1, where acos would give NaN.
            c = c > 1 ? 1 : (c < -1 ? -1 : c);
            // The factor is 1 / (2 pi), so q runs from 0 for straight up to 0.5 for straight down.
            // A reflection along +x has c = 0 and q = 0.25, giving the coordinates (0.75, 0.5).
            float q = std::acos(c) * 0.15915494309189535f;
            u = q * w[0] / flat + 0.5f;
            vv = q * w[2] / flat + 0.5f;
        }
        // Overwrites the uvs read from the file; drawing this part without shaders depends on the
        // latest call.
        part->uvs[i * 2] = u;
        part->uvs[i * 2 + 1] = vv;
    }
}

// Draws only the reflective parts of the chosen level. Blending, the environment texture and the
// transform are left to the caller.
void model_draw_reflective_skinned(Model* model, const float eye[3], const float position[3],
                                   const float rotation[9], const float* centres, const float* translations,
                                   const float* rotations, int count)
{
    if (!model)
        return;
    Model* level = choose(model, position, count, centres, translations, rotations);
    for (Model* part = level; part; part = part->next_part) {
        if (!part_reflective(part))
            continue;
        // When eye or rotation is null, the part keeps the uvs it has.
        if (!model_settings.shader_use && eye && rotation)
            environment_uvs(part, eye, position, rotation);
        // Alpha is multiplied into the colour while the alpha sent is 1: alpha 0.5 with colour (1,
        // 0.8, 0) gives (0.5, 0.4, 0).
        float a = part->colour[3];
        glColor4f(a * part->colour[0], a * part->colour[1], a * part->colour[2], 1.0f);
        if (part->bone_count > 0)
            model_skin(part, centres, translations, rotations, count);
        draw_part(part);
    }
}

void model_draw_reflective(Model* model, const float eye[3], const float position[3], const float rotation[9])
{
    model_draw_reflective_skinned(model, eye, position, rotation, nullptr, nullptr, nullptr, 0);
}

// Tests the flag of the first part, which model_parse raises for the whole chain, so the parts
// need no walk.
int model_has_reflections(const Model* model)
{
    return model && model->reflective && model_settings.reflections;
}

// Outlines a single part without following next_part, from the arrays as they stand, so a part
// skinned on the CPU appears in its last pose.
void model_draw_wireframe(const Model* part)
{
    if (!part)
        return;
    for (int i = 0; i < part->triangle_count; i++) {
        glBegin(GL_LINE_LOOP);
        for (int k = 0; k < 3; k++)
            glVertex3fv(part->positions + part->triangles[i * 3 + k] * 3);
        glEnd();
    }
}

// ---------------------------------------------------------------------------
// POV-Ray

static void pov_vectors(Stream* s, const char* title, const float* v, int count)
{
    // Writes the count first, then the vectors with a comma after all but the last.
    stream_printf(s, "\t%s {\n", title);
    stream_printf(s, "\t\t%d\n", count);
    for (int i = 0; i < count; i++)
        stream_printf(s, "\t\t<%f,%f,%f>%s\n", v[i * 3], v[i * 3 + 1], v[i * 3 + 2], i + 1 < count ? "," : "");
    stream_printf(s, "\t}\n");
}

// Writes one part as a mesh2 object. Vertices, normals and uvs are listed in the same order and
// number, so the face indices fit all three lists. Only the drawn half of a skinned part's arrays
// is exported.
void model_export_pov(const Model* part, Stream* s)
{
    if (!part || !s)
        return;
    int nv = part->vertex_count, nt = part->triangle_count;
    stream_printf(s, "mesh2 {\n");
    pov_vectors(s, "vertex_vectors", part->positions, nv);
    pov_vectors(s, "normal_vectors", part->normals, nv);
    stream_printf(s, "\tuv_vectors {\n");
    stream_printf(s, "\t\t%d\n", nv);
    for (int i = 0; i < nv; i++)
        stream_printf(s, "\t\t<%f,%f>%s\n", part->uvs[i * 2], part->uvs[i * 2 + 1], i + 1 < nv ? "," : "");
    stream_printf(s, "\t}\n");
    stream_printf(s, "\tface_indices {\n");
    stream_printf(s, "\t\t%d\n", nt);
    for (int i = 0; i < nt; i++) {
        const int32_t* t = part->triangles + i * 3;
        stream_printf(s, "\t\t<%d,%d,%d>%s\n", (int)t[0], (int)t[1], (int)t[2], i + 1 < nt ? "," : "");
    }
    stream_printf(s, "\t}\n");
    stream_printf(s, "}\n");
}
