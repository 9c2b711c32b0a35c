/*
 * Records the riders' packed poses to a demo file and plays them back, with seeking. A demo is a
 * text header followed by frame sets, one set per tick with one fixed-size frame per rider. Frames
 * carry no slot number here, so riders are matched purely by order: header lines, written frames
 * and read frames all go through the slots from low to high. Opening for playback must come before
 * reading or seeking, because it sets the rider count, frame size and offset that both rely on.
 * The opened streams are global and a null one means that side is idle.
 */
#include "race/demo.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine/file.h"
#include "engine/mem.h"
#include "engine/stream.h"
#include "platform/quil_log.h"
#include "race/game.h"
#include "race/rider_slots.h"
#include "race/render_detail.h"
#include "race/race_front.h"
#include "race/race_reset.h"
#include "race/race_tick.h"
#include "race/standings.h"
#include "riders/bike.h"
#include "riders/collide.h"
#include "riders/gates.h"
#include "riders/pose.h"

Stream* demo_play_stream = nullptr;
Stream* demo_record_stream = nullptr;
int demo_rider_count = 0;
int demo_frame_size = 0;
int demo_version = 0;
long demo_frame_offset = 0;
DemoRider demo_riders[160] = {};
const char* demo_track_folder = nullptr;
const char* demo_chosen_file = nullptr;
int demo_accurate_skip = 0;

static const char demo_default_path[] = "@demos/default.ksdemo";
static const char* demo_save_name;    // "<name>.ksdemo" in "demos/", or none
static int demo_recording_default;    // the recording goes to demo_default_path
static DemoRider demo_slot_names[160]; // what built each slot's bike (interned)
static DemoHeader demo_header;         // large: kept out of the stack

// ---------------------------------------------------------------------------
// Header

static void problem_text(char* problem, int size, const char* text)
{
    if (problem && size > 0)
        snprintf(problem, (size_t)size, "%s", text);
}

// One header line without its newline; 0 when the line does not end within the buffer.
static int read_line(Stream* s, char* line)
{
    // A last line without a newline and a line too long for the buffer both fail here, so a
    // cut-off header is rejected rather than half used.
    if (!stream_gets(s, line, DEMO_LINE_SIZE))
        return 0;
    size_t n = strlen(line);
    if (n == 0 || line[n - 1] != '\n')
        return 0;
    // Ended by "\n" or, from other systems, "\r\n".
    line[--n] = 0;
    while (n > 0 && line[n - 1] == '\r')
        line[--n] = 0;
    return 1;
}

// A texture name from a file may only name a file under the search folders, and holds no
// control characters (a '\r' at its end would not even survive being written again).
static void take_texture(char* out, const char* name, size_t length)
{
    // Empty unless every check below passes; a rejected texture doesn't fail the header, the rider
    // just gets no texture name.
    out[0] = 0;
    if (length == 0 || length >= DEMO_LINE_SIZE)
        return;
    char copy[DEMO_LINE_SIZE];
    memcpy(copy, name, length);
    copy[length] = 0;
    for (size_t i = 0; i < length; i++)
        if ((unsigned char)copy[i] < 0x20)
            return;
    if (copy[0] == '@' && file_name_is_safe(copy + 1))
        memcpy(out, copy, length + 1);
}

// Written again, a rider line has all four bars and its newline, so a line that came
// with fewer bars could no longer be read back: the bike name is cut to fit, and when even
// the textures do not fit, the last ones go back to the bike's defaults.
static void fit_rider_line(DemoHeaderRider* r)
{
    char* textures[4] = {r->body_texture, r->bike_texture, r->wheels_texture, r->head_texture};
    // The line buffer less its terminating zero, the four bars and the newline: what is left for
    // the five names together.
    const size_t room = DEMO_LINE_SIZE - 1 - 4 - 1;
    size_t used = 0;
    for (char* t : textures)
        used += strlen(t);
    // Goes from the head texture back to the body texture and stops as soon as the rest fits. The
    // length is subtracted before the name is emptied, or it would count as 0.
    for (int k = 3; k >= 0 && used > room; k--) {
        used -= strlen(textures[k]);
        textures[k][0] = 0;
    }
    // The loop ends with used no larger than room, at worst 0 with all four textures emptied, so
    // the unsigned subtraction can't wrap.
    if (strlen(r->bike_name) > room - used)
        r->bike_name[room - used] = 0;
}

int demo_read_header(Stream* s, DemoHeader* out, char* problem, int size)
{
    char line[DEMO_LINE_SIZE];
    // Clears the size of everything but the rider array, which relies on riders being the last
    // member. The rider entries are filled one by one below, and only those under rider_count are
    // meaningful.
    memset(out, 0, sizeof(DemoHeader) - sizeof out->riders);
    if (!read_line(s, line)) {
        problem_text(problem, size, "no version line");
        return 0;
    }
    int version = 0, riders = 0, length = 0, laps = DEMO_DEFAULT_LAPS, start = DEMO_DEFAULT_START;
    // "KS05 2 6000" gives version 5, two riders, 6000 ticks and n = 3. The last two numbers are
    // optional and keep the defaults set above when missing.
    int n = sscanf(line, "KS%d %d %d %d %d", &version, &riders, &length, &laps, &start);
    if (n < 3 || (version != 4 && version != 5)) {
        problem_text(problem, size, "not a demo of version 4 or 5");
        return 0;
    }
    if (riders < 0 || riders > DEMO_MAX_RIDERS) {
        problem_text(problem, size, "bad rider count");
        return 0;
    }
    if (length < 0 || laps < 0 || start < 0) {
        problem_text(problem, size, "bad race length, laps or start");
        return 0;
    }
    if (!read_line(s, out->track)) {
        problem_text(problem, size, "bad track line");
        return 0;
    }
    // The name is later built into file paths, so it has to pass the check before anyone uses the
    // header.
    if (!file_name_is_safe(out->track)) {
        problem_text(problem, size, "bad track name");
        return 0;
    }
    for (int i = 0; i < riders; i++) {
        DemoHeaderRider* r = &out->riders[i];
        if (!read_line(s, line)) {
            problem_text(problem, size, "bad rider line");
            return 0;
        }
        // Up to five names split at '|'; a further '|' ends the fifth.
        const char* part[5] = {};
        // Names missing from the line keep length 0: "Bike|@a" fills parts 0 and 1 only, and
        // take_texture returns on length 0 before it touches the null pointer.
        size_t part_length[5] = {};
        const char* p = line;
        for (int k = 0; k < 5 && p; k++) {
            const char* bar = strchr(p, '|');
            part[k] = p;
            part_length[k] = bar ? (size_t)(bar - p) : strlen(p);
            p = bar ? bar + 1 : nullptr;
        }
        snprintf(r->bike_name, sizeof r->bike_name, "%.*s", (int)part_length[0], part[0] ? part[0] : "");
        take_texture(r->body_texture, part[1], part_length[1]);
        take_texture(r->bike_texture, part[2], part_length[2]);
        take_texture(r->wheels_texture, part[3], part_length[3]);
        take_texture(r->head_texture, part[4], part_length[4]);
        fit_rider_line(r);
        if (!read_line(s, line)) {
            problem_text(problem, size, "bad rider number line");
            return 0;
        }
        snprintf(r->number, sizeof r->number, "%.3s", line);
        // Cut short, the number may end in a '\r' that would not read back.
        for (size_t k = strlen(r->number); k > 0 && r->number[k - 1] == '\r'; k--)
            r->number[k - 1] = 0;
    }
    out->version = version;
    out->rider_count = riders;
    out->length_ticks = length;
    out->laps = laps;
    out->start_tick = start;
    // When the stream holds a byte read ahead, its position is already one past the header's end,
    // so that byte is taken off again. Frame 0 starts exactly here, and seeking computes every
    // set's place from it.
    out->frame_offset = (long)(s->position - (s->lookahead >= 0 ? 1 : 0));
    return 1;
}

int demo_write_header(Stream* s, const DemoHeader* h)
{
    // The version written is always 5, whatever h->version says; demo_open_write doesn't fill that
    // field.
    int ok = stream_printf(s, "KS05 %d %d %d %d\n%s\n", h->rider_count, h->length_ticks, h->laps, h->start_tick,
                           h->track) >= 0;
    for (int i = 0; i < h->rider_count && i < DEMO_MAX_RIDERS; i++) {
        const DemoHeaderRider* r = &h->riders[i];
        ok &= stream_printf(s, "%s|%s|%s|%s|%s\n%s\n", r->bike_name, r->body_texture, r->bike_texture,
                            r->wheels_texture, r->head_texture, r->number) >= 0;
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Which riders a demo holds

static int online() { return net_client.socket_open; }

// Decides which slots get a header line. Offline these are the riders simulated here; online,
// riders driven by received frames count too, and the local rider only while its grid position
// isn't RIDER_SLOT_COUNT. The frame writers must pick the same slots, or playback would give
// frames to the wrong riders.
static int recorded(int slot)
{
    if (!game_riders.bike[slot])
        return 0;
    int kind = game_riders.control_kind[slot];
    if (!online())
        return kind == CONTROL_LOCAL || kind == CONTROL_AUTOPILOT;
    if (kind == CONTROL_FRAMES || kind == CONTROL_AUTOPILOT)
        return 1;
    return kind == CONTROL_LOCAL && net_client.grid_position != RIDER_SLOT_COUNT;
}

void demo_note_rider(int slot, const DemoRider* names)
{
    if (slot < 0 || slot >= RIDER_SLOT_COUNT)
        return;
    DemoRider* r = &demo_slot_names[slot];
    const char* const* from[6] = {&names->bike_name,    &names->number,         &names->body_texture,
                                  &names->bike_texture, &names->wheels_texture, &names->head_texture};
    const char** to[6] = {&r->bike_name, &r->number, &r->body_texture, &r->bike_texture, &r->wheels_texture,
                          &r->head_texture};
    // Interned so that the slot's record doesn't depend on the caller's strings. A null name stays
    // null and becomes an empty header field later.
    for (int i = 0; i < 6; i++)
        *to[i] = *from[i] ? mem_intern(*from[i]) : nullptr;
}

// A name fit for one '|' field of a header line.
static void header_name(char* out, size_t size, const char* name)
{
    snprintf(out, size, "%s", name ? name : "");
    // A bar or line break inside a name would shift the fields after it, so "Rocket|2" is written
    // as "Rocket_2".
    for (char* p = out; *p; p++)
        if (*p == '|' || *p == '\n' || *p == '\r')
            *p = '_';
}

// ---------------------------------------------------------------------------
// Recording

static char* track_path(const char* file)
{
    // The 3 covers '@', '/' and the terminating zero: "hill" with "lastlap.ksdemo" needs 4 + 14 +
    // 3 = 21 bytes. The caller frees the path.
    size_t n = strlen(game_track_folder) + strlen(file) + 3;
    char* path = (char*)mem_alloc(n);
    snprintf(path, n, "@%s/%s", game_track_folder, file);
    return path;
}

void demo_open_write()
{
    // Finishes a running recording first, including its rename, before the same file may be opened
    // for writing again.
    demo_close_write();
    if (!game_track_folder)
        return;
    char* path = game_race.time_trial ? track_path("lastlap.ksdemo") : nullptr;
    Stream* s = stream_open(path ? path : demo_default_path, "wb");
    if (!s) {
        quil_log("Can't record demo '%s'\n", path ? path : demo_default_path);
        free(path);
        return;
    }
    // Noted while path still tells the two cases apart; demo_close_write uses it to decide whether
    // a rename applies.
    demo_recording_default = !path;
    free(path);
    // This buffer is shared with demo_open_read, which has copied everything it needs out of it by
    // the time it returns.
    DemoHeader* h = &demo_header;
    h->rider_count = 0;
    h->length_ticks = game_race.length_ticks;
    h->laps = game_race.laps;
    h->start_tick = game_race.start_tick;
    snprintf(h->track, sizeof h->track, "%s", game_track_folder);
    for (int i = 0; i < RIDER_SLOT_COUNT; i++) {
        if (!recorded(i))
            continue;
        const DemoRider* names = &demo_slot_names[i];
        DemoHeaderRider* r = &h->riders[h->rider_count++];
        // The model name and number come from the bike itself, the textures from what
        // demo_note_rider stored for the slot. A slot's textures must therefore be noted before
        // the recording opens.
        header_name(r->bike_name, sizeof r->bike_name, bike_get_model_name(game_riders.bike[i]));
        header_name(r->body_texture, sizeof r->body_texture, names->body_texture);
        header_name(r->bike_texture, sizeof r->bike_texture, names->bike_texture);
        header_name(r->wheels_texture, sizeof r->wheels_texture, names->wheels_texture);
        header_name(r->head_texture, sizeof r->head_texture, names->head_texture);
        header_name(r->number, sizeof r->number, game_riders.bike[i]->number);
    }
    demo_write_header(s, h);
    // Set only after the header is written, since the frame writers start appending as soon as
    // this is not null.
    demo_record_stream = s;
}

void demo_close_write()
{
    if (!demo_record_stream)
        return;
    int landed = stream_close_checked(demo_record_stream);
    demo_record_stream = nullptr;
    if (!landed)
        quil_log("The demo recording could not be saved\n");
    // A time trial's lap demo belongs to the time trial: only the default recording is renamed.
    if (demo_save_name && demo_recording_default) {
        char to[DEMO_LINE_SIZE + 16];
        snprintf(to, sizeof to, "@demos/%s", demo_save_name);
        if (!landed || !file_rename(demo_default_path, to))
            msg_post("Demo could not be saved under its new name");
        demo_save_name = nullptr;
    }
}

int demo_set_save_name(const char* name)
{
    // The name goes straight under "demos/", so a slash is refused. The length limit leaves room
    // for the suffix added below.
    if (!name || !*name || strlen(name) > 1016 || strchr(name, '/') || !file_name_is_safe(name))
        return 0;
    size_t n = strlen(name);
    char text[DEMO_LINE_SIZE + 16];
    // "run" becomes "run.ksdemo" while "run.ksdemo" stays as it is. The comparison is
    // case-sensitive, so "run.KSDEMO" gets a second suffix.
    int has_suffix = n >= 7 && strcmp(name + n - 7, ".ksdemo") == 0;
    snprintf(text, sizeof text, "%s%s", name, has_suffix ? "" : ".ksdemo");
    demo_save_name = mem_intern(text);
    return 1;
}

void demo_write_frame()
{
    if (!demo_record_stream)
        return;
    uint8_t frame[POSE_FRAME_BYTES];
    // Writes one frame set in slot order. The condition matches the offline case of recorded(), so
    // the set has as many frames as the header has riders, as long as the bikes and their control
    // kinds stay the same.
    for (int i = 0; i < RIDER_SLOT_COUNT; i++) {
        Bike* bike = game_riders.bike[i];
        int kind = game_riders.control_kind[i];
        if (!bike || (kind != CONTROL_LOCAL && kind != CONTROL_AUTOPILOT))
            continue;
        pose_pack(bike, frame);
        stream_write(demo_record_stream, frame, sizeof frame);
    }
    stream_flush(demo_record_stream);
}

void demo_write_net_frames()
{
    if (!demo_record_stream || game_race.tick < 127)
        return;
    // Online recording runs 127 ticks behind: at tick 500 it writes the poses of tick 373. The
    // first set, for tick 0, is written at tick 127.
    int t = game_race.tick - 127;
    uint8_t frame[POSE_FRAME_BYTES];
    for (int i = 0; i < RIDER_SLOT_COUNT; i++) {
        if (!recorded(i))
            continue;
        pose_history_sample(i, game_riders.bike[i], frame, t);
        // For a rider other than our own with no frame for a second or more, part of the sampled
        // pose is zeroed. The frame is still written, because leaving it out would shift every
        // later frame in the file.
        if (i != net_client.own_slot && (game_race.tick - net_client.frame_tick[i]) * tick_length >= 1.0) {
            memset(frame, 0, 9);
            frame[37] = frame[38] = 0;
        }
        stream_write(demo_record_stream, frame, sizeof frame);
    }
    stream_flush(demo_record_stream);
}

// ---------------------------------------------------------------------------
// Playback

static void forget_riders()
{
    for (int i = 0; i < DEMO_MAX_RIDERS; i++)
        demo_riders[i] = DemoRider{};
    demo_rider_count = 0;
}

static const char* intern_or_none(const char* text) { return *text ? mem_intern(text) : nullptr; }

// 1 when the track folder holds a terrain (in the archives or the home folder).
static int track_installed(const char* folder)
{
    // A demo whose track has no terrain file is turned down before any playback state changes. The
    // stream is opened only as a test and closed at once.
    char path[DEMO_LINE_SIZE + 32];
    snprintf(path, sizeof path, "@%.1000s/terrain.hf", folder);
    Stream* s = stream_open(path, "rb");
    if (!s)
        return 0;
    stream_close(s);
    return 1;
}

int demo_open_read()
{
    demo_close_read();
    forget_riders();
    // An explicitly chosen file wins, then the track's fast lap in a time trial, then the default
    // demo.
    char* fast = !demo_chosen_file && game_race.time_trial && game_track_folder ? track_path("fastlap.ksdemo")
                                                                                  : nullptr;
    const char* path = demo_chosen_file ? demo_chosen_file : fast ? fast : demo_default_path;
    Stream* s = stream_open(path, "rb");
    if (!s) {
        // A time trial without a fast lap just runs without one, so only the other two choices
        // post a message.
        if (!fast) {
            char text[600];
            snprintf(text, sizeof text, "Can't open demo '%.500s'", path);
            msg_post(text);
        }
        free(fast);
        return 0;
    }
    DemoHeader* h = &demo_header;
    char problem[128], text[800];
    int ok = demo_read_header(s, h, problem, sizeof problem);
    if (ok && !track_installed(h->track)) {
        snprintf(problem, sizeof problem, "its track '%.80s' is not installed", h->track);
        ok = 0;
    }
    if (!ok) {
        snprintf(text, sizeof text, "Can't play demo '%.500s': %s", path, problem);
        msg_post(text);
        stream_close(s);
        free(fast);
        return 0;
    }
    // Not freed earlier, because path may point into it and the failure message above still prints
    // path.
    free(fast);
    for (int i = 0; i < h->rider_count; i++) {
        // Empty texture fields become null, the same form demo_note_rider uses for a missing name.
        const DemoHeaderRider* r = &h->riders[i];
        demo_riders[i] = {mem_intern(r->bike_name),          mem_intern(r->number),
                          intern_or_none(r->body_texture),   intern_or_none(r->bike_texture),
                          intern_or_none(r->wheels_texture), intern_or_none(r->head_texture)};
    }
    demo_rider_count = h->rider_count;
    demo_version = h->version;
    // The frame size depends on the file's version, so reading and seeking must use this and not
    // POSE_FRAME_BYTES.
    demo_frame_size = pose_frame_size(h->version);
    demo_frame_offset = h->frame_offset;
    demo_track_folder = mem_intern(h->track);
    // The race takes over the demo's own length, laps and start tick, replacing whatever was set
    // before.
    game_race.length_ticks = h->length_ticks;
    game_race.laps = h->laps;
    game_race.start_tick = h->start_tick;
    // Set last, so every failure above leaves playback closed.
    demo_play_stream = s;
    return 1;
}

void demo_close_read()
{
    if (demo_play_stream)
        stream_close(demo_play_stream);
    demo_play_stream = nullptr;
}

void demo_read_frame()
{
    if (!demo_play_stream)
        return;
    uint8_t frame[POSE_FRAME_BYTES];
    int size = demo_frame_size;
    // A frame must fit the local buffer; a size out of range reads nothing.
    if (size <= 0 || size > (int)sizeof frame)
        return;
    int r = demo_rider_count;
    // The next frame in the file goes to the next slot that has a bike driven by frames. Slots of
    // riders simulated here are passed over without using up a frame, which lets a player race
    // against a demo.
    for (int i = 0; i < RIDER_SLOT_COUNT && r > 0; i++) {
        Bike* bike = game_riders.bike[i];
        if (!bike || game_riders.control_kind[i] != CONTROL_FRAMES)
            continue;
        if (stream_read(demo_play_stream, frame, size) == size) {
            pose_unpack(bike, frame, size, demo_version, 1);
            game_riders.frame_present[i] = 1;
        } else {
            // At the end of the file the rider is marked as having no frame; its pose isn't
            // unpacked from a partial read.
            game_riders.frame_present[i] = 0;
        }
        r--;
    }
    // Frames of riders without a slot are read and dropped so that the stream ends on a set
    // boundary. With five riders in the demo and three frame-driven bikes, two frames are skipped
    // here.
    for (; r > 0; r--)
        stream_read(demo_play_stream, frame, size);
}

// Bytes of the playback stream's data, or -1 when unknown (inflated data).
static long long play_length()
{
    // For gzip data the size on disk is the packed size and says nothing about how far one can
    // seek. Otherwise the data starts at base_offset in the file and ends at length_limit or the
    // file's end, whichever comes first.
    Stream* s = demo_play_stream;
    struct stat st;
    if (s->gzip || fstat(fileno(s->file), &st) != 0)
        return -1;
    long long n = (long long)st.st_size - s->base_offset;
    return n < s->length_limit ? n : (long long)s->length_limit;
}

void demo_seek(float seconds)
{
    if (!demo_play_stream || demo_record_stream || !std::isfinite(seconds))
        return;
    // One bike not driven by frames blocks seeking, since only recorded poses can be moved to
    // another tick.
    for (int i = 0; i < RIDER_SLOT_COUNT; i++)
        if (game_riders.bike[i] && game_riders.control_kind[i] != CONTROL_FRAMES)
            return;
    int tick = game_race.tick;
    // The accurate way runs every tick in between, so it works forward only; a negative skip falls
    // through to the jump below. With a tick_length of 0.01, five seconds is 500 calls of
    // race_tick. The loop also stops if playback closes on the way.
    if (demo_accurate_skip && seconds > 0) {
        int target = tick + (int)(seconds / tick_length);
        int density = game_render_detail.roost_frequency;
        // Roost is turned off for the skipped ticks and put back afterwards, so the setting
        // survives the skip.
        game_render_detail.roost_frequency = 0;
        while (game_race.tick < target && demo_play_stream)
            race_tick();
        game_render_detail.roost_frequency = density;
        return;
    }
    // The tick lands on the frame set it shows: sets to - 1 and to are applied (the first
    // only for the velocities), never before tick 2.
    double target = std::trunc(tick + seconds / tick_length);
    if (target < 2)
        target = 2;
    long long first = (long long)target - 1;
    // For 3 riders and 40-byte frames a set is 120 bytes. Target 500 gives first = 499, so reading
    // starts 59880 bytes after the header, and the two sets need 60120 bytes to be there.
    long long set_size = (long long)demo_rider_count * demo_frame_size;
    long long length = play_length();
    // Both sets must be in the file: a seek past the recorded end does not move.
    if (target > 1e9 || (length >= 0 && demo_frame_offset + (first + 2) * set_size > length))
        return;
    // Sought before any race state changes, so a failed seek leaves the race where it was.
    if (!stream_seek(demo_play_stream, (long)(demo_frame_offset + first * set_size)))
        return;
    int to = (int)target;
    if (to < tick) {
        for (int i = 0; i < RIDER_SLOT_COUNT; i++) {
            Bike* bike = game_riders.bike[i];
            if (!bike)
                continue;
            // Going back, gate passings later than the new tick, or with a negative tick, are
            // taken off the end of each bike's list. With passings at 100, 250 and 400, a seek to
            // 300 keeps two. The standings are then worked out again from what remains.
            int n = gates_count(bike);
            while (n > 0 && (gates_tick_at(bike, n - 1) > to || gates_tick_at(bike, n - 1) < 0))
                n--;
            gates_truncate(bike, n);
        }
        game_race.results_final = 0;
        results_update_standings();
    }
    // demo_read_frame doesn't advance the tick, so it is set here, together with the contact
    // code's own copy, before the poses are applied.
    game_race.tick = to;
    contact_set_current_tick(to);
    demo_read_frame();
    demo_read_frame();
}

// ---------------------------------------------------------------------------
// Files

int demo_copy_file(const char* from, const char* to)
{
    Stream* in = stream_open(from, "rb");
    if (!in)
        return 0;
    Stream* out = stream_open(to, "wb");
    if (!out) {
        stream_close(in);
        return 0;
    }
    char block[1024];
    int n, ok = 1;
    // A failed write is remembered in ok but the loop goes on to the end of the input; the result
    // is decided once, at the close.
    while ((n = stream_read(in, block, sizeof block)) > 0)
        ok &= stream_write(out, block, n) == n;
    stream_close(in);
    // The close renames the finished copy over the old file only when every write landed.
    return stream_close_checked(out) && ok;
}

int demo_start_playback(const char* path, int race_against, int own_slot, int record, int robot_skill)
{
    // All zero is the lineup for just watching. Racing against the demo puts the player in
    // own_slot, or in slot 0 when own_slot is out of range.
    int lineup[RIDER_SLOT_COUNT] = {};
    if (race_against) {
        lineup[own_slot >= 0 && own_slot < RIDER_SLOT_COUNT ? own_slot : 0] = LINEUP_PLAYER;
        // Recording would open the default demo for writing while it is being played. The paths
        // are compared without regard to case, and playback goes ahead without the recording.
        if (record && strcasecmp(path, demo_default_path) == 0) {
            msg_post("Can't record and play from same file - recording disabled");
            record = 0;
        }
    } else {
        record = 0;
    }
    // Set only for the duration of the reset, so a later demo_open_read goes back to the fast lap
    // or the default demo.
    demo_chosen_file = mem_intern(path);
    int result = race_reset(lineup, 1, record, 0, 10, robot_skill);
    demo_chosen_file = nullptr;
    return result;
}
