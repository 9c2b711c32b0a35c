// The table of GLSL programs that models, terrain and world drawing select by slot.
//
// - Slot 0 is fixed-function drawing and has no program. Slots 1-7 are built together by
//   shader_build_programs or not at all: one source that does not compile or link deletes
//   every program of the table, and every slot then draws as slot 0.
// - The programs use GL_ARB_shader_objects; nothing here calls an entry point gl_caps does
//   not hold, so without the extensions every call below is harmless and draws fixed
//   function.
// - Drawing code returns to slot 0 when it leaves a shaded pass.
//
// Main thread only (the context's thread).
#pragma once
#include <cstdint>

enum ShaderSlot {
    SHADER_FIXED = 0,
    SHADER_LIT = 1,
    SHADER_ENV = 2,
    SHADER_NORM_LIT = 3,
    SHADER_NORM_ENV = 4,
    SHADER_NORM_SPEC_LIT = 5,
    SHADER_TERRAIN_NORMALS = 6,
    SHADER_TERRAIN = 7,
    SHADER_SLOTS = 8,
};

// The programs hold bones 0..9 (MAX_BONE in their sources).
enum { SHADER_MAX_BONES = 10 };

struct ShaderPrograms {
    int32_t current;  // the slot in use, 0..7
    uint32_t program[SHADER_SLOTS];  // GL handles; 0 for slot 0 and for slots not built
    uint32_t vertex[SHADER_SLOTS];
    uint32_t fragment[SHADER_SLOTS];
    // Uniform locations per slot, -1 until looked up (and while the program lacks them).
    int32_t nbones[SHADER_SLOTS];
    int32_t bone_c[SHADER_SLOTS];
    int32_t bone_t[SHADER_SLOTS];
    int32_t bone_r[SHADER_SLOTS];
    int32_t envmat_env;       // "envmat" of slot 2
    int32_t envmat_norm_env;  // "envmat" of slot 4
    int32_t changes;          // program switches; the world drawing zeroes it each frame
};

extern ShaderPrograms shader_programs;
// The slot names used in the build log: "fixed", "lit", "env", ... "terrain".
extern const char* const shader_slot_names[SHADER_SLOTS];

// Builds slots 1-7: 1, or 0 with no program left (compiler messages logged). Does nothing
// and returns 0 unless gl_caps offers shader objects, vertex and fragment shaders.
int shader_build_programs();
// Compiles and links one program from its two sources, storing the handles in the given
// places as they are created: 1, or 0 after logging the failing stage and deleting these
// objects and every object of the table. 0 at once without gl_caps.shader_objects.
int shader_compile_program(uint32_t* program, uint32_t* vertex, uint32_t* fragment,
                           const char* vertex_source, const char* fragment_source, const char* name);
// Selects a slot (0..7; larger values are ignored); counts a change only when the slot
// differs from the current one. Without shader objects nothing happens.
void shader_use(int slot);
// Sets "envmat" of slots 2 and 4 to m (9 floats, row by row), then selects slot 0.
// Slots without a program are left alone.
void shader_set_envmat(const float* m);
// Sets the bones of the current slot (1..7 with a program; otherwise nothing): nbones =
// count, and when count > 0 the count centres and translations (3 floats each) and the
// count rotations (9 floats each, column by column).
void shader_set_bones(int count, const float* centres, const float* translations, const float* rotations);
