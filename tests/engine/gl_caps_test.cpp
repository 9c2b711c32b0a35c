// The capability probe: pure parsing without a context, then the real driver under Xvfb.
#include "engine/gl_caps.h"

#include "gl_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Each row pairs an extension string with a name and the answer expected. A match has to begin at
// the start of the string or after a blank and end at a blank or the end. The null string and the
// empty name must both give 0.
TEST(GlExtensionString, WholeWordsOnly)
{
    struct Case {
        const char* extensions;
        const char* name;
        int found;
    } cases[] = {
        {"GL_ARB_multitexture", "GL_ARB_multitexture", 1},
        {"GL_ARB_multitexture GL_EXT_bgra", "GL_ARB_multitexture", 1},
        {"GL_EXT_bgra GL_ARB_multitexture", "GL_ARB_multitexture", 1},
        {"GL_EXT_bgra GL_ARB_multitexture GL_EXT_abgr", "GL_ARB_multitexture", 1},
        {"GL_EXT_bgra GL_ARB_multitexture ", "GL_ARB_multitexture", 1},
        // A longer name that begins with the one asked for does not offer it...
        {"GL_ARB_multitexturex", "GL_ARB_multitexture", 0},
        {"GL_EXT_bgra GL_ARB_multitexture_more", "GL_ARB_multitexture", 0},
        // ...nor does one that ends with it.
        {"GL_XGL_ARB_multitexture", "GL_ARB_multitexture", 0},
        // Found after a failed partial match earlier in the string.
        {"GL_ARB_multitexturex GL_ARB_multitexture", "GL_ARB_multitexture", 1},
        {"GL_ARB_shader_objects_extra GL_ARB_shader_objects", "GL_ARB_shader_objects", 1},
        // Only a blank separates words.
        {"GL_EXT_bgra,GL_ARB_multitexture", "GL_ARB_multitexture", 0},
        {"", "GL_ARB_multitexture", 0},
        {"NULL", "GL_ARB_multitexture", 0},
        {nullptr, "GL_ARB_multitexture", 0},
        {"GL_ARB_multitexture", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gl_has_extension(c.extensions, c.name), c.found)
            << "\"" << (c.extensions ? c.extensions : "(null)") << "\" / \"" << c.name << "\"";
}

// The return value counts the numbers read, as scanf does: "3" gives 1 with minor 0, and text
// without a leading number gives 0.
TEST(GlVersionString, MajorThenMinor)
{
    struct Case {
        const char* text;
        int read, major, minor;
    } cases[] = {
        {"2.1 Mesa 7.0", 2, 2, 1},
        {"4.5 (Compatibility Profile) Mesa 22.3.6", 2, 4, 5},
        {"1.5.8 NVIDIA 96.43", 2, 1, 5},
        {"3", 1, 3, 0},
        {"NULL", 0, 0, 0},
        {"", 0, 0, 0},
        {nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Both start at -1, so the rows expecting 0 prove that the parser writes its outputs even
        // when it reads nothing, including for a null text.
        int major = -1, minor = -1;
        EXPECT_EQ(gl_parse_version(c.text, &major, &minor), c.read) << (c.text ? c.text : "(null)");
        EXPECT_EQ(major, c.major) << (c.text ? c.text : "(null)");
        EXPECT_EQ(minor, c.minor) << (c.text ? c.text : "(null)");
    }
}

// A loader that records every name asked for and answers a distinct non-null address,
// except for the one name it is told to refuse.
std::set<std::string> loader_names;
// Null refuses nothing. It is shared by the tests here, so whoever sets it has to put null back
// after the fill.
const char* loader_refuses = nullptr;
// Only the addresses of these bytes matter. They are no functions, so an entry point filled from
// here may be compared with null but not called.
char loader_target[64];

void* recording_loader(const char* name)
{
    // The name is recorded before the refusal is looked at, so a refused name still counts as
    // asked for.
    loader_names.insert(name);
    if (loader_refuses && !strcmp(name, loader_refuses))
        return nullptr;
    // The index is the number of names seen so far. The three groups below hold 5 + 6 + 15 = 26
    // names, so it stays below 64 and does not wrap when the set starts out empty.
    return &loader_target[loader_names.size() % sizeof loader_target];
}

// These three sets are compared for equality with what the loader was asked, so an entry point
// fetched in addition fails the test just like a missing one. A new entry point has to be added to
// its group here.
const std::set<std::string> multitexture_names = {
    "glActiveTextureARB", "glClientActiveTextureARB", "glMultiTexCoord3fvARB", "glMultiTexCoord4fvARB",
    "glMultiTexCoord4ivARB",
};
const std::set<std::string> framebuffer_names = {
    "glGenFramebuffersEXT",        "glBindFramebufferEXT",      "glDeleteFramebuffersEXT",
    "glCheckFramebufferStatusEXT", "glFramebufferTexture2DEXT", "glGenerateMipmapEXT",
};
const std::set<std::string> shader_names = {
    "glCreateShaderObjectARB", "glShaderSourceARB",       "glCompileShaderARB",        "glCreateProgramObjectARB",
    "glAttachObjectARB",       "glLinkProgramARB",        "glUseProgramObjectARB",     "glDetachObjectARB",
    "glDeleteObjectARB",       "glGetObjectParameterivARB", "glGetInfoLogARB",         "glGetUniformLocationARB",
    "glUniform1iARB",          "glUniform3fvARB",         "glUniformMatrix3fvARB",
};

// Takes pointers because an initializer_list of sets would copy each set; the sets are globals and
// outlive the call.
std::set<std::string> join(std::initializer_list<const std::set<std::string>*> sets)
{
    std::set<std::string> out;
    for (const auto* s : sets)
        out.insert(s->begin(), s->end());
    return out;
}

// The shader-object entry points of caps, in order.
std::vector<void*> shader_pointers(const GlCaps& c)
{
    // The casts bring function pointers of different types into one vector so that loops can test
    // them against null. An entry point left out here escapes those checks.
    return {(void*)c.glCreateShaderObjectARB, (void*)c.glShaderSourceARB,        (void*)c.glCompileShaderARB,
            (void*)c.glCreateProgramObjectARB, (void*)c.glAttachObjectARB,       (void*)c.glLinkProgramARB,
            (void*)c.glUseProgramObjectARB,   (void*)c.glDetachObjectARB,        (void*)c.glDeleteObjectARB,
            (void*)c.glGetObjectParameterivARB, (void*)c.glGetInfoLogARB,        (void*)c.glGetUniformLocationARB,
            (void*)c.glUniform1iARB,          (void*)c.glUniform3fvARB,          (void*)c.glUniformMatrix3fvARB};
}

// Names the extensions behind the six flags tested below, so a fill from it turns them all on.
const char* const llvmpipe_like =
    "GL_ARB_multitexture GL_EXT_bgra GL_EXT_framebuffer_object GL_ARB_shader_objects GL_ARB_vertex_shader "
    "GL_ARB_fragment_shader GL_SGIS_generate_mipmap";

// One fill: the extension string, the six flags expected as 0 or 1, and the exact set of names the
// loader should be asked for.
struct FillCase {
    const char* label;
    const char* extensions;
    int mipmap, fbo, multitexture, fragment, vertex, objects;
    std::set<std::string> fetched;
};

TEST(GlCapsFill, FlagsAndEntryPointsFollowTheString)
{
    // With GL_ARB_shader_objects hidden, the vertex and fragment flags still follow their own
    // names, but the shader entry points are not asked for. The prefix row uses longer names,
    // which must switch nothing on.
    const FillCase cases[] = {
        {"everything", llvmpipe_like, 1, 1, 1, 1, 1, 1, join({&multitexture_names, &framebuffer_names, &shader_names})},
        {"shaders hidden",
         "GL_ARB_multitexture GL_EXT_framebuffer_object GL_ARB_vertex_shader GL_ARB_fragment_shader", 0, 1, 1, 1, 1,
         0, join({&multitexture_names, &framebuffer_names})},
        {"prefixes only", "GL_ARB_multitexturex GL_EXT_framebuffer_objects GL_ARB_shader_objects2", 0, 0, 0, 0, 0, 0,
         {}},
        {"nothing", "", 0, 0, 0, 0, 0, 0, {}},
    };
    for (const FillCase& c : cases) {
        loader_names.clear();
        GlCaps caps;
        // Presets each byte to 0xff, so a flag or pointer that the fill forgets reads as non-zero
        // instead of passing as 0 or null by luck.
        memset(&caps, 0xff, sizeof caps);
        gl_caps_fill(&caps, "Vendor", "Renderer", "2.1 Test", c.extensions, recording_loader);
        EXPECT_EQ(caps.generate_mipmap, c.mipmap) << c.label;
        EXPECT_EQ(caps.framebuffer_objects, c.fbo) << c.label;
        EXPECT_EQ(caps.multitexture, c.multitexture) << c.label;
        EXPECT_EQ(caps.fragment_shader, c.fragment) << c.label;
        EXPECT_EQ(caps.vertex_shader, c.vertex) << c.label;
        EXPECT_EQ(caps.shader_objects, c.objects) << c.label;
        // The fill works from strings alone and leaves the unit count at 0 even with multitexture
        // on; the count is 8 only after the driver probe further down.
        EXPECT_EQ(caps.texture_units, 0) << c.label;
        EXPECT_EQ(loader_names, c.fetched) << c.label;
        for (void* f : shader_pointers(caps))
            EXPECT_EQ(f != nullptr, c.objects == 1) << c.label;
        EXPECT_EQ(caps.glActiveTextureARB != nullptr, c.multitexture == 1) << c.label;
        EXPECT_EQ(caps.glGenerateMipmapEXT != nullptr, c.fbo == 1) << c.label;
        EXPECT_EQ(caps.major, 2) << c.label;
        EXPECT_EQ(caps.minor, 1) << c.label;
        EXPECT_STREQ(caps.extensions, c.extensions) << c.label;
    }
}

TEST(GlCapsFill, MissingStringsReadAsNull)
{
    loader_names.clear();
    GlCaps caps;
    gl_caps_fill(&caps, nullptr, nullptr, nullptr, nullptr, recording_loader);
    EXPECT_STREQ(caps.vendor, "NULL");
    EXPECT_STREQ(caps.renderer, "NULL");
    EXPECT_STREQ(caps.version, "NULL");
    EXPECT_STREQ(caps.extensions, "NULL");
    EXPECT_EQ(caps.major, 0);
    EXPECT_EQ(caps.minor, 0);
    EXPECT_EQ(caps.multitexture + caps.framebuffer_objects + caps.shader_objects + caps.generate_mipmap, 0);
    EXPECT_TRUE(loader_names.empty());
}

// The strings are copies: a driver string that goes away with its context (or a caller's
// buffer) does not change what was found.
TEST(GlCapsFill, KeepsCopiesOfTheStrings)
{
    char extensions[] = "GL_ARB_multitexture";
    GlCaps caps;
    gl_caps_fill(&caps, "V", "R", "1.3", extensions, recording_loader);
    // Overwrites the caller's buffer but spares the terminating zero, so a kept pointer would show
    // up as a string of x instead of reading past the end.
    memset(extensions, 'x', sizeof extensions - 1);
    EXPECT_STREQ(caps.extensions, "GL_ARB_multitexture");
}

// An offered extension whose entry point cannot be found is not used at all: no caller
// may reach a null pointer through a set flag.
TEST(GlCapsFill, AnExtensionMissingAnEntryPointIsNotOffered)
{
    // The log must be open before the fills, since the lines checked at the end are written during
    // them.
    GlLogFile log;
    log.open();
    // One name from each group. Refusing it may switch off its own group and must leave the other
    // two on.
    const char* refused[] = {"glMultiTexCoord4ivARB", "glGenerateMipmapEXT", "glUniformMatrix3fvARB"};
    for (const char* name : refused) {
        loader_names.clear();
        loader_refuses = name;
        GlCaps caps;
        gl_caps_fill(&caps, "V", "R", "2.0", llvmpipe_like, recording_loader);
        // Reset before the checks, so that later fills through the shared loader are answered in
        // full again.
        loader_refuses = nullptr;
        bool mt = multitexture_names.count(name), fbo = framebuffer_names.count(name),
             sh = shader_names.count(name);
        EXPECT_EQ(caps.multitexture, mt ? 0 : 1) << name;
        EXPECT_EQ(caps.framebuffer_objects, fbo ? 0 : 1) << name;
        EXPECT_EQ(caps.shader_objects, sh ? 0 : 1) << name;
        // glActiveTextureARB itself was not refused, yet it must be null: one missing entry point
        // clears the pointers of the whole group, not just its own.
        EXPECT_EQ(caps.glActiveTextureARB == nullptr, mt) << name;
        EXPECT_EQ(caps.glGenFramebuffersEXT == nullptr, fbo) << name;
        for (void* f : shader_pointers(caps))
            EXPECT_EQ(f == nullptr, sh) << name;
    }
    // The text has to be taken before close_and_remove, which deletes the file and forgets its
    // path.
    std::string text = log.text();
    log.close_and_remove();
    EXPECT_NE(text.find("GL_ARB_multitexture offered without glMultiTexCoord4ivARB; not used\n"), std::string::npos);
    EXPECT_NE(text.find("GL_EXT_framebuffer_object offered without glGenerateMipmapEXT; not used\n"),
              std::string::npos);
    EXPECT_NE(text.find("GL_ARB_shader_objects offered without glUniformMatrix3fvARB; not used\n"), std::string::npos);
}

using GlCapsDriverTest = GlContextTest;

// Needs the fixture's current context. The expected flags, version and unit count are those of
// llvmpipe, so the renderer name is checked too.
TEST_F(GlCapsDriverTest, ProbeFindsWhatLlvmpipeOffers)
{
    gl_init_extensions();
    EXPECT_STREQ(gl_caps.vendor, (const char*)glGetString(GL_VENDOR));
    EXPECT_STREQ(gl_caps.renderer, (const char*)glGetString(GL_RENDERER));
    EXPECT_STREQ(gl_caps.version, (const char*)glGetString(GL_VERSION));
    EXPECT_STREQ(gl_caps.extensions, (const char*)glGetString(GL_EXTENSIONS));
    EXPECT_NE(std::string(gl_caps.renderer).find("llvmpipe"), std::string::npos) << gl_caps.renderer;
    // Folds the version into one number, 2.1 giving 21 and 4.5 giving 45, so a higher major
    // version with a lower minor still passes.
    EXPECT_GE(gl_caps.major * 10 + gl_caps.minor, 21);
    EXPECT_EQ(gl_caps.multitexture, 1);
    EXPECT_EQ(gl_caps.framebuffer_objects, 1);
    EXPECT_EQ(gl_caps.generate_mipmap, 1);
    EXPECT_EQ(gl_caps.shader_objects, 1);
    EXPECT_EQ(gl_caps.vertex_shader, 1);
    EXPECT_EQ(gl_caps.fragment_shader, 1);
    EXPECT_EQ(gl_caps.texture_units, 8);
    for (void* f : shader_pointers(gl_caps))
        EXPECT_NE(f, nullptr);

    // The fetched entry points are the driver's: switching the texture unit through the
    // one fetched is seen by the core query.
    gl_caps.glActiveTextureARB(GL_TEXTURE3_ARB);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
    EXPECT_EQ(active, GL_TEXTURE3_ARB);
    // Goes back to unit 0, the unit a new context starts with, before looking for errors from
    // either switch.
    gl_caps.glActiveTextureARB(GL_TEXTURE0_ARB);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    EXPECT_NE(log.text().find("] 8 texture units\n"), std::string::npos);
}

// Without multitexture in the string the unit count is not read (and not logged).
TEST_F(GlCapsDriverTest, TextureUnitsOnlyWithMultitexture)
{
    // Runs with a real context but strings of the test's own, so a unit count of 0 comes from the
    // missing name and not from the driver.
    gl_init_extensions_from("V", "R", "1.1", "GL_EXT_bgra GL_ARB_vertex_shader");
    EXPECT_EQ(gl_caps.multitexture, 0);
    EXPECT_EQ(gl_caps.texture_units, 0);
    EXPECT_EQ(gl_caps.glActiveTextureARB, nullptr);
    EXPECT_EQ(log.text().find("texture units"), std::string::npos);
}

}  // namespace
