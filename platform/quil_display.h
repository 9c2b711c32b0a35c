// Pure display-mode logic: building the mode list and choosing a full-screen mode.
// The SDL side (quil_window.cpp) feeds these with the system's modes.
#pragma once
#include <vector>

struct QuilDisplayMode {
    int width;
    int height;
    int bits;  // bits per pixel
};

// A mode as the system enumerates it.
struct QuilSystemMode {
    int width;
    int height;
    int bits;
    int refresh;
};

// Builds the list: the desktop mode first (when its depth is 8, 15, 16, 24 or 32),
// then every enumerated mode of such a depth not already listed (refresh rates
// collapse), ended by an all-zero entry. Logs each mode found or ignored.
std::vector<QuilDisplayMode> quil_display_build_list(const QuilSystemMode* desktop,
                                                     const QuilSystemMode* modes, int count);

// The mode for a full-screen request of w x h: the listed mode at least that large
// with the least excess (the earliest of equals); the desktop mode when none is
// large enough or w or h is 0. Depth plays no part. list ends with an all-zero entry.
QuilDisplayMode quil_display_choose(const QuilDisplayMode* list, const QuilDisplayMode& desktop,
                                    int w, int h);

// 1 when the display must be changed to the choice, 0 when resetting to the desktop
// mode does; desktop_ok 0 means the desktop mode was unreadable (desktop holds 640 x 480).
int quil_display_needs_change(const QuilDisplayMode& choice, const QuilDisplayMode& desktop,
                              int desktop_ok);
