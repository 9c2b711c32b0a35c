// Lines file reading: whatever the text, the store holds only whole slots with statistics in
// range and distinct ids, and a store of finite points written and read back writes the same
// text again. Thinning the first-lap sections of what was read leaves none full and the store
// as sound.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/stream.h"
#include "fuzz_helper.h"
#include "race/timing.h"
#include "riders/lines.h"

enum { SECTIONS = 3 };

static int check(const TimingLayout* l)
{
    int finite = 1;
    int32_t last_id = 0;
    for (int s = 0; s < SECTIONS; s++) {
        const LineSlot* block = lines_block(l->line_store, s);
        for (int i = 0; i < LINES_SLOTS; i++) {
            const LineSlot* slot = &block[i];
            if (slot->count < 0 || (slot->count > 0) != (slot->points != nullptr))
                abort();
            if (slot->count == 0) {
                if (slot->id != 0)
                    abort();
                continue;
            }
            if (slot->id <= last_id || slot->runs < 0 || slot->runs > LINES_MAX_COUNT || slot->failures < 0 ||
                slot->failures > LINES_MAX_COUNT || slot->own_sum > LINES_MAX_SUM || slot->two_sum > LINES_MAX_SUM)
                abort();
            last_id = slot->id;
            lines_expected_time(slot);
            for (int j = 0; j < slot->count; j++) {
                const LinePoint* p = &slot->points[j];
                finite &= std::isfinite(p->x) && std::isfinite(p->y) && std::isfinite(p->z) &&
                          std::isfinite(p->speed) && std::isfinite(p->lean);
            }
        }
    }
    return finite;
}

static void read_into(const std::string& path, TimingLayout* l)
{
    lines_store_clear(l->line_store);
    Stream* s = stream_open(path.c_str(), "rb");
    if (!s)
        abort();
    lines_read(s, l, 0);
    stream_close(s);
}

static std::string write_text(const std::string& path, const TimingLayout* l)
{
    Stream* w = stream_open(path.c_str(), "wb");
    if (!w || !lines_write(w, l->line_store) || !stream_close_checked(w))
        abort();
    return fuzz_read(path);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string in_path = "/fuzz/in", out_path = "/fuzz/out", again_path = "/fuzz/again";
    static TimingLayout layout;
    if (!layout.line_store)
        layout.line_store = lines_store_alloc(SECTIONS);
    fuzz_file(in_path, data, size);
    fuzz_file(out_path, "");
    fuzz_file(again_path, "");
    layout.line_id_counter = 0;
    read_into(in_path, &layout);
    int finite = check(&layout);
    std::string first = write_text(out_path, &layout);
    if (finite) {
        layout.line_id_counter = 0;
        read_into(out_path, &layout);
        check(&layout);
        if (write_text(again_path, &layout) != first)
            abort();
    }
    // Thinning what was read (read back the same when finite) leaves the store as sound.
    lines_thin_first_lap(layout.line_store, SECTIONS - 1);
    check(&layout);
    for (int s = 0; s < SECTIONS - 1; s++) {
        int used = 0;
        for (int i = 0; i < LINES_SLOTS; i++)
            used += lines_block(layout.line_store, s)[i].count > 0;
        // Each round takes two off the count but may find only one line to drop.
        if (used >= LINES_SLOTS)
            abort();
    }
    return 0;
}
