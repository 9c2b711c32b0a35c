// The shader programs built in the current test's GL context for as long as the session
// lives. The program table and the extension entry points belong to that context, so the
// session puts back what they held before.
#pragma once
#include <cstring>

#include "engine/gl_caps.h"
#include "engine/shader.h"

struct ShaderSession {
    GlCaps saved_caps = gl_caps;
    int built = 0;  // shader_build_programs' answer
    ShaderSession()
    {
        memset(&shader_programs, 0, sizeof shader_programs);
        gl_init_extensions();
        built = shader_build_programs();
    }
    ~ShaderSession()
    {
        shader_use(0);
        memset(&shader_programs, 0, sizeof shader_programs);
        gl_caps = saved_caps;
    }
    ShaderSession(const ShaderSession&) = delete;
    ShaderSession& operator=(const ShaderSession&) = delete;
};
