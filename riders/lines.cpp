/*
 * Keeps, for each stored timing section, a block of LINES_SLOTS recorded riding lines with their
 * times and success counts, reads and writes them as text, and improves them during the race.
 * lines_sample writes a rider's points into one of two buffers, chosen by whether the section
 * number is odd or even. At a section end, lines_section_end judges the section before the one
 * just closed, because a line is rated by its own time and by its time together with the following
 * section. Riders under human control supply new lines there, while robots add runs or failures to
 * the line they followed. Slot ids tie a robot's recent choices to lines that may have been
 * replaced since.
 */
#include "riders/lines.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/mem.h"
#include "engine/stream.h"
#include "platform/quil_log.h"
#include "riders/timing_layout.h"
#include "riders/autopilot.h"
#include "riders/gates.h"
#include "riders/rider_race.h"
#include "riders/steering.h"

const char* const lines_file_names[3] = {"lines_novice", "lines_amateur", "lines_expert"};

// In ticks, like the times it is added to: the cost of a failure in lines_expected_time.
static const int five_seconds = 640;

LineStore* lines_store_alloc(int sections)
{
    if (sections < 0)
        sections = 0;
    LineStore* store = (LineStore*)mem_alloc(sizeof(LineStore));
    store->sections = sections;
    size_t n = (size_t)sections * LINES_SLOTS;
    // A store without sections still gets a one-byte block, so slots is a real allocation in
    // either case.
    store->slots = (LineSlot*)mem_alloc(n ? n * sizeof(LineSlot) : 1);
    // Must come before lines_store_clear, which frees each slot's points pointer and would
    // otherwise free garbage.
    memset(store->slots, 0, n * sizeof(LineSlot));
    lines_store_clear(store);
    return store;
}

void lines_store_destroy(LineStore* store)
{
    if (!store)
        return;
    lines_store_clear(store);
    free(store->slots);
    free(store);
}

void lines_store_clear(LineStore* store)
{
    if (!store)
        return;
    for (int i = 0; i < store->sections * LINES_SLOTS; i++)
        lines_slot_clear(&store->slots[i]);
}

// Returns the first of LINES_SLOTS neighbouring slots, which callers index directly. The section
// must already be folded; a race section from a later lap would be out of range.
LineSlot* lines_block(LineStore* store, int folded_section)
{
    if (!store || folded_section < 0 || folded_section >= store->sections)
        return nullptr;
    return store->slots + (size_t)folded_section * LINES_SLOTS;
}

// Frees the points, so the slot must be zeroed or in use, not raw memory. The id becomes 0, which
// line_by_id treats as no line; last_picked is left alone.
void lines_slot_clear(LineSlot* slot)
{
    free(slot->points);
    slot->points = nullptr;
    slot->count = 0;
    slot->own_time = slot->two_time = LINES_NO_TIME;
    slot->runs = 0;
    slot->best_own = slot->best_two = LINES_NO_TIME;
    slot->own_sum = slot->two_sum = 0;
    slot->failures = 0;
    slot->id = 0;
}

int lines_expected_time(const LineSlot* slot)
{
    // The share of failed attempts times the penalty, plus the mean time over two sections. With 3
    // runs, 1 failure and a two_sum of 3000 this is 1 * 640 / 4 + 3000 / 3 = 1160 ticks.
    if (slot->runs > 0)
        return slot->failures * five_seconds / (slot->runs + slot->failures) + slot->two_sum / slot->runs;
    // A line no robot has completed is rated a quarter slower than it was recorded: 1000 ticks
    // count as 1250, or 1890 once it has failed.
    return slot->two_time * 5 / 4 + (slot->failures ? five_seconds : 0);
}

// Picks the used slot with the longest expected time, the first one on a tie. Returns -1 when the
// block is empty or when each used slot is protected by the reliability rule below.
int lines_pick_evict_slot(const LineSlot* block)
{
    int expected[LINES_SLOTS];
    int reliable = 0;
    for (int i = 0; i < LINES_SLOTS; i++) {
        const LineSlot* s = &block[i];
        expected[i] = lines_expected_time(s);
        if (s->count <= 0)
            continue;
        int isolated = 1;
        for (int j = 0; j < LINES_SLOTS && isolated; j++) {
            const LineSlot* o = &block[j];
            if (j == i || o->count <= 0)
                continue;
            float dx = o->points[0].x - s->points[0].x, dy = o->points[0].y - s->points[0].y,
                  dz = o->points[0].z - s->points[0].z;
            // Squared distance, so another line starting less than 2 units away is enough to end
            // the isolation.
            if (dx * dx + dy * dy + dz * dz < 4)
                isolated = 0;
        }
        // A line that starts where no other does is the only way through there: keep it longer.
        if (isolated)
            expected[i] = expected[i] * 3 / 4;
    }
    for (int i = 0; i < LINES_SLOTS; i++)
        reliable += block[i].failures < block[i].runs;
    int best = -1;
    for (int i = 0; i < LINES_SLOTS; i++) {
        const LineSlot* s = &block[i];
        // While fewer than 23 lines succeed more often than they fail, those lines are kept and
        // the choice falls on the rest. Untested lines, with 0 runs and 0 failures, are among the
        // rest.
        if (s->count <= 0 || (reliable < 23 && s->failures < s->runs))
            continue;
        if (best < 0 || expected[i] > expected[best])
            best = i;
    }
    return best;
}

// Tests in the x-z plane whether q1 and q2 lie on different sides of the endless line through p1
// and p2. It is half of a crossing test: with p from (0, 0) to (10, 0), a q from (50, -1) to (50,
// 2) also gives 1. Callers need the swapped call as well.
int lines_segments_cross(const LinePoint* p1, const LinePoint* p2, const LinePoint* q1, const LinePoint* q2)
{
    float nx = p1->z - p2->z, nz = p2->x - p1->x;
    float a = (q1->x - p1->x) * nx + (q1->z - p1->z) * nz;
    float b = (q2->x - p2->x) * nx + (q2->z - p2->z) * nz;
    return (a < 0) != (b < 0);
}

static void rescale_statistics(LineSlot* s)
{
    // The round limit is needed because a slot with 1 run and too large a sum halves to 0 runs, is
    // left as it is and would loop for ever; the clamps below deal with it.
    for (int i = 0; i < 17 && (s->two_sum > LINES_MAX_SUM || s->runs > LINES_MAX_COUNT ||
                               s->failures > LINES_MAX_COUNT); i++) {
        int h = s->runs / 2;
        if (h != 0) {
            // Divides before multiplying, which keeps the mean and avoids overflow: 9 runs with a
            // sum of 900 become 4 runs with 400.
            s->own_sum = (s->own_sum / s->runs) * h;
            s->two_sum = (s->two_sum / s->runs) * h;
            s->runs = h;
        }
        s->failures /= 2;
    }
    if (s->own_sum > LINES_MAX_SUM)
        s->own_sum = LINES_MAX_SUM;
    if (s->two_sum > LINES_MAX_SUM)
        s->two_sum = LINES_MAX_SUM;
    if (s->runs > LINES_MAX_COUNT)
        s->runs = LINES_MAX_COUNT;
    if (s->failures > LINES_MAX_COUNT)
        s->failures = LINES_MAX_COUNT;
    // Counts below 0 come only from a damaged file; with runs > 0 and runs + failures = 0 the
    // expected time would divide by zero.
    if (s->runs < 0)
        s->runs = 0;
    if (s->failures < 0)
        s->failures = 0;
}

static int read_point(Stream* stream, LinePoint* p)
{
    return stream_scanf(stream, " [ %f %f %f ] %f %f ", &p->x, &p->y, &p->z, &p->speed, &p->lean) == 5;
}

// Returns 1 when the record was read to its end, even if nothing was stored. A null slot reads
// past the record, and a count of 0 or less leaves the slot untouched. The slot's old line is
// dropped only after the new one has been read whole.
int lines_read_slot(Stream* stream, LineSlot* slot, int32_t* id_counter)
{
    int v[9];
    if (stream_scanf(stream, " %d %d %d %d %d %d %d %d %d ", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                     &v[7], &v[8]) != 9)
        return 0;
    int count = v[0];
    // The points are gathered as they read rather than allocated for the claimed count, so
    // that a damaged count cannot ask for more memory than the file holds.
    DynArray points = {};
    dynarray_init(&points, (int)sizeof(LinePoint));
    int whole = 1;
    for (int i = 0; i < count; i++) {
        LinePoint p;
        if (!read_point(stream, &p)) {
            whole = 0;
            break;
        }
        if (slot && !dynarray_append(&points, &p)) {
            whole = 0;
            break;
        }
    }
    if (!slot || !whole || count <= 0) {
        dynarray_free(&points);
        return whole;
    }
    lines_slot_clear(slot);
    slot->points = (LinePoint*)mem_alloc((size_t)count * sizeof(LinePoint));
    memcpy(slot->points, points.data, (size_t)count * sizeof(LinePoint));
    dynarray_free(&points);
    slot->count = count;
    // Times from the file within 0..LINES_MAX_SUM ticks, so the expected-time arithmetic
    // (five quarters of a time) cannot overflow.
    auto time_of = [](int t) { return t < 0 ? 0 : (t > LINES_MAX_SUM ? (int)LINES_MAX_SUM : t); };
    slot->own_time = time_of(v[1]);
    slot->two_time = time_of(v[2]);
    slot->runs = v[3];
    slot->best_own = time_of(v[4]);
    slot->best_two = time_of(v[5]);
    slot->own_sum = v[6];
    slot->two_sum = v[7];
    slot->failures = v[8];
    // Ids are not in the file; each loaded line gets a fresh one, counted up from the layout's
    // counter.
    slot->id = ++*id_counter;
    // The counts and sums above were taken over raw, so this has to run before lines_expected_time
    // sees the slot.
    rescale_statistics(slot);
    return 1;
}

int lines_read(Stream* stream, TimingLayout* layout, int debug_level)
{
    LineStore* store = layout->line_store;
    int sections = 0;
    // A file for another number of sections is refused before a slot is changed. After this point
    // the result is 1 even if the file breaks off, and the lines read so far stay.
    if (!store || stream_scanf(stream, "ct03 %d ", &sections) != 1 || sections != store->sections)
        return 0;
    for (int s = 0; s < store->sections; s++) {
        int count = 0;
        if (stream_scanf(stream, " %d ", &count) != 1)
            break;
        if (debug_level > 0)
            quil_log("%d: %d\n", s, count);
        LineSlot* block = lines_block(store, s);
        for (int i = 0; i < count; i++)
            // A record that does not read whole leaves the rest of the file out of step: stop,
            // which also ends a claimed count far beyond the file at once.
            if (!lines_read_slot(stream, i < LINES_SLOTS ? &block[i] : nullptr, &layout->line_id_counter))
                return 1;
    }
    return 1;
}

int lines_write(Stream* stream, const LineStore* store)
{
    int ok = stream_printf(stream, "ct03 %d\n", store->sections) >= 0;
    for (int s = 0; s < store->sections; s++) {
        const LineSlot* block = store->slots + (size_t)s * LINES_SLOTS;
        int used = 0;
        // The reader needs the number of records before the records themselves. Empty slots are
        // not written, so a reload packs the lines at the front of the block.
        for (int i = 0; i < LINES_SLOTS; i++)
            used += block[i].count > 0;
        ok &= stream_printf(stream, "%d\n", used) >= 0;
        for (int i = 0; i < LINES_SLOTS; i++) {
            const LineSlot* l = &block[i];
            if (l->count <= 0)
                continue;
            ok &= stream_printf(stream, "%d %d %d %d %d %d %d %d %d\n", l->count, l->own_time, l->two_time, l->runs,
                                l->best_own, l->best_two, l->own_sum, l->two_sum, l->failures) >= 0;
            for (int j = 0; j < l->count; j++) {
                const LinePoint* p = &l->points[j];
                ok &= stream_printf(stream, "[%f %f %f] %f %f\n", p->x, p->y, p->z, p->speed, p->lean) >= 0;
            }
        }
    }
    return ok;
}

// "@" + folder + "/" + name; the caller frees it. Out of memory ends the program.
static char* lines_path(const char* track_folder, const char* name)
{
    // The 3 extra bytes are the @, the slash and the terminating zero.
    size_t n = strlen(track_folder) + strlen(name) + 3;
    char* path = (char*)mem_alloc(n);
    snprintf(path, n, "@%s/%s", track_folder, name);
    return path;
}

int lines_load(TimingLayout* layout, const char* track_folder, const char* name, int debug_level)
{
    // Comes before the checks and the open, so a failed load leaves an empty store and not the
    // lines of an earlier track.
    lines_store_clear(layout->line_store);
    if (!layout->line_store || !track_folder || !name)
        return 0;
    char* path = lines_path(track_folder, name);
    Stream* stream = stream_open(path, "rb");
    free(path);
    if (!stream)
        return 0;
    int loaded = lines_read(stream, layout, debug_level);
    stream_close(stream);
    return loaded;
}

int lines_save_to(const LineStore* store, const char* track_folder, const char* name)
{
    if (!store || !track_folder || !name)
        return 0;
    char* path = lines_path(track_folder, name);
    Stream* stream = stream_open(path, "wb");
    free(path);
    if (!stream)
        return 0;
    int written = lines_write(stream, store);
    // The close renames the new file into place only when every write succeeded.
    return stream_close_checked(stream) && written;
}

// ---------------------------------------------------------------------------
// Learning during the race

static int debug_level() { return rider_race.debug_level(); }

// The counter lives in the race's layout, which the riders otherwise only read.
static int32_t next_id(const TimingLayout* layout)
{
    return ++const_cast<TimingLayout*>(layout)->line_id_counter;
}

static LinePoint point_of(const Bike* bike)
{
    dBodyID frame = bike->bodies[BIKE_FRAME];
    const dReal* at = dBodyGetPosition(frame);
    const dReal* v = dBodyGetLinearVel(frame);
    float speed = (float)sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // The sign is a flag, not a direction: a negative speed marks a point where neither wheel had
    // a depth above 0. on_line strips it before comparing speeds, while same_line compares it as
    // stored.
    if (bike->wheels[0].depth <= 0 && bike->wheels[1].depth <= 0)
        speed = -speed;
    return {(float)at[0], (float)at[1], (float)at[2], speed, bike_lean_angle(frame)};
}

void lines_sample(Bike* bike)
{
    if (rider_race.tick() % LINES_SAMPLE_TICKS != 0 || bike->personality != 0 || !bike->bodies[BIKE_FRAME])
        return;
    // Two buffers are enough because a section's samples wait for just one more section before
    // they are judged. Section 4 goes to buffer 0 and section 5 to buffer 1.
    DynArray* buffer = &bike->line_samples[gates_section_after(bike->gates.passed) & 1];
    if (!buffer->data)
        dynarray_init(buffer, (int)sizeof(LinePoint));
    LinePoint p = point_of(bike);
    dynarray_append(buffer, &p); // a full buffer drops the sample
}

// The slot holding line id in the stored block of race section s; none when it is gone.
static LineSlot* line_by_id(const TimingLayout* layout, int section, int id)
{
    // Id 0 means that no line is remembered. An id whose line was replaced is not found either,
    // since a new line takes a new id.
    if (id == 0 || section < 0)
        return nullptr;
    LineSlot* block = lines_block(layout->line_store, gates_fold_section(section));
    if (!block)
        return nullptr;
    for (int i = 0; i < LINES_SLOTS; i++)
        if (block[i].count > 0 && block[i].id == id)
            return &block[i];
    return nullptr;
}

// Charges a failure to the robot's recent line of race section s and forgets that id.
static void charge_failure(Bike* bike, const TimingLayout* layout, int section)
{
    if (section < 0)
        return;
    // The last four sections share the four entries by their low two bits: section 6 uses entry 2,
    // which section 2 used before it.
    int32_t* recent = &bike->recent_lines[section & 3];
    LineSlot* slot = line_by_id(layout, section, *recent);
    *recent = 0;
    if (slot)
        slot->failures++;
}

void lines_fall_check(Bike* bike, int robot)
{
    if (bike->stopped != 1)
        return;
    // From 1 to 2 marks the fall as handled, so later ticks of the same fall charge nothing.
    // rider_progress_step sets it back to 0 at the next crossing.
    bike->stopped = 2;
    if (!robot)
        return;
    const TimingLayout* layout = rider_race.layout();
    if (!layout)
        return;
    int passed = bike->gates.passed;
    charge_failure(bike, layout, gates_section_after(passed));
    int last = gates_tick_at(bike, passed - 1);
    // A fall within a second after a gate also counts against the section before that gate. If the
    // gate did not end a section, both calls name the same section, and the second finds the id
    // already 0 and charges nothing.
    if (passed > 0 && last != -1 && (double)(rider_race.tick() - last) * tick_length < 1.0)
        charge_failure(bike, layout, gates_section_after(passed - 1));
    memset(bike->recent_lines, 0, sizeof bike->recent_lines);
}

// The section-ending gate before gate g, or -1.
static int previous_section_end(int g)
{
    int j = g - 1;
    while (j >= 0 && gates_entry(j) >= GATE_NO_SWITCH)
        j--;
    return j;
}

// Gate -1 stands for the start, so the times of the first section are measured from tick 0.
static int tick_or_zero(const Bike* bike, int g) { return g < 0 ? 0 : gates_tick_at(bike, g); }

static int all_recorded(const Bike* bike, int from, int to)
{
    for (int j = from < 0 ? 0 : from; j <= to; j++)
        if (gates_tick_at(bike, j) == -1)
            return 0;
    return 1;
}

static void empty_buffers(Bike* bike)
{
    bike->line_samples[0].count = 0;
    bike->line_samples[1].count = 0;
}

// The robot is still on its followed line: near the segment its line position lies on and not
// much faster than the line there.
static int on_line(const Bike* bike)
{
    const DynArray* line = &bike->line;
    int n = line->count;
    if (n <= 0 || !bike->bodies[BIKE_FRAME])
        return 0;
    int i = (int)autopilot_line_position(bike);
    // Position 7.4 lies between points 6 and 7. At position 0, or with a line of one point, both
    // ends are the same point and the robot counts as off the line.
    int ia = i - 1 < 0 ? 0 : (i - 1 >= n ? n - 1 : i - 1);
    int ib = i < 0 ? 0 : (i >= n ? n - 1 : i);
    const LinePoint* a = (const LinePoint*)dynarray_at(line, ia);
    const LinePoint* b = (const LinePoint*)dynarray_at(line, ib);
    float dx = b->x - a->x, dy = b->y - a->y, dz = b->z - a->z;
    float len2 = dx * dx + dy * dy + dz * dz;
    if (len2 == 0)
        return 0;
    LinePoint me = point_of(bike);
    float px = me.x - a->x, py = me.y - a->y, pz = me.z - a->z;
    // Not limited to 0..1, so the distance below is taken to the endless line through the segment:
    // a robot past its end is judged by its sideways offset, up to 4 units.
    float along = (px * dx + py * dy + pz * dz) / len2;
    float ox = px - along * dx, oy = py - along * dy, oz = pz - along * dz;
    if (ox * ox + oy * oy + oz * oz > 16)
        return 0;
    float speed = me.speed < 0 ? -me.speed : me.speed;
    // At speed 16 the limit is 15, and the robot is too fast only when both ends of the segment
    // are slower than that.
    float limit = 0.9375f * speed;
    return !(fabsf(a->speed) < limit && fabsf(b->speed) < limit);
}

static void robot_section_end(Bike* bike, const TimingLayout* layout, int z, int g0, int g1, int g2)
{
    if (!on_line(bike)) {
        charge_failure(bike, layout, z);
        memset(bike->recent_lines, 0, sizeof bike->recent_lines);
        return;
    }
    // These are the gates of section z - 1. A gate missed in section z itself is not charged here;
    // it just stops the statistics below, and its turn comes at the next section end.
    for (int j = g0 + 1; j <= g1; j++)
        if (j >= 0 && gates_tick_at(bike, j) == -1) {
            charge_failure(bike, layout, gates_section_after(j));
            memset(bike->recent_lines, 0, sizeof bike->recent_lines);
            return;
        }
    if (!all_recorded(bike, g0, g2))
        return;
    LineSlot* slot = line_by_id(layout, z - 1, bike->recent_lines[(z - 1) & 3]);
    if (!slot)
        return;
    int t0 = tick_or_zero(bike, g0), t1 = tick_or_zero(bike, g1), t2 = tick_or_zero(bike, g2);
    // With ticks 1000, 1600 and 2300 at the three gates, the line of section z - 1 gains one run,
    // 600 ticks of its own and 1300 together with section z.
    slot->runs++;
    if (t1 - t0 < slot->best_own)
        slot->best_own = t1 - t0;
    if (t2 - t0 < slot->best_two)
        slot->best_two = t2 - t0;
    slot->own_sum += t1 - t0;
    slot->two_sum += t2 - t0;
}

static int same_line(const LineSlot* slot, const DynArray* buffer)
{
    // Two recordings match when they have equally many points, each pair within 1/16 of a unit in
    // place (0.00390625 is its square) and 1/16 in speed.
    if (slot->count != buffer->count)
        return 0;
    for (int i = 0; i < slot->count; i++) {
        const LinePoint* a = &slot->points[i];
        const LinePoint* b = (const LinePoint*)dynarray_at(buffer, i);
        float dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
        if (fabsf(a->speed - b->speed) > 0.0625f || dx * dx + dy * dy + dz * dz > 0.00390625f)
            return 0;
    }
    return 1;
}

// Offers the buffered samples of section z - 1 as a new line. They are turned down if a gate from
// g0 to g2 was missed, the rider fell in that section, the line is stored already, or it is no
// faster bet than the one it would replace.
static void learn_section(Bike* bike, const TimingLayout* layout, int z, int g0, int g1, int g2)
{
    if (z <= 0 || !layout->line_store || !all_recorded(bike, g0, g2))
        return;
    int folded = gates_fold_section(z - 1);
    LineSlot* block = lines_block(layout->line_store, folded);
    const DynArray* buffer = &bike->line_samples[(z - 1) & 1];
    if (!block)
        return;
    // The bit is set by rider_progress_step when a crossing ends a stretch with a fall in it.
    if (buffer->count <= 0 || (bike->learn_flags & (1 << ((z - 1) & 1)))) {
        if (debug_level() > 0)
            quil_log("auto pilot: %d canceled\n", folded);
        return;
    }
    for (int i = 0; i < LINES_SLOTS; i++)
        if (block[i].count > 0 && same_line(&block[i], buffer)) {
            if (debug_level() > 0)
                quil_log("auto pilot: %d rejected (duplicate)\n", folded);
            return;
        }
    int target = -1;
    // A free slot is taken first; a stored line has to go only when the block is full.
    for (int i = 0; i < LINES_SLOTS && target < 0; i++)
        if (block[i].count <= 0)
            target = i;
    if (target < 0)
        target = lines_pick_evict_slot(block);
    if (target < 0)
        return;
    LineSlot* slot = &block[target];
    int t0 = tick_or_zero(bike, g0), t1 = tick_or_zero(bike, g1), t2 = tick_or_zero(bike, g2);
    // The new line is rated like an untested one, so both sides are comparable. A time of 1000
    // ticks counts as 1250 and does not replace a line expected to take 1160.
    if ((t2 - t0) * 5 / 4 > lines_expected_time(slot)) {
        if (debug_level() > 0)
            quil_log("auto pilot: %d rejected (too slow)\n", folded);
        return;
    }
    if (debug_level() > 0)
        quil_log("auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f %f)\n", folded,
                 slot->own_time * tick_length, slot->two_time * tick_length, slot->runs, slot->failures,
                 slot->runs ? (double)(slot->own_sum / slot->runs) * tick_length : 0.0,
                 slot->runs ? (double)(slot->two_sum / slot->runs) * tick_length : 0.0, (t1 - t0) * tick_length,
                 (t2 - t0) * tick_length);
    lines_slot_clear(slot);
    slot->points = (LinePoint*)mem_alloc((size_t)buffer->count * sizeof(LinePoint));
    memcpy(slot->points, buffer->data, (size_t)buffer->count * sizeof(LinePoint));
    slot->count = buffer->count;
    slot->own_time = t1 - t0;
    slot->two_time = t2 - t0;
    // The fresh id separates this line from the old one, so robots still holding the old id cannot
    // charge their failures to it.
    slot->id = next_id(layout);
}

// Must be called while gates.passed still equals gate, so that z is the section this gate closes.
// g2 ends section z, g1 ends z - 1 and g0 ends z - 2; -1 stands for the start.
void lines_section_end(Bike* bike, int gate, int expected, int robot)
{
    const TimingLayout* layout = rider_race.layout();
    if (!layout)
        return;
    int z = gates_section_after(bike->gates.passed);
    int g2 = gate;
    int g1 = previous_section_end(g2);
    int g0 = g1 < 0 ? -1 : previous_section_end(g1);
    if (robot) {
        if (z > 0 && layout->line_store)
            robot_section_end(bike, layout, z, g0, g1, g2);
        empty_buffers(bike);
        return;
    }
    if (bike->personality != 0)
        return;
    // The rider skipped a gate or went back for one, so neither buffer holds one unbroken section
    // any more.
    if (!expected) {
        empty_buffers(bike);
        return;
    }
    learn_section(bike, layout, z, g0, g1, g2);
    // The rider now fills the buffer of the next section's parity.
    int next = (z + 1) & 1;
    // This is also the buffer of section z - 1, which has just been used. After section 5 closes,
    // buffer 0 is emptied for section 6, while buffer 1 keeps section 5 for the next call.
    bike->line_samples[next].count = 0;
    bike->learn_flags &= ~(1 << next);
}

// ---------------------------------------------------------------------------
// Thinning crowded first-lap sections

static int polylines_cross(const LineSlot* a, const LineSlot* b)
{
    for (int i = 0; i + 1 < a->count; i++)
        for (int j = 0; j + 1 < b->count; j++) {
            const LinePoint *a1 = &a->points[i], *a2 = &a->points[i + 1];
            const LinePoint *b1 = &b->points[j], *b2 = &b->points[j + 1];
            // Each call checks one segment against the other's endless line; the segments meet
            // only when both agree. Height is ignored, so lines passing over one another count as
            // crossing.
            if (lines_segments_cross(a1, a2, b1, b2) && lines_segments_cross(b1, b2, a1, a2))
                return 1;
        }
    return 0;
}

// The used line crossing the most others (at least one), or -1.
static int most_crossing(const LineSlot* block)
{
    int best = -1, best_crossings = 0;
    for (int a = 0; a < LINES_SLOTS; a++) {
        const LineSlot* sa = &block[a];
        if (sa->count < 2)
            continue;
        int crossings = 0;
        for (int b = 0; b < LINES_SLOTS; b++)
            if (b != a && block[b].count >= 2 && polylines_cross(sa, &block[b]))
                crossings++;
        if (crossings == 0 || crossings < best_crossings)
            continue;
        if (crossings > best_crossings) {
            best = a;
            best_crossings = crossings;
            continue;
        }
        // best is a valid index here: a count equal to best_crossings and above 0 means that an
        // earlier line has already set it.
        const LineSlot* c = &block[best];
        int replace = (sa->runs > 0 && c->runs > 0 && sa->two_sum / sa->runs < c->two_sum / c->runs) ||
                      (sa->runs > 0 && c->runs <= 0) || (sa->runs <= 0 && c->runs <= 0 && sa->two_time < c->two_time);
        if (replace)
            best = a;
    }
    return best;
}

void lines_thin_first_lap(LineStore* store, int first_lap_sections)
{
    for (int s = 0; s < first_lap_sections; s++) {
        LineSlot* block = lines_block(store, s);
        if (!block)
            return;
        int used = 0;
        for (int i = 0; i < LINES_SLOTS; i++)
            used += block[i].count > 0;
        // Two lines go per round whether or not both were found, so the loop always ends.
        for (; used >= LINES_SLOTS - 1; used -= 2) {
            int candidate = most_crossing(block);
            if (candidate >= 0)
                lines_slot_clear(&block[candidate]);
            // Chosen after the crossing line is gone, so that line no longer affects which starts
            // are isolated or how many lines are reliable.
            int evict = lines_pick_evict_slot(block);
            if (evict >= 0)
                lines_slot_clear(&block[evict]);
        }
    }
}

void lines_clear_last_use(LineStore* store)
{
    if (!store)
        return;
    // Covers empty slots too, since lines_slot_clear does not reset this field when a slot is
    // given a new line.
    for (int i = 0; i < store->sections * LINES_SLOTS; i++)
        store->slots[i].last_picked = -1000000;
}
