/*
 * Filters the system's modes into a list closed by an all-zero entry, then picks the closest fit
 * for a requested size. The builder and the chooser depend on that closing entry, because the
 * chooser gets a bare pointer and no length. The last function compares the pick with the desktop
 * mode.
 */
#include "platform/quil_display.h"

#include "platform/quil_log.h"

static bool usable_bits(int bits)
{
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

std::vector<QuilDisplayMode> quil_display_build_list(const QuilSystemMode* desktop,
                                                     const QuilSystemMode* modes, int count)
{
    std::vector<QuilDisplayMode> list;
    // Two extra places: one for the desktop mode, one for the closing entry.
    list.reserve((size_t)count + 2);
    if (desktop) {
        if (usable_bits(desktop->bits)) {
            quil_log("Registry mode is %dx%dx%d@%dhz\n", desktop->width, desktop->height,
                     desktop->bits, desktop->refresh);
            list.push_back({desktop->width, desktop->height, desktop->bits});
        } else {
            quil_log("Registry mode is %dx%dx%d@%dhz (ignored)\n", desktop->width,
                     desktop->height, desktop->bits, desktop->refresh);
        }
    }
    for (int i = 0; i < count; i++) {
        const QuilSystemMode& m = modes[i];
        if (!usable_bits(m.bits)) {
            quil_log("Found mode %dx%dx%d@%dhz (ignored)\n", m.width, m.height, m.bits, m.refresh);
            continue;
        }
        // Refresh is left out of the comparison, so 800x600x16 at 60 Hz and at 75 Hz give one
        // entry, and the desktop mode is not listed twice. Repeats are skipped without a log line.
        bool listed = false;
        for (const QuilDisplayMode& e : list)
            listed = listed || (e.width == m.width && e.height == m.height && e.bits == m.bits);
        if (listed)
            continue;
        list.push_back({m.width, m.height, m.bits});
        quil_log("Found mode %dx%dx%d@%dhz\n", m.width, m.height, m.bits, m.refresh);
    }
    list.push_back({0, 0, 0});
    return list;
}

QuilDisplayMode quil_display_choose(const QuilDisplayMode* list, const QuilDisplayMode& desktop,
                                    int w, int h)
{
    if (w == 0 || h == 0 || !list)
        return desktop;
    const QuilDisplayMode* best = nullptr;
    long best_excess = 0;
    for (const QuilDisplayMode* m = list; m->width || m->height || m->bits; m++) {
        if (m->width < w || m->height < h)
            continue;
        // For a request of 640 x 480, 800 x 600 scores 160 + 120 = 280 and 1024 x 768 scores 384 +
        // 288 = 672, so the first wins.
        long excess = (long)(m->width - w) + (long)(m->height - h);
        // The strict comparison keeps the earlier of equal scores, so the desktop mode beats a
        // same-sized mode of another depth.
        if (!best || excess < best_excess) {
            best = m;
            best_excess = excess;
        }
    }
    return best ? *best : desktop;
}

int quil_display_needs_change(const QuilDisplayMode& choice, const QuilDisplayMode& desktop,
                              int desktop_ok)
{
    // The change gives only width and height, so the depth takes no part.
    return !desktop_ok || choice.width != desktop.width || choice.height != desktop.height;
}
