// Demo reading: whatever the bytes, the header is either refused or holds counts and names
// within their limits (safe track and texture names), its written form reads back to the same
// header, and the frames after it split into whole frame sets and a short tail.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/file.h"
#include "engine/stream.h"
#include "race/demo.h"
#include "riders/pose.h"

// Hands out two static streams in turn, so a third call wipes the first one's slot; at most two
// may be in use at once. One input takes up to three: source, written copy, re-read, and the
// source's FILE is already closed by then. The caller keeps ownership of f and closes it itself.
static Stream* attach(FILE* f, size_t size)
{
    static Stream streams[2];
    static int next;
    Stream* s = &streams[next++ & 1];
    memset(s, 0, sizeof *s);
    if (!f || !stream_attach(s, f, 0, (int64_t)size, 0))
        abort();
    return s;
}

static void check_name(const char* name, size_t size, int texture)
{
    // strnlen returns size when no NUL is found, so the longest name accepted is size - 1
    // characters.
    if (strnlen(name, size) >= size)
        abort();
    // An empty texture name passes; any other needs '@' and then a safe file name, so "@red"
    // passes and "red" aborts.
    if (texture && name[0] && (name[0] != '@' || !file_name_is_safe(name + 1)))
        abort();
}

static void check(const DemoHeader* h, size_t size)
{
    if ((h->version != 4 && h->version != 5) || h->rider_count < 0 || h->rider_count > DEMO_MAX_RIDERS ||
        h->length_ticks < 0 || h->laps < 0 || h->start_tick < 0 || h->frame_offset < 0 ||
        (size_t)h->frame_offset > size)
        abort();
    if (!file_name_is_safe(h->track) || strnlen(h->track, sizeof h->track) >= sizeof h->track)
        abort();
    // rider_count was bounded above, before it is used to index riders.
    for (int i = 0; i < h->rider_count; i++) {
        const DemoHeaderRider* r = &h->riders[i];
        check_name(r->bike_name, sizeof r->bike_name, 0);
        check_name(r->body_texture, sizeof r->body_texture, 1);
        check_name(r->bike_texture, sizeof r->bike_texture, 1);
        check_name(r->wheels_texture, sizeof r->wheels_texture, 1);
        check_name(r->head_texture, sizeof r->head_texture, 1);
        check_name(r->number, sizeof r->number, 0);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static DemoHeader first, second;
    static char problem[128];
    // An fmemopen of length 0 may be refused, so an empty input opens one byte while the stream's
    // own limit stays at the true size, 0.
    FILE* f = fmemopen((void*)data, size ? size : 1, "rb");
    Stream* s = attach(f, size);
    int ok = demo_read_header(s, &first, problem, sizeof problem);
    if (!ok) {
        fclose(f);
        if (!problem[0])
            abort();
        return 0;
    }
    check(&first, size);
    // The frames: whole sets of the version's size, then whatever is left.
    int frame = pose_frame_size(first.version);
    // Sized by the constant, which must cover pose_frame_size of either accepted version.
    uint8_t bytes[POSE_FRAME_BYTES];
    size_t taken = 0;
    int n;
    // Stops at the first short read, leaving the tail's length in n. With two frames and 5 bytes
    // left, taken gets two frames here and the 5 below; a zero or negative n adds nothing.
    while ((n = stream_read(s, bytes, frame)) == frame)
        taken += (size_t)n;
    taken += (size_t)(n > 0 ? n : 0);
    // Header and frames must account for each input byte exactly once.
    if ((size_t)first.frame_offset + taken != size)
        abort();
    fclose(f);

    // Written again, the header reads back the same.
    char* buffer = nullptr;
    size_t length = 0;
    FILE* w = open_memstream(&buffer, &length);
    Stream* out = attach(w, SIZE_MAX >> 1);
    if (!demo_write_header(out, &first) || fflush(w) != 0)
        abort();
    // open_memstream settles buffer and length at a flush or close, so both are used only after
    // this. The buffer is ours to free, but only once r, which reads straight from it, is closed.
    fclose(w);
    FILE* r = fmemopen(buffer, length ? length : 1, "rb");
    // The second header must also end exactly where the writer stopped, so stray trailing bytes
    // count as a failure.
    if (demo_read_header(attach(r, length), &second, problem, sizeof problem) != 1 ||
        (size_t)second.frame_offset != length)
        abort();
    fclose(r);
    free(buffer);
    if (second.rider_count != first.rider_count || second.length_ticks != first.length_ticks ||
        second.laps != first.laps || second.start_tick != first.start_tick || strcmp(second.track, first.track))
        abort();
    for (int i = 0; i < first.rider_count; i++)
        if (strcmp(first.riders[i].bike_name, second.riders[i].bike_name) ||
            strcmp(first.riders[i].body_texture, second.riders[i].body_texture) ||
            strcmp(first.riders[i].head_texture, second.riders[i].head_texture) ||
            strcmp(first.riders[i].number, second.riders[i].number))
            abort();
    return 0;
}
