// What the OpenGL driver offers, found once after the window's context exists.
//
// - An extension is offered only when its name is a whole word of the extension string
//   (at the start or after a blank, followed by a blank or the end): "GL_ARB_multitexture"
//   is not found in "GL_ARB_multitexturex".
// - The entry points of an extension are fetched only when the string offers it, and
//   all of them or none: SDL_GL_GetProcAddress answers every name, even unknown ones, so
//   a fetched pointer says nothing about support. A null entry point means "not offered".
// - Callers choose their method by the flags; they never call an entry point whose flag
//   is 0.
//
// Main thread only (the context's thread).
#pragma once
#include <GL/gl.h>
#include <GL/glext.h>

struct GlCaps {
    // The driver's GL_VENDOR, GL_RENDERER, GL_VERSION and GL_EXTENSIONS, or "NULL" when it
    // returns none. Copies that live for the run.
    const char* vendor;
    const char* renderer;
    const char* version;
    const char* extensions;
    int major, minor;         // the version read as "%d.%d"; 0 where it does not match
    int generate_mipmap;      // "GL_SGIS_generate_mipmap"
    int framebuffer_objects;  // "GL_EXT_framebuffer_object", with its entry points
    int multitexture;         // "GL_ARB_multitexture", with its entry points
    int fragment_shader;      // "GL_ARB_fragment_shader"
    int vertex_shader;        // "GL_ARB_vertex_shader"
    int shader_objects;       // "GL_ARB_shader_objects", with its entry points
    int texture_units;        // GL_MAX_TEXTURE_UNITS_ARB when multitexture is offered, else 0

    // GL_ARB_multitexture
    PFNGLACTIVETEXTUREARBPROC glActiveTextureARB;
    PFNGLCLIENTACTIVETEXTUREARBPROC glClientActiveTextureARB;
    PFNGLMULTITEXCOORD3FVARBPROC glMultiTexCoord3fvARB;
    PFNGLMULTITEXCOORD4FVARBPROC glMultiTexCoord4fvARB;
    PFNGLMULTITEXCOORD4IVARBPROC glMultiTexCoord4ivARB;
    // GL_EXT_framebuffer_object
    PFNGLGENFRAMEBUFFERSEXTPROC glGenFramebuffersEXT;
    PFNGLBINDFRAMEBUFFEREXTPROC glBindFramebufferEXT;
    PFNGLDELETEFRAMEBUFFERSEXTPROC glDeleteFramebuffersEXT;
    PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC glCheckFramebufferStatusEXT;
    PFNGLFRAMEBUFFERTEXTURE2DEXTPROC glFramebufferTexture2DEXT;
    PFNGLGENERATEMIPMAPEXTPROC glGenerateMipmapEXT;
    // GL_ARB_shader_objects
    PFNGLCREATESHADEROBJECTARBPROC glCreateShaderObjectARB;
    PFNGLSHADERSOURCEARBPROC glShaderSourceARB;
    PFNGLCOMPILESHADERARBPROC glCompileShaderARB;
    PFNGLCREATEPROGRAMOBJECTARBPROC glCreateProgramObjectARB;
    PFNGLATTACHOBJECTARBPROC glAttachObjectARB;
    PFNGLLINKPROGRAMARBPROC glLinkProgramARB;
    PFNGLUSEPROGRAMOBJECTARBPROC glUseProgramObjectARB;
    PFNGLDETACHOBJECTARBPROC glDetachObjectARB;
    PFNGLDELETEOBJECTARBPROC glDeleteObjectARB;
    PFNGLGETOBJECTPARAMETERIVARBPROC glGetObjectParameterivARB;
    PFNGLGETINFOLOGARBPROC glGetInfoLogARB;
    PFNGLGETUNIFORMLOCATIONARBPROC glGetUniformLocationARB;
    PFNGLUNIFORM1IARBPROC glUniform1iARB;
    PFNGLUNIFORM3FVARBPROC glUniform3fvARB;
    PFNGLUNIFORMMATRIX3FVARBPROC glUniformMatrix3fvARB;
};

// The capabilities of the window's context; all zero until gl_init_extensions.
extern GlCaps gl_caps;

// Looks an entry point up by name (SDL_GL_GetProcAddress in the program).
typedef void* (*GlProcLoader)(const char* name);

// 1 when name is a whole word of extensions (null extensions offer nothing), else 0.
int gl_has_extension(const char* extensions, const char* name);
// Reads "%d.%d" from text into *major and *minor; each is 0 where it does not match.
// Returns how many numbers were read (0..2).
int gl_parse_version(const char* text, int* major, int* minor);

// Fills caps from the four driver strings (null stands for "NULL"): strings, version,
// flags, and the entry points of each offered extension through load. An extension whose
// entry points load does not answer counts as not offered (logged). Leaves texture_units
// at 0 and touches no OpenGL state.
void gl_caps_fill(GlCaps* caps, const char* vendor, const char* renderer, const char* version,
                  const char* extensions, GlProcLoader load);
// Fills gl_caps from the current context's strings. Needs a current context.
void gl_init_extensions();
// As gl_init_extensions with these strings in place of the driver's; reads the texture
// units (and logs "%d texture units\n") when multitexture is offered.
void gl_init_extensions_from(const char* vendor, const char* renderer, const char* version,
                             const char* extensions);
