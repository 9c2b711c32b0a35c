// The program table on the real driver (Xvfb, llvmpipe): building, selecting, uniforms,
// refused sources, drawing, and the table without the shader extensions.
#include "engine/shader.h"

#include "engine/gl_caps.h"
#include "gl_fixture.h"

#include <gtest/gtest.h>

#include <SDL_video.h>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// Core queries the tests check against; fetched here so the table's own entry points are
// not used to check themselves.
struct GlQueries {
    PFNGLGETHANDLEARBPROC glGetHandleARB;
    PFNGLGETUNIFORMIVARBPROC glGetUniformivARB;
    PFNGLGETUNIFORMFVARBPROC glGetUniformfvARB;
    PFNGLISPROGRAMPROC glIsProgram;
    PFNGLISSHADERPROC glIsShader;
    PFNGLGETUNIFORMLOCATIONARBPROC glGetUniformLocationARB;
    PFNGLMULTITEXCOORD4FARBPROC glMultiTexCoord4fARB;
};

GlQueries queries_load()
{
    GlQueries q;
    q.glGetHandleARB = (PFNGLGETHANDLEARBPROC)SDL_GL_GetProcAddress("glGetHandleARB");
    q.glGetUniformivARB = (PFNGLGETUNIFORMIVARBPROC)SDL_GL_GetProcAddress("glGetUniformivARB");
    q.glGetUniformfvARB = (PFNGLGETUNIFORMFVARBPROC)SDL_GL_GetProcAddress("glGetUniformfvARB");
    q.glIsProgram = (PFNGLISPROGRAMPROC)SDL_GL_GetProcAddress("glIsProgram");
    q.glIsShader = (PFNGLISSHADERPROC)SDL_GL_GetProcAddress("glIsShader");
    q.glGetUniformLocationARB = (PFNGLGETUNIFORMLOCATIONARBPROC)SDL_GL_GetProcAddress("glGetUniformLocationARB");
    q.glMultiTexCoord4fARB = (PFNGLMULTITEXCOORD4FARBPROC)SDL_GL_GetProcAddress("glMultiTexCoord4fARB");
    return q;
}

struct ShaderTest : GlContextTest {
    GlQueries q;

    void SetUp() override
    {
        GlContextTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        memset(&shader_programs, 0, sizeof shader_programs);
        q = queries_load();
        gl_init_extensions();
        ASSERT_EQ(gl_caps.shader_objects, 1);
    }

    uint32_t bound_program() { return q.glGetHandleARB(GL_PROGRAM_OBJECT_ARB); }

    int uniform_int(int slot, const char* name)
    {
        GLint v = -12345;
        q.glGetUniformivARB(shader_programs.program[slot], q.glGetUniformLocationARB(shader_programs.program[slot], name), &v);
        return v;
    }
};

TEST_F(ShaderTest, EveryProgramCompilesAndLinks)
{
    ASSERT_EQ(shader_build_programs(), 1) << log.text();
    const ShaderPrograms& p = shader_programs;
    EXPECT_EQ(p.program[0], 0u);
    EXPECT_EQ(p.vertex[0], 0u);
    EXPECT_EQ(p.fragment[0], 0u);
    for (int slot = 1; slot < SHADER_SLOTS; slot++) {
        SCOPED_TRACE(shader_slot_names[slot]);
        ASSERT_TRUE(q.glIsProgram(p.program[slot]));
        EXPECT_TRUE(q.glIsShader(p.vertex[slot]));
        EXPECT_TRUE(q.glIsShader(p.fragment[slot]));
        GLint linked = 0;
        gl_caps.glGetObjectParameterivARB(p.program[slot], GL_OBJECT_LINK_STATUS_ARB, &linked);
        EXPECT_EQ(linked, 1);
        EXPECT_EQ(p.nbones[slot], -1);
        EXPECT_EQ(p.bone_r[slot], -1);
    }
    EXPECT_EQ(p.envmat_env, -1);
    EXPECT_EQ(p.envmat_norm_env, -1);
    // No compiler complaint for any of our own programs.
    std::string text = log.text();
    EXPECT_EQ(text.find("shader status for"), std::string::npos) << text;
    EXPECT_EQ(text.find("link status for"), std::string::npos) << text;
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(ShaderTest, SamplersPointAtTheirUnits)
{
    ASSERT_EQ(shader_build_programs(), 1) << log.text();
    struct Case {
        int slot;
        const char* name;
        int unit;
    } cases[] = {
        {SHADER_LIT, "tex", 0},           {SHADER_ENV, "tex", 0},
        {SHADER_NORM_LIT, "tex", 0},      {SHADER_NORM_LIT, "nmap", 1},
        {SHADER_NORM_ENV, "nmap", 1},     {SHADER_NORM_SPEC_LIT, "nmap", 1},
        {SHADER_NORM_SPEC_LIT, "smap", 2}, {SHADER_TERRAIN_NORMALS, "tex", 0},
        {SHADER_TERRAIN_NORMALS, "base", 1}, {SHADER_TERRAIN, "tex", 0},
        {SHADER_TERRAIN, "nmap", 1},      {SHADER_TERRAIN, "smap", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uniform_int(c.slot, c.name), c.unit) << shader_slot_names[c.slot] << " " << c.name;
    // Setting them left drawing in fixed function.
    EXPECT_EQ(shader_programs.current, 0);
    EXPECT_EQ(bound_program(), 0u);
}

TEST_F(ShaderTest, SelectingSlotsChangesTheProgram)
{
    ASSERT_EQ(shader_build_programs(), 1) << log.text();
    ShaderPrograms& p = shader_programs;
    p.changes = 0;
    for (int slot : {1, 2, 3, 4, 5, 6, 7, 0}) {
        shader_use(slot);
        EXPECT_EQ(p.current, slot);
        EXPECT_EQ(bound_program(), p.program[slot]) << slot;
    }
    EXPECT_EQ(p.changes, 8);

    // The same slot again is no change; slots past the table are ignored.
    shader_use(3);
    shader_use(3);
    EXPECT_EQ(p.changes, 9);
    shader_use(8);
    shader_use(100);
    shader_use(-1);
    EXPECT_EQ(p.current, 3);
    EXPECT_EQ(bound_program(), p.program[3]);
    EXPECT_EQ(p.changes, 9);
    shader_use(0);
    EXPECT_EQ(bound_program(), 0u);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(ShaderTest, EnvmatReachesBothEnvironmentSlotsAsGiven)
{
    ASSERT_EQ(shader_build_programs(), 1) << log.text();
    const float rows[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    shader_use(SHADER_LIT);
    shader_set_envmat(rows);
    EXPECT_EQ(shader_programs.current, 0);
    EXPECT_EQ(bound_program(), 0u);
    EXPECT_NE(shader_programs.envmat_env, -1);
    EXPECT_NE(shader_programs.envmat_norm_env, -1);
    for (int slot : {SHADER_ENV, SHADER_NORM_ENV}) {
        float got[9] = {};
        uint32_t prog = shader_programs.program[slot];
        q.glGetUniformfvARB(prog, q.glGetUniformLocationARB(prog, "envmat"), got);
        // GL hands matrices back column by column: element (row r, column c) at c * 3 + r.
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                EXPECT_EQ(got[c * 3 + r], rows[r * 3 + c]) << shader_slot_names[slot] << " " << r << "," << c;
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(ShaderTest, BonesOfTheCurrentSlot)
{
    ASSERT_EQ(shader_build_programs(), 1) << log.text();
    ShaderPrograms& p = shader_programs;
    const float centres[6] = {1, 2, 3, 4, 5, 6};
    const float translations[6] = {-1, -2, -3, -4, -5, -6};
    float rotations[18];
    for (int i = 0; i < 18; i++)
        rotations[i] = (float)i * 0.5f;

    // Count 0: nbones only; the bone arrays are neither looked up nor touched.
    shader_use(SHADER_NORM_LIT);
    shader_set_bones(2, centres, translations, rotations);
    const float other[18] = {};
    shader_set_bones(0, other, other, other);
    EXPECT_EQ(uniform_int(SHADER_NORM_LIT, "nbones"), 0);
    float got[9];
    uint32_t prog = p.program[SHADER_NORM_LIT];
    q.glGetUniformfvARB(prog, q.glGetUniformLocationARB(prog, "bone_c[1]"), got);
    EXPECT_EQ(got[0], 4.0f);
    EXPECT_EQ(got[2], 6.0f);

    // Count 2 on another slot: its own locations, its own values.
    shader_use(SHADER_LIT);
    shader_set_bones(2, centres, translations, rotations);
    EXPECT_EQ(uniform_int(SHADER_LIT, "nbones"), 2);
    EXPECT_NE(p.bone_c[SHADER_LIT], -1);
    prog = p.program[SHADER_LIT];
    q.glGetUniformfvARB(prog, q.glGetUniformLocationARB(prog, "bone_t[1]"), got);
    EXPECT_EQ(got[0], -4.0f);
    EXPECT_EQ(got[1], -5.0f);
    q.glGetUniformfvARB(prog, q.glGetUniformLocationARB(prog, "bone_r[1]"), got);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(got[i], rotations[9 + i]) << i;
    EXPECT_EQ(p.bone_c[SHADER_ENV], -1);

    // Count 0 on a fresh slot reads no arrays and looks none of them up.
    shader_use(SHADER_NORM_SPEC_LIT);
    shader_set_bones(0, nullptr, nullptr, nullptr);
    EXPECT_NE(p.nbones[SHADER_NORM_SPEC_LIT], -1);
    EXPECT_EQ(p.bone_c[SHADER_NORM_SPEC_LIT], -1);
    EXPECT_EQ(p.bone_t[SHADER_NORM_SPEC_LIT], -1);
    EXPECT_EQ(p.bone_r[SHADER_NORM_SPEC_LIT], -1);

    // Slot 0 has no bones: nothing is set and nothing fails.
    shader_use(SHADER_FIXED);
    shader_set_bones(1, centres, translations, rotations);
    EXPECT_EQ(uniform_int(SHADER_LIT, "nbones"), 2);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

const char* const good_vertex = "#define MAX_BONE 10\nvoid main() { gl_Position = ftransform(); }\n";
const char* const good_fragment = "#define MAX_BONE 10\nvoid main() { gl_FragColor = vec4(1.0); }\n";

TEST_F(ShaderTest, ARefusedSourceEmptiesTheTableWithItsLog)
{
    struct Case {
        const char* stage;
        const char* vertex;
        const char* fragment;
    } cases[] = {
        {"vertex shader status", "void main() { gl_Position = no_such_value; }\n", good_fragment},
        {"fragment shader status", good_vertex, "void main() { gl_FragColor = vec4(1.0) + no_such_value; }\n"},
        // Both compile; the program has no fragment main to link.
        {"link status", good_vertex, "void helper() {}\n"},
    };
    ShaderPrograms& p = shader_programs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        log.open();
        ASSERT_EQ(shader_build_programs(), 1);
        ShaderPrograms before = p;
        shader_use(SHADER_NORM_LIT);

        ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

        uint32_t places[3] = {0, 0, 0};
        EXPECT_EQ(shader_compile_program(&places[0], &places[1], &places[2], c.vertex, c.fragment, "broken"), 0);
        EXPECT_EQ(places[0] | places[1] | places[2], 0u);
        std::string header = std::string(c.stage) + " for broken:\n";
        std::string text = log.text();
        size_t at = text.find(header);
        ASSERT_NE(at, std::string::npos) << text;
        // The compiler's message follows the header.
        EXPECT_GT(text.size(), at + header.size() + 1);
        EXPECT_NE(text[at + header.size()], '\n');

        // Every object of the table is gone, the old ones included, and drawing is back
        // in fixed function.
        for (int slot = 0; slot < SHADER_SLOTS; slot++) {
            EXPECT_EQ(p.program[slot], 0u) << slot;
            EXPECT_EQ(p.vertex[slot], 0u) << slot;
            EXPECT_EQ(p.fragment[slot], 0u) << slot;
            if (slot) {
                EXPECT_FALSE(q.glIsProgram(before.program[slot])) << slot;
                EXPECT_FALSE(q.glIsShader(before.vertex[slot])) << slot;
                EXPECT_FALSE(q.glIsShader(before.fragment[slot])) << slot;
            }
        }
        EXPECT_EQ(p.current, 0);
        EXPECT_EQ(bound_program(), 0u);

        // Every slot now draws as slot 0, and its uniforms are left alone.
        shader_use(SHADER_NORM_LIT);
        EXPECT_EQ(bound_program(), 0u);
        const float m[18] = {};
        shader_set_bones(1, m, m, m);
        shader_set_envmat(m);
        shader_use(0);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        log.close_and_remove();
    }
}

// Shaders offered by name but without the shader-object extension: nothing is built, no
// shader entry point exists to be called, and every call is harmless.
TEST_F(ShaderTest, WithoutShaderObjectsNoShaderEntryPointIsUsed)
{
    struct Case {
        const char* extensions;
        int objects;
    } cases[] = {
        {"GL_ARB_multitexture GL_EXT_framebuffer_object GL_ARB_vertex_shader GL_ARB_fragment_shader", 0},
        {"GL_ARB_multitexture GL_ARB_shader_objects GL_ARB_fragment_shader", 1},
        {"GL_ARB_multitexture GL_ARB_shader_objects GL_ARB_vertex_shader", 1},
    };
    ShaderPrograms& p = shader_programs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extensions);
        memset(&p, 0, sizeof p);
        gl_init_extensions_from((const char*)glGetString(GL_VENDOR), (const char*)glGetString(GL_RENDERER),
                                (const char*)glGetString(GL_VERSION), c.extensions);
        ASSERT_EQ(gl_caps.shader_objects, c.objects);
        if (!c.objects) {
            EXPECT_EQ(gl_caps.glCreateShaderObjectARB, nullptr);
            EXPECT_EQ(gl_caps.glUseProgramObjectARB, nullptr);
            EXPECT_EQ(gl_caps.glUniform1iARB, nullptr);
        }
        EXPECT_EQ(shader_build_programs(), 0);
        uint32_t places[3] = {0, 0, 0};
        EXPECT_EQ(c.objects ? 1 : 0, shader_compile_program(&places[0], &places[1], &places[2], good_vertex,
                                                            good_fragment, "plain"));
        if (!c.objects) {
            EXPECT_EQ(places[0] | places[1] | places[2], 0u);
        }
        for (int slot = 0; slot < SHADER_SLOTS; slot++)
            EXPECT_EQ(p.program[slot], 0u);

        const float m[18] = {};
        shader_use(SHADER_TERRAIN);
        shader_set_bones(1, m, m, m);
        shader_set_envmat(m);
        EXPECT_EQ(bound_program(), 0u);
        if (!c.objects) {
            EXPECT_EQ(p.current, 0);
            EXPECT_EQ(p.changes, 0);
        }
        shader_use(0);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
}

// Drawing: one square facing the camera into a small framebuffer, once in fixed function
// and once through a slot, with the same light, material and texture.
struct ShaderDrawTest : ShaderTest {
    GLuint fbo = 0, colour = 0, depth = 0, white = 0;

    void SetUp() override
    {
        ShaderTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(gl_caps.framebuffer_objects, 1);
        ASSERT_EQ(shader_build_programs(), 1) << log.text();
        glGenTextures(1, &colour);
        glBindTexture(GL_TEXTURE_2D, colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl_caps.glGenFramebuffersEXT(1, &fbo);
        gl_caps.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
        gl_caps.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, colour, 0);
        ASSERT_EQ(gl_caps.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), (GLenum)GL_FRAMEBUFFER_COMPLETE_EXT);
        glViewport(0, 0, 16, 16);

        const unsigned char texel[4] = {255, 255, 255, 255};
        glGenTextures(1, &white);
        glBindTexture(GL_TEXTURE_2D, white);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);

        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-0.1, 0.1, -0.1, 0.1, 0.1, 10.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        const GLfloat light_dir[4] = {0, 0, 1, 0};
        const GLfloat light_ambient[4] = {0.25f, 0.25f, 0.25f, 1};
        const GLfloat light_diffuse[4] = {1, 1, 1, 1};
        const GLfloat none[4] = {0, 0, 0, 1};
        const GLfloat model_ambient[4] = {0.125f, 0.125f, 0.125f, 1};
        const GLfloat material_ambient[4] = {1, 0.5f, 1, 1};
        const GLfloat material_diffuse[4] = {0.5f, 0.25f, 0, 1};
        glLightfv(GL_LIGHT0, GL_POSITION, light_dir);
        glLightfv(GL_LIGHT0, GL_AMBIENT, light_ambient);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, light_diffuse);
        glLightfv(GL_LIGHT0, GL_SPECULAR, none);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, model_ambient);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, material_ambient);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, material_diffuse);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, none);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 8);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glFogi(GL_FOG_MODE, GL_EXP);
        glFogf(GL_FOG_DENSITY, 0);
    }

    void TearDown() override
    {
        if (fbo) {
            shader_use(0);
            gl_caps.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
            gl_caps.glDeleteFramebuffersEXT(1, &fbo);
            glDeleteTextures(1, &colour);
            glDeleteTextures(1, &white);
        }
        ShaderTest::TearDown();
    }

    // Clears and draws a white square of side 0.1 facing the camera, centred on (x, y, z);
    // at z = -0.2 the 16 pixels span x from -0.2 to 0.2.
    void draw_square(float x, float y, float z, GLuint texture = 0)
    {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindTexture(GL_TEXTURE_2D, texture ? texture : white);
        glBegin(GL_QUADS);
        glNormal3f(0, 0, 1);
        const float corners[4][2] = {{-0.05f, -0.05f}, {0.05f, -0.05f}, {0.05f, 0.05f}, {-0.05f, 0.05f}};
        for (const auto& c : corners) {
            glTexCoord2f(0.5f, 0.5f);
            glVertex3f(x + c[0], y + c[1], z);
        }
        glEnd();
    }

    void pixel(int px, int py, unsigned char out[4]) { glReadPixels(px, py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out); }
};

TEST_F(ShaderDrawTest, LitMatchesFixedFunctionLighting)
{
    // Ambient (1, 0.5, 1) x (0.25 + 0.125), diffuse (0.5, 0.25, 0) x (n . l = 1).
    const int expected[3] = {223, 112, 96};
    for (int slot : {SHADER_FIXED, SHADER_LIT}) {
        shader_use(slot);
        if (slot)
            shader_set_bones(0, nullptr, nullptr, nullptr);
        draw_square(0, 0, -0.2f);
        unsigned char got[4];
        pixel(8, 8, got);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(got[i], expected[i], 2) << shader_slot_names[slot] << " channel " << i;
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A 1 x 1 texture of one texel on a unit; the caller deletes it.
GLuint texel_on_unit(int unit, unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    const unsigned char texel[4] = {r, g, b, a};
    GLuint t = 0;
    gl_caps.glActiveTextureARB(GL_TEXTURE0_ARB + unit);
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    gl_caps.glActiveTextureARB(GL_TEXTURE0_ARB);
    return t;
}

// The normal maps turn the lighting: the same square, light and material as above, with
// a one-texel normal map on unit 1 and a black specular map on unit 2.
TEST_F(ShaderDrawTest, NormalMapsTurnTheLight)
{
    struct Case {
        const char* label;
        int slot;
        unsigned char map[3];
        float light[3];
        int expected[3];
    } cases[] = {
        // Flat map, tangent x: the vertex normal, lit head on.
        {"norm_lit flat", SHADER_NORM_LIT, {128, 128, 255}, {0, 0, 1}, {223, 112, 96}},
        // The map points along the tangent: the light grazes it, ambient only.
        {"norm_lit along the tangent", SHADER_NORM_LIT, {255, 128, 128}, {0, 0, 1}, {96, 48, 96}},
        {"norm_lit along the tangent, lit from x", SHADER_NORM_LIT, {255, 128, 128}, {1, 0, 0}, {223, 112, 96}},
        // The ground's maps are y-up with their length in green: up, lit from the side...
        {"terrain up, light ahead", SHADER_TERRAIN, {128, 255, 128}, {0, 0, 1}, {96, 48, 96}},
        // ...from above...
        {"terrain up, light above", SHADER_TERRAIN, {128, 255, 128}, {0, 1, 0}, {223, 112, 96}},
        // ...and at half length the diffuse light is halved.
        {"terrain half length", SHADER_TERRAIN, {128, 128, 128}, {0, 1, 0}, {160, 80, 96}},
    };
    GLuint nmap_texture = 0;
    GLuint smap_texture = texel_on_unit(2, 0, 0, 0, 0);
    for (const Case& c : cases) {
        nmap_texture = texel_on_unit(1, c.map[0], c.map[1], c.map[2], 255);
        const GLfloat light[4] = {c.light[0], c.light[1], c.light[2], 0};
        glLightfv(GL_LIGHT0, GL_POSITION, light);
        shader_use(c.slot);
        shader_set_bones(0, nullptr, nullptr, nullptr);
        gl_caps.glMultiTexCoord4fvARB(GL_TEXTURE1_ARB, std::array<float, 4>{1, 0, 0, 0}.data());
        draw_square(0, 0, -0.2f);
        shader_use(0);
        unsigned char got[4];
        pixel(8, 8, got);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(got[i], c.expected[i], 2) << c.label << " channel " << i;
        glDeleteTextures(1, &nmap_texture);
    }
    glDeleteTextures(1, &smap_texture);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// The environment slots look the reflected view up through envmat: at the centre pixel
// the view reflects to about (0.06, 0.06, 1), which this envmat sends to about
// (-0.41, 0.66, 0.63), texel (1, 2) of a 4 x 4 map; the transposed matrix would land on
// texel (2, 2). The vertex colour modulates the lookup.
TEST_F(ShaderDrawTest, EnvironmentLookupFollowsEnvmat)
{
    unsigned char texels[4][4][4];
    for (int row = 0; row < 4; row++)
        for (int col = 0; col < 4; col++) {
            texels[row][col][0] = (unsigned char)(col * 60 + 20);
            texels[row][col][1] = (unsigned char)(row * 60 + 20);
            texels[row][col][2] = 100;
            texels[row][col][3] = 255;
        }
    GLuint map = 0;
    glGenTextures(1, &map);
    glBindTexture(GL_TEXTURE_2D, map);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    GLuint flat = texel_on_unit(1, 128, 128, 255, 255);

    const float rows[9] = {1, 0, -0.48f, 0, 1, 0.6f, 0, 0, 0.64f};
    shader_set_envmat(rows);
    glColor4f(1, 0.5f, 1, 1);
    const int expected[3] = {80, 70, 100};  // texel (col 1, row 2) x (1, 0.5, 1)
    for (int slot : {SHADER_ENV, SHADER_NORM_ENV}) {
        shader_use(slot);
        shader_set_bones(0, nullptr, nullptr, nullptr);
        gl_caps.glMultiTexCoord4fvARB(GL_TEXTURE1_ARB, std::array<float, 4>{1, 0, 0, 0}.data());
        draw_square(0, 0, -0.2f, map);
        shader_use(0);
        unsigned char got[4];
        pixel(8, 8, got);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(got[i], expected[i], 2) << shader_slot_names[slot] << " channel " << i;
    }
    glDeleteTextures(1, &map);
    glDeleteTextures(1, &flat);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(ShaderDrawTest, OneBoneMovesTheSquare)
{
    shader_use(SHADER_LIT);
    // The square is drawn left of the centre; the bone turns nothing and moves it right.
    const float centre[3] = {0, 0, 0};
    const float move[3] = {0.24f, 0, 0};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    shader_set_bones(1, centre, move, identity);
    q.glMultiTexCoord4fARB(GL_TEXTURE2_ARB, 1, 0, 0, 0);
    q.glMultiTexCoord4fARB(GL_TEXTURE3_ARB, 0, 0, 0, 0);
    draw_square(-0.12f, 0, -0.2f);
    unsigned char left[4], right[4];
    pixel(2, 8, left);
    pixel(13, 8, right);
    EXPECT_EQ(left[0], 0) << "the square stayed where it was drawn";
    EXPECT_GT(right[0], 200) << "the square did not move with its bone";

    // Without bones the same draw stays on the left.
    shader_set_bones(0, nullptr, nullptr, nullptr);
    draw_square(-0.12f, 0, -0.2f);
    pixel(2, 8, left);
    pixel(13, 8, right);
    EXPECT_GT(left[0], 200);
    EXPECT_EQ(right[0], 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
