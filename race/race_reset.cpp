// The race reset and the starting grid.
//
// The order of race_reset is fixed: the finished series event and the learned lines
// are saved while the old track and riders still stand; the riders go before the track
// (their bodies live in the world, their models in the caches the track load generation
// sweeps); the tick and start tick are set before the grid is built, so the roster and the
// start tick come from the same generator sequence for the same tick; the caches are swept
// only after every new rider has asked for its models and textures.
#include "race/race_reset.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/mem.h"
#include "engine/random.h"
#include "engine/stream.h"
#include "engine/texture.h"
#include "platform/quil_audio.h"
#include "platform/quil_log.h"
#include "race/camera.h"
#include "race/game.h"
#include "race/game_world.h"
#include "race/rider_slots.h"
#include "race/game_lists.h"
#include "race/render_detail.h"
#include "race/particle.h"
#include "race/demo.h"
#include "race/series.h"
#include "race/hud.h"
#include "race/engine_sound.h"
#include "race/race_front.h"
#include "race/race_tick.h"
#include "race/timing.h"
#include "race/track.h"
#include "riders/bike.h"
#include "riders/bike_controls.h"
#include "riders/bike_model.h"
#include "riders/collide.h"
#include "riders/gates.h"
#include "terrain/terrain.h"
#include "engine/model.h"
#include "engine/widget.h"
#include "race/standings.h"
#include "riders/autopilot.h"
#include "riders/lines.h"
#include "riders/route.h"

// Where the local rider's frame body stood right after build_riders placed the bike.
// race_restart_attempt moves the bike but leaves this as it was.
float race_start_position[3];
// One-shot request: nonzero makes the next ensure_track load the track again even when it is the
// one already in place. It is cleared before the load, so a failed load uses it up too.
int race_force_reload;
// Index into lines_names, or -1 when the robot skill names no lines file. read_lines sets it
// together with lines_file_name.
int race_lines_choice = -1;
const char* lines_file_name = nullptr;

// Rows: number text, personality, bike, riding gear, helmet, bike graphics, wheels.
static const RosterRow roster[RACE_ROSTER_ROWS] = {
    {"20", "tango", "kx125", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"21", "tango", "kx125", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"22", "tango", "kx125", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"23", "tango", "kx125", "@rider_body-alt1.png", nullptr, "@kx125-alt1.png", "@wheels-alt1.png"},
    {"24", "tango", "kx125", "@rider_body-alt1.png", nullptr, nullptr, nullptr},
    {"25", "tango", "yz125", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"26", "tango", "yz125", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"27", "tango", "yz125", "@rider_body-alt1.png", "@rider_head-alt2.png", "@yz125-alt1.png", "@wheels-alt1.png"},
    {"28", "tango", "yz125", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"29", "tango", "yz125", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"30", "tango", "cr125", "@rider_body-alt3.png", nullptr, nullptr, nullptr},
    {"31", "tango", "cr125", "@rider_body-alt1.png", "@rider_head-alt1.png", "@cr125-alt1.png", "@wheels-alt1.png"},
    {"32", "tango", "cr125", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"33", "tango", "cr125", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"34", "tango", "cr125", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"35", "tango", "rm125", "@rider_body-alt1.png", nullptr, "@rm125-alt1.png", "@wheels-alt1.png"},
    {"36", "tango", "rm125", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"37", "tango", "rm125", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"38", "tango", "rm125", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"39", "tango", "rm125", nullptr, "@rider_head-alt1.png", nullptr, nullptr},
    {"40", "kilo", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"41", "kilo", "crf250", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"42", "kilo", "crf250", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"43", "kilo", "crf250", nullptr, nullptr, nullptr, nullptr},
    {"44", "kilo", "crf250", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"45", "kilo", "kx250f", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"46", "kilo", "kx250f", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"47", "kilo", "kx250f", nullptr, "@rider_head-alt1.png", nullptr, nullptr},
    {"48", "kilo", "kx250f", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"49", "kilo", "kx250f", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"50", "kilo", "rmz250", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"51", "kilo", "rmz250", nullptr, nullptr, nullptr, nullptr},
    {"52", "kilo", "rmz250", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"53", "kilo", "rmz250", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"54", "kilo", "yz250f", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"55", "kilo", "yz250f", nullptr, "@rider_head-alt1.png", nullptr, nullptr},
    {"56", "kilo", "yz250f", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"57", "kilo", "yz250f", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"58", "kilo", "yz250f", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"59", "kilo", "yz250f_se(2006)", nullptr, nullptr, nullptr, nullptr},
    {"60", "tango", "crf250", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"61", "tango", "crf250", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"62", "tango", "crf250", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"63", "tango", "crf250", nullptr, "@rider_head-alt1.png", nullptr, nullptr},
    {"64", "tango", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"65", "tango", "kx250f", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"66", "tango", "kx250f", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"67", "tango", "kx250f", nullptr, nullptr, nullptr, nullptr},
    {"68", "tango", "kx250f", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"69", "tango", "kx250f", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"70", "tango", "rmz250", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"71", "tango", "rmz250", nullptr, "@rider_head-alt1.png", nullptr, nullptr},
    {"72", "tango", "rmz250", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"73", "tango", "rmz250", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"74", "tango", "rmz250", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"75", "tango", "yz250f", nullptr, nullptr, nullptr, nullptr},
    {"76", "tango", "yz250f", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"77", "tango", "yz250f", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"78", "tango", "yz250f", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"79", "tango", "yz250f_se(2006)", nullptr, nullptr, nullptr, nullptr},
    {"80", "delta", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@crf250-alt1.png", "@wheels-alt1.png"},
    {"81", "delta", "crf250", "@rider_body-alt2.png", "@rider_head-alt2.png", "@crf250-alt2.png", "@wheels-alt2.png"},
    {"82", "delta", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@crf250-alt1.png", "@wheels-alt1.png"},
    {"83", "delta", "crf250", "@rider_body-alt2.png", "@rider_head-alt2.png", "@crf250-alt2.png", "@wheels-alt2.png"},
    {"84", "delta", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@crf250-alt1.png", "@wheels-alt1.png"},
    {"85", "delta", "kx250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "@kx250f-alt1.png", "@wheels-alt1.png"},
    {"86", "delta", "kx250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "@kx250f-alt2.png", "@wheels-alt2.png"},
    {"87", "delta", "kx250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "@kx250f-alt1.png", "@wheels-alt1.png"},
    {"88", "delta", "kx250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "@kx250f-alt2.png", "@wheels-alt2.png"},
    {"89", "delta", "kx250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "@kx250f-alt1.png", "@wheels-alt1.png"},
    {"90", "delta", "yz250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "@yz250f-alt1.png", "@wheels-alt1.png"},
    {"91", "delta", "yz250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "@yz250f-alt2.png", "@wheels-alt2.png"},
    {"92", "delta", "yz250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "@yz250f-alt1.png", "@wheels-alt1.png"},
    {"93", "delta", "yz250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "@yz250f-alt2.png", "@wheels-alt2.png"},
    {"94", "delta", "yz250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "@yz250f-alt1.png", "@wheels-alt1.png"},
    {"95", "delta", "rmz250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@rmz250-alt1.png", "@wheels-alt1.png"},
    {"96", "delta", "rmz250", "@rider_body-alt2.png", "@rider_head-alt2.png", "@rmz250-alt2.png", "@wheels-alt2.png"},
    {"97", "delta", "rmz250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@rmz250-alt1.png", "@wheels-alt1.png"},
    {"98", "delta", "rmz250", "@rider_body-alt2.png", "@rider_head-alt2.png", "@rmz250-alt2.png", "@wheels-alt2.png"},
    {"99", "delta", "rmz250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@rmz250-alt1.png", "@wheels-alt1.png"},
};

// The roster order of the reset under way and its cursor; they live for one reset.
static int reset_order[RACE_ROSTER_ROWS];

// Indexed by robot skill, 0 to 2. read_lines tests the skill against this length, so a fourth name
// needs that test widened too.
static const char* const lines_names[3] = {"lines_novice", "lines_amateur", "lines_expert"};

// How many grid heights a bike may be raised by before placement gives up: 4096 x 0.25 ft is
// far above any field, so only a broken terrain (heights that are not numbers) gets there.
enum { PLACE_MAX_RAISES = 4096 };

// The pointer is into the constant table and must not be freed; a row outside the table gives
// null.
const RosterRow* race_roster_row(int row)
{
    return row >= 0 && row < RACE_ROSTER_ROWS ? &roster[row] : nullptr;
}

// Fills order with a permutation of the roster rows that depends on the seed alone, since it
// starts from the identity each time. It reseeds the shared generator and takes one draw per row
// but the first; race_reset draws its start tick next, so a change in the number of rows or draws
// changes the start tick as well.
void race_roster_shuffle(uint32_t seed, int order[RACE_ROSTER_ROWS])
{
    for (int i = 0; i < RACE_ROSTER_ROWS; i++)
        order[i] = i;
    mt_seed(seed);
    for (int i = RACE_ROSTER_ROWS - 1; i >= 1; i--) {
        // j lies in 0 to i - 1, never i, so the entry at i is always exchanged with an earlier
        // one: at i = 3 it is 0, 1 or 2. At i = 1 the remainder can only be 0, but the draw still
        // counts in the sequence.
        int j = (int)((mt_next() >> 16) % (uint32_t)i);
        int t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
}

// The class codes look for the digits anywhere in the bike name, so both "crf250" and
// "yz250f_se(2006)" count as 250. Any other code is taken as LINEUP_ROBOT_NUMBER plus a number:
// LINEUP_ROBOT_NUMBER + 37 matches the row whose text is "37".
static int row_matches(const RosterRow* row, int code)
{
    if (code == LINEUP_ROBOT_125)
        return strstr(row->bike, "125") != nullptr;
    if (code == LINEUP_ROBOT_250)
        return strstr(row->bike, "250") != nullptr;
    char number[16];
    snprintf(number, sizeof number, "%d", code - LINEUP_ROBOT_NUMBER);
    return strcmp(row->number, number) == 0;
}

// Returns the roster row for the next robot and keeps order a permutation. Entries before the
// cursor have been handed out, so only later ones are searched, and a match is exchanged into the
// cursor's place. With no later match the row at the cursor serves, whatever its bike or number.
// The caller advances the cursor.
int race_roster_pick(int order[RACE_ROSTER_ROWS], int cursor, int code)
{
    if (cursor < 0)
        cursor = 0;
    // More robots than roster rows: the order is reused from its beginning, and the code no longer
    // influences the choice.
    if (cursor >= RACE_ROSTER_ROWS)
        return order[cursor % RACE_ROSTER_ROWS];
    if (code == LINEUP_ROBOT_125 || code == LINEUP_ROBOT_250 || code >= LINEUP_ROBOT_NUMBER)
        for (int i = RACE_ROSTER_ROWS - 1; i > cursor; i--)
            if (row_matches(&roster[order[i]], code)) {
                int t = order[i];
                order[i] = order[cursor];
                order[cursor] = t;
                break;
            }
    return order[cursor];
}

// Gives place k a start gate and a row behind it. With 40 gates, place 45 gets gate 5 in row 1,
// which is 10 * (1 + 0.0625) = 10.625 behind the gate; row 0 stands 0.625 behind. A yaw of a faces
// along (-sin a, -cos a), so adding the sine and cosine moves the bike backwards.
void race_grid_place(int k, int gate_count, const float* gate_x, const float* gate_z, const float* gate_yaw,
                     float extent, float* x, float* z, float* yaw)
{
    // Without start gates the bikes stand side by side from the middle of the field, 5 apart:
    // place 3 is 15 from the centre in x. Leaving here also keeps the division below from a zero
    // gate count.
    if (gate_count <= 0) {
        *x = extent / 2 + 5.0f * (float)k;
        *z = extent / 2;
        *yaw = 0;
        return;
    }
    int g = k % gate_count, row = k / gate_count;
    float a = gate_yaw[g];
    float back = 10.0f * ((float)row + 0.0625f);
    *yaw = a;
    *x = gate_x[g] + back * sinf(a);
    *z = gate_z[g] + back * cosf(a);
}

// Settles the line-up in place and returns the slot to watch. A player's slot wins over everything
// else; otherwise it is the first slot in use. An empty line-up outside a demo gets a robot in
// slot 0, and watched then keeps the value passed in.
int race_lineup_watched(int* codes, int demo_riders, int watched)
{
    int j = RIDER_SLOT_COUNT;
    for (int i = 0; i < RIDER_SLOT_COUNT; i++)
        if (codes[i] != LINEUP_EMPTY) {
            j = i;
            break;
        }
    if (demo_riders)
        watched = j == RIDER_SLOT_COUNT ? 0 : j;
    else if (j == RIDER_SLOT_COUNT)
        codes[0] = LINEUP_ROBOT;
    else
        watched = j;
    // Only the first player code stays, because there is one local rider; later ones are emptied,
    // and the watched slot moves to the first.
    int player = -1;
    for (int i = 0; i < RIDER_SLOT_COUNT; i++)
        if (codes[i] == LINEUP_PLAYER) {
            if (player < 0)
                watched = player = i;
            else
                codes[i] = LINEUP_EMPTY;
        }
    return watched;
}

// A race by time has no lap target, so both marks go to a lap count out of reach. Otherwise half
// is rounded up: 5 laps give 3 and 5, 4 laps give 2 and 4, and 1 lap gives 1 and 1.
void race_lap_marks(int length_ticks, int laps, int* half_race_lap, int* final_lap)
{
    if (length_ticks) {
        *half_race_lap = *final_lap = 1000000;
        return;
    }
    *half_race_lap = (laps + 1) / 2;
    *final_lap = laps;
}

// The grid index of a coordinate, truncated toward zero; outside the field (a far start
// gate, a NaN) it is held at the border first, so the conversion to int is always defined.
static int grid_index(float w)
{
    float u = w / terrain->spacing;
    // Written as a negated test because every comparison with a NaN is false: a NaN enters this
    // branch and becomes -1, where a plain u < -1 would let it through. The result is always in -1
    // to size.
    if (!(u >= -1.0f))
        u = -1.0f;
    if (!(u <= (float)terrain->size))
        u = (float)terrain->size;
    return (int)u;
}

static float grid_height(float x, float z)
{
    // Ground without heights counts as flat at 0. The spacing test also keeps grid_index from
    // dividing by zero.
    if (!terrain->heights || !(terrain->spacing > 0))
        return 0;
    return terrain_sample(terrain, grid_index(x), grid_index(z));
}

// Finds a height at which the bike touches nothing and returns it. It starts at the ground height
// of the grid point and goes up in quarter steps: from ground at 10, a bike that first comes clear
// on the third try ends at 10.5. Each try poses the bike anew from bike_reset, so the tries differ
// only in h. If all tries fail, the returned height is one step above the last pose tested.
float race_place_bike(Bike* bike, float x, float z, float yaw)
{
    float h = grid_height(x, z);
    for (int tries = 0; tries < PLACE_MAX_RAISES; tries++) {
        bike_reset(bike);
        bike_rotate(bike, 0, 1, 0, yaw);
        bike_translate(bike, x, h, z);
        int touching = contact_bike_ground(bike);
        // The test made contact joints; they must not act on the next world step.
        dJointGroupEmpty(game_contact_group);
        if (!touching)
            return h;
        h += 0.25f;
    }
    return h;
}

// One form for the player's settings, a roster row, an online description and a demo rider, so
// build_riders can treat them alike. It only holds pointers to text kept elsewhere; describe
// clears them before filling in a slot.
struct RiderDescription {
    const char* bike_name;
    const char* number;
    const char* body_texture;
    const char* head_texture;
    const char* bike_texture;
    const char* wheels_texture;
};

// Empties every slot, freeing its sound before its bike and leaving both pointers null, which
// later code takes as an empty slot. The control kinds are left for describe to set.
static void free_riders()
{
    quil_log("Deallocating bikes\n");
    for (int i = 0; i < RIDER_SLOT_COUNT; i++) {
        if (game_riders.sound_voice[i])
            quil_sound_free(game_riders.sound_voice[i]);
        game_riders.sound_voice[i] = nullptr;
        if (game_riders.bike[i])
            bike_destroy(game_riders.bike[i]);
        game_riders.bike[i] = nullptr;
    }
    // The standings name riders by slot, and those slots have just been emptied.
    race_standings_count = 0;
    quil_log("Finished deallocating bikes\n");
}

// Whether the store holds what a lines file should keep: it was loaded from the file, or a line
// was learned since (every learned line takes a new id). Saving a store that was never loaded
// would write an empty file into the home folder, hiding the lines the game data ships.
static int lines_loaded;
// The line id counter as read_lines left it. If it was 500 and is still 500, nothing has been
// learned since; 501 means there is a new line to keep.
static int lines_ids_after_load;

// Returns 0 without writing when learning is off, a name or the store is missing, or there is
// nothing worth keeping; otherwise the result of the save. The file is chosen by the current track
// folder and lines name, so a reset must call this before either changes.
int race_save_lines()
{
    if (!game_run.learning || !lines_file_name || !game_track_folder || !gate_layout.line_store)
        return 0;
    if (!lines_loaded && gate_layout.line_id_counter == lines_ids_after_load)
        return 0;
    return lines_save_to(gate_layout.line_store, game_track_folder, lines_file_name);
}

// Saves the lines before clearing the store, while the folder and file name still belong to the
// race that is ending. The demo being played is closed here too, before choose_track may open the
// next one.
static void remember_lines()
{
    render_loading_screen("Remembering lines...");
    if (game_track_folder) {
        race_save_lines();
        lines_store_clear(gate_layout.line_store);
    }
    lines_loaded = 0;
    demo_close_read();
}

// The lines file of the chosen skill, when it is for this layout's sections.
static void read_lines(int robot_skill)
{
    // A skill outside 0 to 2 selects no file: the choice becomes -1, the name null, and nothing is
    // loaded.
    race_lines_choice = robot_skill >= 0 && robot_skill < 3 ? robot_skill : -1;
    lines_file_name = race_lines_choice >= 0 ? lines_names[race_lines_choice] : nullptr;
    lines_loaded = 0;
    if (lines_file_name && game_track_folder && gate_layout.line_store)
        lines_loaded = lines_load(&gate_layout, game_track_folder, lines_file_name, game_render_detail.debug_level);
    // Taken after the load, so ids used up by loading are not mistaken for learned lines.
    lines_ids_after_load = gate_layout.line_id_counter;
}

// A demo that opens decides the track; one that fails to open falls through to the server's folder
// when online, or else to the "Track" setting. Null means no track was chosen.
static const char* choose_track(int demo_playback, int online)
{
    if (demo_playback && demo_open_read())
        return demo_track_folder;
    if (online)
        return race_front.net_track_folder();
    int index = (int)widget_setting_value("Track");
    if (index >= 0 && index < game_track_count)
        return game_track_folders[index];
    return nullptr;
}

// 1 when the track is (now) loaded.
static int ensure_track(const char* folder, int online)
{
    // A null on either side never counts as the same track.
    int same = game_track_folder && folder && strcmp(game_track_folder, folder) == 0;
    // Online, a track whose heights have changed is loaded again even though the folder matches,
    // so the race starts on the ground as loaded.
    if (same && !race_force_reload && !(online && terrain->heights_changed))
        return 1;
    race_force_reload = 0;
    track_free();
    // Raising the generations after freeing the old track sets its textures and models apart from
    // those asked for from now on, which the sweeps at the end of race_reset rely on. A track that
    // is kept leaves the generations alone.
    texture_generation++;
    model_generation++;
    texture_memory = 0;
    game_track_folder = folder ? mem_intern(folder) : nullptr;
    return track_load();
}

// Fills in d for a slot and returns 0 when the slot gets no rider. The control kind is set before
// that is known, so the caller must put it back on failure. robot is set for autopilot riders
// only. The cursor is only read here, since a roster row counts as used once its bike exists,
// whereas demo_next advances here.
static int describe(int slot, int code, int online, int* order, int* cursor, int* demo_next, RiderDescription* d,
                    const RosterRow** robot)
{
    memset(d, 0, sizeof *d);
    *robot = nullptr;
    if (code == LINEUP_PLAYER) {
        game_riders.control_kind[slot] = CONTROL_LOCAL;
        if (online) {
            NetRiderDescription n;
            if (!race_front.net_rider_description(slot, &n))
                return 0;
            *d = {n.bike_name, n.number, n.body_texture, n.head_texture, n.bike_texture, n.wheels_texture};
            return d->bike_name != nullptr;
        }
        d->bike_name = race_front.setup_bike_name();
        // With no bike name set, the "Bike" setting is used as an index, and an index outside the
        // catalogue falls back to model 0. If that gives no model either, the slot stays empty.
        if (!d->bike_name) {
            int index = (int)widget_setting_value("Bike");
            const BikeModel* m = bike_model_get(index >= 0 && index < bike_model_count() ? index : 0);
            d->bike_name = m ? m->name : nullptr;
        }
        d->number = race_front.setup_player_number();
        d->body_texture = race_front.setup_skin_path("Riding Gear");
        d->head_texture = race_front.setup_skin_path("Helmet");
        d->bike_texture = race_front.setup_skin_path("Bike Graphics");
        d->wheels_texture = race_front.setup_skin_path("Wheel Graphics");
        return d->bike_name != nullptr;
    }
    if (code == LINEUP_ROBOT || code == LINEUP_ROBOT_125 || code == LINEUP_ROBOT_250 ||
        code >= LINEUP_ROBOT_NUMBER) {
        game_riders.control_kind[slot] = CONTROL_AUTOPILOT;
        const RosterRow* r = &roster[race_roster_pick(order, *cursor, code)];
        *robot = r;
        *d = {r->bike, r->number, r->body_texture, r->head_texture, r->bike_texture, r->wheels_texture};
        return 1;
    }
    game_riders.control_kind[slot] = CONTROL_FRAMES;
    if (code == LINEUP_REMOTE) {
        NetRiderDescription n;
        if (!race_front.net_rider_description(slot, &n))
            return 0;
        *d = {n.bike_name, n.number, n.body_texture, n.head_texture, n.bike_texture, n.wheels_texture};
        return d->bike_name != nullptr;
    }
    // Any code not handled above takes the next demo rider in file order, while there are some.
    // Without a demo the count is 0 and the slot stays empty.
    if (*demo_next < demo_rider_count && *demo_next < RIDER_SLOT_COUNT) {
        const DemoRider* r = &demo_riders[(*demo_next)++];
        *d = {r->bike_name, r->number, r->body_texture, r->head_texture, r->bike_texture, r->wheels_texture};
        return d->bike_name != nullptr;
    }
    return 0;
}

// Describes, creates and places the rider of each slot. It relies on free_riders having nulled the
// slots, on the line-up being settled, on the track's start gates being loaded and on reset_order
// being shuffled.
static void build_riders(int online)
{
    render_loading_screen("Loading bikes...");
    int* order = reset_order;
    int cursor = 0, demo_next = 0;
    float gx[GATE_MAX_START_GATES], gz[GATE_MAX_START_GATES], gyaw[GATE_MAX_START_GATES];
    for (int i = 0; i < gate_start_count; i++) {
        gx[i] = gate_starts[i].x;
        gz[i] = gate_starts[i].z;
        gyaw[i] = gate_starts[i].yaw;
    }
    for (int k = 0; k < RIDER_SLOT_COUNT; k++) {
        int code = game_riders.lineup_code[k];
        float x, z, yaw;
        // Online, the other riders are set down in a row near the field's edge, slot 3 at x = 100,
        // clear of the start gates.
        if (online && code != LINEUP_PLAYER) {
            x = 25.0f + 25.0f * (float)k;
            z = 25;
            yaw = 0;
        } else {
            // Offline the slot number is the grid place, so empty slots leave gaps. Online the
            // server assigns the player's place, and the warm-up value 160 is turned into place 0.
            int place = k;
            if (online && code == LINEUP_PLAYER)
                place = net_client.grid_position >= RIDER_SLOT_COUNT ? 0 : net_client.grid_position;
            race_grid_place(place, gate_start_count, gx, gz, gyaw, terrain->extent, &x, &z, &yaw);
        }
        RiderDescription d;
        const RosterRow* robot;
        if (!describe(k, code, online, order, &cursor, &demo_next, &d, &robot)) {
            game_riders.control_kind[k] = CONTROL_FRAMES;
            continue;
        }
        Bike* bike = bike_create(game_world, bike_model_legacy_name(d.bike_name), k, d.number, d.body_texture,
                                 d.head_texture, d.bike_texture, d.wheels_texture);
        // A robot whose bike could not be made leaves its roster row to the next robot.
        if (!bike) {
            game_riders.control_kind[k] = CONTROL_FRAMES;
            continue;
        }
        game_riders.bike[k] = bike;
        // DemoRider has the helmet texture last, unlike RiderDescription. All fields are plain
        // text pointers, so the wrong order would compile without complaint.
        DemoRider names = {d.bike_name, d.number, d.body_texture, d.bike_texture, d.wheels_texture, d.head_texture};
        demo_note_rider(k, &names);
        engine_sound_create(&game_riders.sound_voice[k], bike, nullptr);
        race_place_bike(bike, x, z, yaw);
        int kind = game_riders.control_kind[k];
        // The position is read from the frame body after placement, so it includes any raising
        // done by race_place_bike.
        if (kind == CONTROL_LOCAL) {
            race_false_start_ticks = 0;
            const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
            for (int i = 0; i < 3; i++)
                race_start_position[i] = (float)p[i];
        }
        // A rider driven by frames is not simulated, so its bike is disabled; the local rider and
        // the robots are enabled.
        if (kind == CONTROL_FRAMES)
            bike_disable(bike);
        else
            bike_enable(bike);
        // Practice gives every robot the same personality in place of the one in its row. robot is
        // set here, since describe fills it for each slot it makes an autopilot.
        if (kind == CONTROL_AUTOPILOT) {
            autopilot_set_personality(bike, game_render_detail.practice ? "tester" : robot->personality);
            cursor++;
        }
    }
}

// Returns 1 when the race is ready. It returns 0 when the track does not load, and by then the old
// riders are gone and no new ones are built. A null lineup means a time trial; otherwise it must
// hold a code for every slot. A nonzero length_ticks makes it a race by time.
int race_reset(const int* lineup, int demo_playback, int demo_recording, int length_ticks, int laps,
                     int robot_skill)
{
    int online = net_client.socket_open;
    series_record_event();
    render_loading_screen("Resetting...");
    // The same tick always gives the same roster; the start tick continues the sequence.
    race_roster_shuffle((uint32_t)game_race.tick, reset_order);

    remember_lines();
    demo_close_write();
    // Must be 0 before choose_track: a count above 0 afterwards is what marks this race as a demo
    // playback.
    demo_rider_count = 0;

    render_loading_screen("Cleaning up...");
    free_riders();

    // The roster has been seeded from the old tick by now, so the count can begin again.
    game_race.tick = 0;
    game_race.length_ticks = length_ticks;
    game_race.laps = laps;
    game_race.five_seconds = (int)(5 / tick_length);
    // Masking to 31 bits and dividing by 2 to the power 31 gives u from 0 up to but not including
    // 1.
    double u = (double)(mt_next() & 0x7fffffffu) / 2147483648.0;
    // Offline the start comes between 13 and just under 15 seconds in. With ticks of 1/128 second,
    // u = 0.5 gives 128 * 14 = 1792. Online the server's start tick replaces it.
    game_race.start_tick = online ? race_front.net_start_tick() : (int)((1 / tick_length) * (13 + 2 * u));
    game_race.time_trial = lineup == nullptr;

    const char* folder = choose_track(demo_playback, online);
    if (!ensure_track(folder, online))
        return 0;
    // Set after ensure_track, which may have loaded the terrain anew.
    if (online)
        terrain->no_deformation = true;

    if (game_race.time_trial) {
        race_best_lap = race_last_lap = 0;
        for (int i = 0; i < RIDER_SLOT_COUNT; i++)
            game_riders.lineup_code[i] = i == 0 ? LINEUP_PLAYER : LINEUP_EMPTY;
        // 300 seconds is far beyond the offline start tick of less than 15, so a time trial begins
        // with the start already past.
        game_race.tick = (int)(300 / tick_length);
    } else if (lineup != game_riders.lineup_code) {
        // A caller may pass the current line-up itself to race it again; the test above skips the
        // copy then, as memcpy must not be given overlapping memory.
        memcpy(game_riders.lineup_code, lineup, sizeof game_riders.lineup_code);
    }
    game_riders.watched = race_lineup_watched(game_riders.lineup_code, demo_rider_count > 0, game_riders.watched);

    // Needs the new track's folder and gate layout, so it cannot run before ensure_track.
    read_lines(robot_skill);
    render_loading_screen("Analyzing lines...");
    lines_thin_first_lap(gate_layout.line_store, gate_layout.first_lap_sections);
    route_compute_tables();

    build_riders(online);

    // Opened after build_riders, which has by then noted the names of every rider it made.
    if (demo_recording)
        demo_open_write();
    particle_reset_all();
    lines_clear_last_use(gate_layout.line_store);

    char text[64];
    // Shifting by 20 turns bytes into megabytes, rounded down: 52428800 prints as 50. The figure
    // is taken before the sweeps below.
    snprintf(text, sizeof text, "%d MB texture memory used\n", (int)(texture_memory >> 20));
    msg_post(text);
    texture_sweep();
    model_sweep();

    race_lap_marks(length_ticks, laps, &game_race.half_race_lap, &game_race.final_lap);
    for (int i = 0; i < gate_start_count; i++)
        gate_starts[i].drop = 1;

    // Moves the rider from the starting grid to a point late in the first lap, so it has to follow
    // build_riders.
    if (game_race.time_trial)
        race_restart_attempt();
    if (demo_recording) {
        if (online)
            demo_write_net_frames();
        else
            demo_write_frame();
    }
    // The first frame is read before the standings and the camera position are taken from the
    // bikes.
    if (demo_play_stream)
        demo_read_frame();

    game_race.results_final = 0;
    results_update_standings();
    int w = game_riders.watched;
    // If the watched slot is out of range or got no bike, the rider at the head of the fresh
    // standings is watched instead.
    if ((w < 0 || w >= RIDER_SLOT_COUNT || !game_riders.bike[w]) && race_standings_count > 0)
        game_riders.watched = w = race_standings[0].slot;

    dJointGroupEmpty(game_contact_group);
    // The free camera starts 5 above the watched bike. Without a watched bike it stays where it
    // was.
    if (w >= 0 && w < RIDER_SLOT_COUNT && game_riders.bike[w]) {
        if (game_riders.control_kind[w] == CONTROL_LOCAL)
            bike_apply_settings(game_riders.bike[w]);
        const dReal* p = dBodyGetPosition(game_riders.bike[w]->bodies[BIKE_FRAME]);
        camera_free.position[0] = (float)p[0];
        camera_free.position[1] = (float)p[1] + 5;
        camera_free.position[2] = (float)p[2];
    }
    return 1;
}

// Begins a new time trial attempt: ends any demo, removes all riders but slot 0, and sets that
// bike down near the end of the first lap. The early returns leave the bike where it is, though
// the demos and other riders are already gone. The best lap is kept.
void race_restart_attempt()
{
    demo_close_read();
    demo_close_write();
    demo_rider_count = 0;
    for (int i = 1; i < RIDER_SLOT_COUNT; i++) {
        if (game_riders.sound_voice[i])
            quil_sound_free(game_riders.sound_voice[i]);
        game_riders.sound_voice[i] = nullptr;
        if (game_riders.bike[i])
            bike_destroy(game_riders.bike[i]);
        game_riders.bike[i] = nullptr;
        game_riders.control_kind[i] = CONTROL_FRAMES;
    }
    Bike* bike = game_riders.bike[0];
    const TimingLayout* l = &gate_layout;
    if (!bike || l->checkpoint_count <= 0 || l->first_lap_gates <= 0)
        return;
    // The last but one gate of the first lap, held at 0 for a very short lap: 12 gates give index
    // 10, and 1 or 2 give index 0.
    int b = l->first_lap_gates - 2 > 0 ? l->first_lap_gates - 2 : 0;
    int entry = l->gates[b];
    // An entry can carry GATE_NO_SWITCH on top of its checkpoint number: GATE_NO_SWITCH + 7 stands
    // for checkpoint 7.
    if (entry >= GATE_NO_SWITCH)
        entry -= GATE_NO_SWITCH;
    if (entry < 0 || entry >= l->checkpoint_count)
        return;
    const Checkpoint* c = &l->checkpoints[entry];
    // Both components are negated because a yaw of 0 faces along negative z: a direction of x = 1,
    // z = 0 gives a yaw of minus a quarter turn.
    float yaw = atan2f(-c->direction[0], -c->direction[2]);
    race_place_bike(bike, c->centre[0], c->centre[2], yaw);
    // Uses the same index b as the placement, so the rider's gate record agrees with where the
    // bike now stands. The standings are updated after that.
    gates_truncate(bike, b);
    race_last_lap = 0;
    results_update_standings();
}
