// Widget records that also hold settings. For now only the control binding.
#pragma once
#include <cstdint>

struct QuilAxis;

// A control's binding: a key binding when key_name is set, an axis binding when
// axis_name is set, unbound otherwise. The names are interned texts.
struct KeyBinding {
    const char* label;
    const char* key_name;
    int32_t key_code;
    const char* axis_name;
    QuilAxis* axis;  // open while the axis is bound
    float axis_low, axis_high;  // the axis range mapped onto 0..1 (high 1 by default)
    int32_t hit[4];  // x0, y0, x1, y1 in window pixels, from the last drawing
};
