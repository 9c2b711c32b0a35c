/*
 * Builds GLSL sources from shared bodies and per-slot defines, compiles and links them into one
 * table of programs, and switches between them while drawing. A build goes from shader_sources
 * through shader_compile_program to the sampler units, and a failure on the way empties the table.
 * Callers select a slot with shader_use before sending bones, because uniforms go to the program
 * in use. The functions share shader_programs, whose current slot must agree with what GL has
 * bound.
 */
#include "engine/shader.h"

#include "engine/gl_caps.h"
#include "platform/quil_log.h"

#include <string>
#include <vector>

// Zeroed at start, which already means fixed function and no programs. The locations start at 0
// too, a valid GL location, so the build sets them to -1 before the first lookup.
ShaderPrograms shader_programs;

const char* const shader_slot_names[SHADER_SLOTS] = {
    "fixed", "lit", "env", "norm_lit", "norm_env", "norm_spec_lit", "terrain_normals", "terrain",
};

// The programs are written for GLSL 1.10 (no #version line, so each source can begin with
// MAX_BONE). One vertex and one fragment body serve slots 1-5 and 7; the defines a slot
// puts in front of them choose its parts.
//   BONES          the bone transform of models (uniforms nbones, bone_c, bone_t, bone_r)
//   TANGENT        the tangent in texture coordinates 1 follows the normal
//   LIGHTING       light 0 with the material, specular and fog
//   NORMAL_MAP     the normal comes from "nmap" in the tangent frame
//   SPEC_MAP       the specular colour and exponent come from "smap"
//   ENV            sphere-style environment lookup through "envmat", lit by the vertex colour
//   TERRAIN        the ground's normal and specular maps, no bones
#define SHADER_HEADER "#define MAX_BONE 10\n"

// Each vertex blends four bones: r * (position - c) + t, times the weight. Positions are not
// divided by the weight total, so the weights must add up to 1; normals are normalised afterwards.
// An unused index is still looked up, so it must lie in 0..9 even with weight 0. nbones only turns
// the blend on or off. The light counts as a direction: its position is normalised without
// subtracting the vertex.
static const char shader_object_vertex[] = R"glsl(
varying vec3 viewer;
varying vec2 uv;
#ifdef LIGHTING
varying vec3 light;
varying vec4 diffuse;
varying vec4 ambient;
#endif
#ifdef BONES
varying vec3 normal;
#ifdef TANGENT
varying vec3 tangent;
#endif
uniform int nbones;
uniform vec3 bone_c[MAX_BONE];
uniform vec3 bone_t[MAX_BONE];
uniform mat3 bone_r[MAX_BONE];

vec3 sum_position;
vec3 sum_normal;
vec3 sum_tangent;

// Bone indexes arrive as floats in texture coordinates 3, weights in 2.
void add_bone(float index, float weight)
{
    int b = int(index);
    mat3 r = bone_r[b];
    sum_position += (r * (gl_Vertex.xyz - bone_c[b]) + bone_t[b]) * weight;
    sum_normal += (r * gl_Normal) * weight;
#ifdef TANGENT
    sum_tangent += (r * gl_MultiTexCoord1.xyz) * weight;
#endif
}
#endif

void main()
{
    uv = gl_MultiTexCoord0.xy;
#ifdef LIGHTING
    light = normalize(gl_LightSource[0].position.xyz);
    diffuse = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;
    ambient = gl_FrontMaterial.ambient * gl_LightSource[0].ambient
            + gl_LightModel.ambient * gl_FrontMaterial.ambient;
    ambient.a = min(ambient.a, 1.0);
#endif
#ifdef ENV
    gl_FrontColor = gl_Color;
#endif
#ifdef BONES
    if (nbones > 0) {
        sum_position = vec3(0.0);
        sum_normal = vec3(0.0);
        sum_tangent = vec3(0.0);
        add_bone(gl_MultiTexCoord3.x, gl_MultiTexCoord2.x);
        add_bone(gl_MultiTexCoord3.y, gl_MultiTexCoord2.y);
        add_bone(gl_MultiTexCoord3.z, gl_MultiTexCoord2.z);
        add_bone(gl_MultiTexCoord3.w, gl_MultiTexCoord2.w);
        viewer = (gl_ModelViewMatrix * vec4(sum_position, 1.0)).xyz;
        normal = normalize(gl_NormalMatrix * sum_normal);
#ifdef TANGENT
        tangent = normalize(gl_NormalMatrix * sum_tangent);
#endif
        gl_Position = gl_ModelViewProjectionMatrix * vec4(sum_position, 1.0);
        return;
    }
    normal = normalize(gl_NormalMatrix * gl_Normal);
#ifdef TANGENT
    tangent = normalize(gl_NormalMatrix * gl_MultiTexCoord1.xyz);
#endif
#endif
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    viewer = eye.xyz / eye.w;
    gl_Position = ftransform();
}
)glsl";

// A slot's vertex variant must write the varyings read here: NORMAL_MAP needs TANGENT there, and
// TERRAIN omits normal because its vertex variant has no BONES. The fog factor 1.4427 is 1/ln 2,
// so exp2 yields e^(-density * z). In ENV, acos times 1/(2 pi) gives a radius of 0 to 0.5 around
// the texture's centre. The 0.125 keeps mapped exponents above 0, as pow(0, 0) is undefined. Alpha
// 255 gives 128.125 and selects the material's shininess; 254 gives about 127.62 and does not.
static const char shader_object_fragment[] = R"glsl(
uniform sampler2D tex;
varying vec3 viewer;
varying vec2 uv;
#ifndef TERRAIN
varying vec3 normal;
#endif

#ifdef LIGHTING
varying vec3 light;
varying vec4 diffuse;
varying vec4 ambient;

float ndl;
float rdl;

void light_terms(vec3 n)
{
    ndl = dot(n, light);
    rdl = max(dot(reflect(normalize(viewer), n), light), 0.0);
    if (ndl < 0.0) {
        ndl = 0.0;
        rdl = 0.0;
    }
}

// Exponential fog by the fragment's depth over w, as fixed function with GL_EXP.
vec3 fog(vec3 c)
{
    float z = gl_FragCoord.z / gl_FragCoord.w;
    float f = clamp(exp2(-1.4426950408889634 * gl_Fog.density * z), 0.0, 1.0);
    return mix(gl_Fog.color.rgb, c, f);
}
#endif

#if defined(NORMAL_MAP) || defined(TERRAIN)
uniform sampler2D nmap;
#endif
#if defined(SPEC_MAP) || defined(TERRAIN)
uniform sampler2D smap;
#endif
#ifdef NORMAL_MAP
varying vec3 tangent;

vec3 mapped_normal(vec3 n)
{
    vec3 t = normalize(tangent - n * dot(n, tangent));
    vec3 b = cross(n, t);
    vec3 m = texture2D(nmap, uv).rgb * 2.0 - 1.0;
    return normalize(t * m.x + b * m.y + n * m.z);
}
#endif

#ifdef ENV
uniform mat3 envmat;
#endif

void main()
{
#ifdef TERRAIN
    vec3 m = texture2D(nmap, uv).rgb;
    float len = m.y;
    vec3 n = m * 2.0 - 1.0;
    n.y = sqrt(max(1.0 - n.z * n.z - n.x * n.x, 0.0));
    n = normalize(gl_NormalMatrix * n);
    light_terms(n);
    vec4 colour = ambient;
    colour.rgb += diffuse.rgb * ndl * len;
    colour *= texture2D(tex, uv);
    vec4 s = texture2D(smap, uv);
    float exponent = s.g * 128.0 + 0.125;
    colour.rgb += s.r * gl_LightSource[0].specular.rgb * pow(rdl, exponent) * len;
    colour.rgb = fog(colour.rgb);
    gl_FragColor = colour;
#else
    vec3 n = normalize(normal);
#ifdef NORMAL_MAP
    n = mapped_normal(n);
#endif
#ifdef ENV
    vec3 v = normalize(envmat * reflect(viewer, n));
    vec2 t = normalize(v.xz) * acos(clamp(v.y, -1.0, 1.0)) * 0.15915494309189535;
    gl_FragColor = texture2D(tex, t + 0.5) * gl_Color;
#else
    light_terms(n);
    vec4 colour = ambient;
    colour.rgb += diffuse.rgb * ndl;
    colour *= texture2D(tex, uv);
#ifdef SPEC_MAP
    vec4 s = texture2D(smap, uv);
    float exponent = s.a * 128.0 + 0.125;
    // Full alpha in the map means "use the material's shininess".
    if (exponent >= 127.875)
        exponent = gl_FrontMaterial.shininess;
    colour.rgb += s.rgb * gl_LightSource[0].specular.rgb * pow(rdl, exponent);
#else
    colour.rgb += gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb
                * pow(rdl, gl_FrontMaterial.shininess);
#endif
    colour.rgb = fog(colour.rgb);
    gl_FragColor = colour;
#endif
#endif
}
)glsl";

// Slot 6 draws into the ground's normal texture: a tile's normal map turned into the
// ground's frame. Texture matrix 1 maps the position to the base normal texture.
static const char shader_terrain_normals_vertex[] = R"glsl(
varying vec2 uv;
varying vec2 tc;

void main()
{
    vec4 t = gl_TextureMatrix[1] * gl_Vertex;
    tc = t.xy / t.w;
    uv = gl_MultiTexCoord0.xy;
    gl_Position = ftransform();
}
)glsl";

// Green in the ground's normal texture holds a light factor, not y, so y is rebuilt as sqrt(1 -
// x*x - z*z) here and in the TERRAIN fragment, and the factor passes through unchanged. The tile's
// normal is turned by the screen direction of u, then placed in a frame built around the base
// normal. If x and z together are longer than 126/128 = 0.984, y is dropped and the rest
// shortened: (0.995, 0.1, 0) becomes (0.984, 0, 0).
static const char shader_terrain_normals_fragment[] = R"glsl(
uniform sampler2D tex;
uniform sampler2D base;
varying vec2 uv;
varying vec2 tc;

void main()
{
    // The tile's u axis on screen, so the map turns with the tile.
    vec2 m0 = normalize(vec2(dFdx(uv.x), -dFdy(uv.x)));
    vec2 m1 = vec2(-m0.y, m0.x);
    vec4 c = texture2D(tex, uv);
    vec3 n = c.xzy * 2.0 - 1.0;
    n.x = -n.x;
    vec2 h = vec2(n.x, n.z);
    n.x = dot(h, m0);
    n.z = dot(h, m1);

    vec4 b = texture2D(base, tc);
    float baselen = b.y;
    vec3 r0 = vec3(1.0, 0.0, 0.0);
    vec3 r1 = b.xyz * 2.0 - 1.0;
    r1.y = sqrt(max(1.0 - r1.z * r1.z - r1.x * r1.x, 0.0));
    vec3 r2 = normalize(cross(r0, r1));
    r0 = normalize(cross(r1, r2));
    n = normalize(r0 * n.x + r1 * n.y + r2 * n.z);
    // Keep the stored normal inside the range the 8-bit texture can still tell apart.
    const float edge = 126.0 / 128.0;
    if (n.x * n.x + n.z * n.z > edge * edge) {
        n.y = 0.0;
        n = n * (edge / length(n));
    }
    vec3 o = (n + 1.0) * 0.5;
    o.y = baselen;
    gl_FragColor = vec4(o, c.a);
}
)glsl";

namespace {

struct ShaderSource {
    const char* vertex_defines;
    const char* vertex_body;
    const char* fragment_defines;
    const char* fragment_body;
};

// Rows follow ShaderSlot order. Row 0 is never read, since the build starts at slot 1; building a
// std::string from its nulls would be undefined, which is why slot 6 has empty strings instead.
const ShaderSource shader_sources[SHADER_SLOTS] = {
    {nullptr, nullptr, nullptr, nullptr},
    {"#define BONES\n#define LIGHTING\n", shader_object_vertex, "#define LIGHTING\n", shader_object_fragment},
    {"#define BONES\n#define ENV\n", shader_object_vertex, "#define ENV\n", shader_object_fragment},
    {"#define BONES\n#define TANGENT\n#define LIGHTING\n", shader_object_vertex,
     "#define LIGHTING\n#define NORMAL_MAP\n", shader_object_fragment},
    {"#define BONES\n#define TANGENT\n#define ENV\n", shader_object_vertex, "#define ENV\n#define NORMAL_MAP\n",
     shader_object_fragment},
    {"#define BONES\n#define TANGENT\n#define LIGHTING\n", shader_object_vertex,
     "#define LIGHTING\n#define NORMAL_MAP\n#define SPEC_MAP\n", shader_object_fragment},
    {"", shader_terrain_normals_vertex, "", shader_terrain_normals_fragment},
    {"#define LIGHTING\n", shader_object_vertex, "#define TERRAIN\n#define LIGHTING\n", shader_object_fragment},
};

// The sampler units other than 0, set once after the build.
struct ShaderSampler {
    int slot;
    const char* name;
    int unit;
};

// A sampler not listed, such as "tex", keeps the 0 that GL gives uniforms at link time.
const ShaderSampler shader_samplers[] = {
    {SHADER_NORM_LIT, "nmap", 1},       {SHADER_NORM_ENV, "nmap", 1},   {SHADER_NORM_SPEC_LIT, "nmap", 1},
    {SHADER_NORM_SPEC_LIT, "smap", 2},  {SHADER_TERRAIN_NORMALS, "base", 1}, {SHADER_TERRAIN, "nmap", 1},
    {SHADER_TERRAIN, "smap", 2},
};

// A location belongs to one linked program; the same name may get another number in the next, so
// old ones must not outlive their program.
void shader_clear_locations(ShaderPrograms* p)
{
    for (int i = 0; i < SHADER_SLOTS; i++)
        p->nbones[i] = p->bone_c[i] = p->bone_t[i] = p->bone_r[i] = -1;
    p->envmat_env = p->envmat_norm_env = -1;
}

// Logs a non-empty info log of obj under stage, and gives the object's status for query.
int shader_status(uint32_t obj, GLenum query, const char* stage, const char* name)
{
    GLint length = 0;
    gl_caps.glGetObjectParameterivARB(obj, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    // The reported length includes the terminator, so 1 means an empty log. A stage that succeeded
    // may have a log too.
    if (length > 1) {
        std::vector<GLcharARB> log((size_t)length + 1, 0);
        GLsizei written = 0;
        gl_caps.glGetInfoLogARB(obj, length, &written, log.data());
        if (log[0])
            quil_log("%s for %s:\n%s\n", stage, name, log.data());
    }
    GLint status = 0;
    gl_caps.glGetObjectParameterivARB(obj, query, &status);
    return status;
}

// Zero handles are skipped, so partly built sets are fine. Zeroing the places afterwards makes a
// second call on them do nothing, which shader_compile_program needs when they are table entries.
void shader_delete_objects(uint32_t* program, uint32_t* vertex, uint32_t* fragment)
{
    if (*program) {
        if (*vertex)
            gl_caps.glDetachObjectARB(*program, *vertex);
        if (*fragment)
            gl_caps.glDetachObjectARB(*program, *fragment);
        gl_caps.glDeleteObjectARB(*program);
    }
    if (*vertex)
        gl_caps.glDeleteObjectARB(*vertex);
    if (*fragment)
        gl_caps.glDeleteObjectARB(*fragment);
    *program = *vertex = *fragment = 0;
}

// Deletes every object of the table and returns drawing to fixed function, so that no
// slot keeps a program that is gone.
void shader_delete_table()
{
    ShaderPrograms* p = &shader_programs;
    // GL keeps a deleted program alive while it is in use, so it is deselected first. Bypassing
    // shader_use leaves this switch out of changes.
    if (p->current != SHADER_FIXED) {
        gl_caps.glUseProgramObjectARB(0);
        p->current = SHADER_FIXED;
    }
    for (int i = 0; i < SHADER_SLOTS; i++)
        shader_delete_objects(&p->program[i], &p->vertex[i], &p->fragment[i]);
    shader_clear_locations(p);
}

// The slot's program must be the one the cache belongs to. A name it lacks stays -1 and is asked
// for again on each call; GL ignores writes to location -1, so callers need no check.
GLint shader_location(int slot, int32_t* cache, const char* name)
{
    if (*cache == -1)
        *cache = gl_caps.glGetUniformLocationARB(shader_programs.program[slot], name);
    return *cache;
}

}  // namespace

// *program must be 0 on entry: it is written only after both shaders compile, while the failure
// path deletes whatever it names.
int shader_compile_program(uint32_t* program, uint32_t* vertex, uint32_t* fragment,
                           const char* vertex_source, const char* fragment_source, const char* name)
{
    if (!gl_caps.shader_objects)
        return 0;
    *vertex = gl_caps.glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    *fragment = gl_caps.glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    // The null length array means zero-terminated text. GL copies it, so the caller may free its
    // strings after the return.
    gl_caps.glShaderSourceARB(*vertex, 1, &vertex_source, nullptr);
    gl_caps.glShaderSourceARB(*fragment, 1, &fragment_source, nullptr);

    bool ok = false;
    gl_caps.glCompileShaderARB(*vertex);
    if (shader_status(*vertex, GL_OBJECT_COMPILE_STATUS_ARB, "vertex shader status", name)) {
        gl_caps.glCompileShaderARB(*fragment);
        if (shader_status(*fragment, GL_OBJECT_COMPILE_STATUS_ARB, "fragment shader status", name)) {
            *program = gl_caps.glCreateProgramObjectARB();
            gl_caps.glAttachObjectARB(*program, *vertex);
            gl_caps.glAttachObjectARB(*program, *fragment);
            gl_caps.glLinkProgramARB(*program);
            ok = shader_status(*program, GL_OBJECT_LINK_STATUS_ARB, "link status", name) != 0;
        }
    }
    if (ok)
        return 1;
    // The given places need not be table entries; either way nothing is left behind.
    shader_delete_objects(program, vertex, fragment);
    // Takes away the slots built earlier as well: a failure in slot 5 also removes slots 1 to 4.
    shader_delete_table();
    return 0;
}

int shader_build_programs()
{
    if (!gl_caps.shader_objects || !gl_caps.vertex_shader || !gl_caps.fragment_shader)
        return 0;
    ShaderPrograms* p = &shader_programs;
    // Zeroed first, so that a failure halfway finds 0 in the slots not yet reached.
    for (int i = 0; i < SHADER_SLOTS; i++)
        p->program[i] = p->vertex[i] = p->fragment[i] = 0;
    shader_clear_locations(p);

    for (int slot = 1; slot < SHADER_SLOTS; slot++) {
        const ShaderSource& s = shader_sources[slot];
        std::string vertex = std::string(SHADER_HEADER) + s.vertex_defines + s.vertex_body;
        std::string fragment = std::string(SHADER_HEADER) + s.fragment_defines + s.fragment_body;
        if (!shader_compile_program(&p->program[slot], &p->vertex[slot], &p->fragment[slot], vertex.c_str(),
                                    fragment.c_str(), shader_slot_names[slot]))
            return 0;
    }
    // Sampler values are stored in the program, so once per link is enough. glUniform1iARB writes
    // to the program in use, hence the switch to the slot and back.
    for (const ShaderSampler& s : shader_samplers) {
        shader_use(s.slot);
        gl_caps.glUniform1iARB(gl_caps.glGetUniformLocationARB(p->program[s.slot], s.name), s.unit);
        shader_use(SHADER_FIXED);
    }
    return 1;
}

// The remembered slot saves repeated GL calls, so binding a program directly through GL elsewhere
// would leave current out of date. An unbuilt slot has handle 0: GL then draws fixed function
// although current holds the slot number.
void shader_use(int slot)
{
    ShaderPrograms* p = &shader_programs;
    if (slot < 0 || slot >= SHADER_SLOTS || slot == p->current || !gl_caps.shader_objects)
        return;
    gl_caps.glUseProgramObjectARB(p->program[slot]);
    p->current = slot;
    p->changes++;
}

void shader_set_envmat(const float* m)
{
    ShaderPrograms* p = &shader_programs;
    // GL expects columns, so the rows are transposed here and GL_FALSE is passed below: m[1], row
    // 0 column 1, goes to columns[3].
    float columns[9];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            columns[c * 3 + r] = m[r * 3 + c];
    const struct {
        int slot;
        int32_t* cache;
    } targets[] = {{SHADER_ENV, &p->envmat_env}, {SHADER_NORM_ENV, &p->envmat_norm_env}};
    for (const auto& t : targets) {
        if (!p->program[t.slot])
            continue;
        shader_use(t.slot);
        gl_caps.glUniformMatrix3fvARB(shader_location(t.slot, t.cache, "envmat"), 1, GL_FALSE, columns);
    }
    shader_use(SHADER_FIXED);
}

// Writes to the program in use, so shader_use must come first; the bones stay with that program
// until set again. count is passed on unclamped and must not exceed SHADER_MAX_BONES, the size of
// the shader's arrays.
void shader_set_bones(int count, const float* centres, const float* translations, const float* rotations)
{
    ShaderPrograms* p = &shader_programs;
    int slot = p->current;
    if (slot < 1 || slot >= SHADER_SLOTS || !p->program[slot])
        return;
    // Sent for 0 as well, because that is what turns the blend off; the old bone arrays are then
    // not read.
    gl_caps.glUniform1iARB(shader_location(slot, &p->nbones[slot], "nbones"), count);
    if (count <= 0)
        return;
    gl_caps.glUniform3fvARB(shader_location(slot, &p->bone_c[slot], "bone_c"), count, centres);
    gl_caps.glUniform3fvARB(shader_location(slot, &p->bone_t[slot], "bone_t"), count, translations);
    gl_caps.glUniformMatrix3fvARB(shader_location(slot, &p->bone_r[slot], "bone_r"), count, GL_FALSE, rotations);
}
