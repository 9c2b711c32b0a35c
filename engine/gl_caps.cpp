/*
 * Records what the OpenGL driver offers and fetches the extension functions the program calls
 * through gl_caps. gl_init_extensions reads the strings of the current context, and gl_caps_fill
 * turns them into flags and pointers with the loader it is given. For the extensions whose
 * functions are fetched here, a flag is set only when the whole group was found, so testing the
 * flag is enough before calling one of its pointers.
 */
#include "engine/gl_caps.h"

#include "engine/mem.h"
#include "platform/quil_log.h"

#include <SDL_video.h>
#include <cstdio>
#include <cstring>

GlCaps gl_caps;

// Matches whole words only: "GL_EXT_texture" is also found inside "GL_EXT_texture3D", but the '3'
// after it fails the end test and the search goes on one character later.
int gl_has_extension(const char* extensions, const char* name)
{
    size_t n = strlen(name);
    if (!extensions || n == 0)
        return 0;
    for (const char* p = extensions; (p = strstr(p, name)) != nullptr; p++) {
        bool starts = p == extensions || p[-1] == ' ';
        bool ends = p[n] == ' ' || p[n] == '\0';
        if (starts && ends)
            return 1;
    }
    return 0;
}

// "2.1 Mesa" gives 2 and 1 and returns 2; text that does not start with a number gives 0 and 0. An
// empty string makes sscanf return EOF, which is turned into 0.
int gl_parse_version(const char* text, int* major, int* minor)
{
    int a = 0, b = 0;
    int n = text ? sscanf(text, "%d.%d", &a, &b) : 0;
    if (n < 0)
        n = 0;
    *major = n >= 1 ? a : 0;
    *minor = n >= 2 ? b : 0;
    return n;
}

namespace {

// One entry point: its name and where the pointer goes.
struct GlEntry {
    const char* name;
    void** slot;
};

// Fetches every entry of an offered extension, or none: a missing one clears them all.
int gl_load_group(const char* extension, GlEntry* entries, int count, GlProcLoader load)
{
    for (int i = 0; i < count; i++) {
        *entries[i].slot = load(entries[i].name);
        if (!*entries[i].slot) {
            quil_log("%s offered without %s; not used\n", extension, entries[i].name);
            // Entries after i have not been written yet and are still null from the memset in
            // gl_caps_fill.
            for (int j = 0; j <= i; j++)
                *entries[j].slot = nullptr;
            return 0;
        }
    }
    return 1;
}

// Builds the name and the slot from one word, so a pointer cannot land in the field of another
// function.
#define GL_ENTRY(caps, f) {#f, (void**)&(caps)->f}

}  // namespace

void gl_caps_fill(GlCaps* caps, const char* vendor, const char* renderer, const char* version,
                  const char* extensions, GlProcLoader load)
{
    // Flags and pointers of extensions that are not offered are never written below, so they rely
    // on this.
    memset(caps, 0, sizeof *caps);
    caps->vendor = mem_intern(vendor ? vendor : "NULL");
    caps->renderer = mem_intern(renderer ? renderer : "NULL");
    caps->version = mem_intern(version ? version : "NULL");
    caps->extensions = mem_intern(extensions ? extensions : "NULL");
    gl_parse_version(caps->version, &caps->major, &caps->minor);

    const char* ext = caps->extensions;
    // These three flags rest on the extension string alone. The functions that create and compile
    // shaders belong to the shader_objects group, so its flag has to be tested as well.
    caps->generate_mipmap = gl_has_extension(ext, "GL_SGIS_generate_mipmap");
    caps->fragment_shader = gl_has_extension(ext, "GL_ARB_fragment_shader");
    caps->vertex_shader = gl_has_extension(ext, "GL_ARB_vertex_shader");

    if (gl_has_extension(ext, "GL_ARB_multitexture")) {
        GlEntry entries[] = {
            GL_ENTRY(caps, glActiveTextureARB),    GL_ENTRY(caps, glClientActiveTextureARB),
            GL_ENTRY(caps, glMultiTexCoord3fvARB), GL_ENTRY(caps, glMultiTexCoord4fvARB),
            GL_ENTRY(caps, glMultiTexCoord4ivARB),
        };
        caps->multitexture = gl_load_group("GL_ARB_multitexture", entries, (int)(sizeof entries / sizeof *entries), load);
    }
    if (gl_has_extension(ext, "GL_EXT_framebuffer_object")) {
        GlEntry entries[] = {
            GL_ENTRY(caps, glGenFramebuffersEXT),        GL_ENTRY(caps, glBindFramebufferEXT),
            GL_ENTRY(caps, glDeleteFramebuffersEXT),     GL_ENTRY(caps, glCheckFramebufferStatusEXT),
            GL_ENTRY(caps, glFramebufferTexture2DEXT),   GL_ENTRY(caps, glGenerateMipmapEXT),
        };
        caps->framebuffer_objects =
            gl_load_group("GL_EXT_framebuffer_object", entries, (int)(sizeof entries / sizeof *entries), load);
    }
    if (gl_has_extension(ext, "GL_ARB_shader_objects")) {
        GlEntry entries[] = {
            GL_ENTRY(caps, glCreateShaderObjectARB),   GL_ENTRY(caps, glShaderSourceARB),
            GL_ENTRY(caps, glCompileShaderARB),        GL_ENTRY(caps, glCreateProgramObjectARB),
            GL_ENTRY(caps, glAttachObjectARB),         GL_ENTRY(caps, glLinkProgramARB),
            GL_ENTRY(caps, glUseProgramObjectARB),     GL_ENTRY(caps, glDetachObjectARB),
            GL_ENTRY(caps, glDeleteObjectARB),         GL_ENTRY(caps, glGetObjectParameterivARB),
            GL_ENTRY(caps, glGetInfoLogARB),           GL_ENTRY(caps, glGetUniformLocationARB),
            GL_ENTRY(caps, glUniform1iARB),            GL_ENTRY(caps, glUniform3fvARB),
            GL_ENTRY(caps, glUniformMatrix3fvARB),
        };
        caps->shader_objects =
            gl_load_group("GL_ARB_shader_objects", entries, (int)(sizeof entries / sizeof *entries), load);
    }
}

// A non-null result does not prove support on every platform, which is why the extension string is
// checked before loading.
static void* gl_sdl_loader(const char* name) { return SDL_GL_GetProcAddress(name); }

void gl_init_extensions_from(const char* vendor, const char* renderer, const char* version,
                             const char* extensions)
{
    gl_caps_fill(&gl_caps, vendor, renderer, version, extensions, gl_sdl_loader);
    // Without multitexture the query is skipped and texture_units stays 0.
    if (gl_caps.multitexture) {
        GLint units = 0;
        glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
        gl_caps.texture_units = units;
        quil_log("%d texture units\n", gl_caps.texture_units);
    }
}

// Needs a current context. A core profile returns null for GL_EXTENSIONS here, which leaves every
// extension off.
void gl_init_extensions()
{
    gl_init_extensions_from((const char*)glGetString(GL_VENDOR), (const char*)glGetString(GL_RENDERER),
                            (const char*)glGetString(GL_VERSION), (const char*)glGetString(GL_EXTENSIONS));
}
