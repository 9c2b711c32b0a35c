// Demo files: recording every rider's pose frames, playback, seeking and ghosts.
//
// A ".ksdemo" is a text header, then one pose frame per recorded rider per tick:
//   "KS05 <riders> <race length ticks> <laps> <start tick>\n"
//   "<track folder>\n"
//   per rider: "<bike>|<riding gear>|<bike graphics>|<wheels>|<helmet>\n" "<number>\n"
//   frames: 39 bytes each (26 in version 4), no count or terminator.
// Recorded riders are, offline, the slots driven locally or by the auto pilot; online, the
// other players and robots, and the own rider once it has a grid place.
// The header comes from outside: its counts and names are checked before anything is
// built from them (see demo_read_header). Main thread only.
#pragma once

struct Stream;

enum {
    DEMO_MAX_RIDERS = 160,
    DEMO_LINE_SIZE = 1024,     // header lines, newline included, must fit in this
    DEMO_DEFAULT_START = 1792, // 14 s: the start tick of a header that names none
    DEMO_DEFAULT_LAPS = 1000   // the laps of a header that names none
};

struct DemoRider {
    const char* bike_name;
    const char* number;
    const char* body_texture;
    const char* bike_texture;
    const char* wheels_texture;
    const char* head_texture;
};

// A header as read from a file; names are held here, not interned.
struct DemoHeaderRider {
    char bike_name[DEMO_LINE_SIZE];
    char body_texture[DEMO_LINE_SIZE]; // empty = the bike's default (also for a refused name)
    char bike_texture[DEMO_LINE_SIZE];
    char wheels_texture[DEMO_LINE_SIZE];
    char head_texture[DEMO_LINE_SIZE];
    char number[4];
};
struct DemoHeader {
    int version; // 4 or 5
    int rider_count;
    int length_ticks;
    int laps;
    int start_tick;
    long frame_offset; // where the frames begin
    char track[DEMO_LINE_SIZE];
    DemoHeaderRider riders[DEMO_MAX_RIDERS];
};

extern Stream* demo_play_stream;
extern Stream* demo_record_stream;
extern int demo_rider_count;
extern int demo_frame_size;
extern int demo_version;
extern long demo_frame_offset;
extern DemoRider demo_riders[160];
extern const char* demo_track_folder;
extern const char* demo_chosen_file; // the file demo_open_read opens, or none
extern int demo_accurate_skip;       // "--accurate-skip": seek by simulating every tick

// Reads and checks a header from s, leaving s at the first frame. 1 on success; 0 with a
// one-line reason in problem (size bytes) for a bad version line, a rider count outside
// 0..160, a negative length, laps or start tick, a line without its newline within
// DEMO_LINE_SIZE, or a track name that is empty or could leave the search folders.
// Texture names that are not safe '@' names are emptied (the bike's default is used).
int demo_read_header(Stream* s, DemoHeader* out, char* problem, int size);
// Writes the header lines of h (version 5; frame_offset is ignored); 1 when all were written.
int demo_write_header(Stream* s, const DemoHeader* h);

// Opens demo_chosen_file, else in a time trial the track's "fastlap.ksdemo", else
// "@demos/default.ksdemo", and reads its header: 1 when it can be played (the demo riders,
// the track and the race length, laps and start tick are then set). A bad header or a track
// that is not installed posts a message and leaves nothing open.
int demo_open_read();
void demo_close_read();
// Starts recording: the track's "lastlap.ksdemo" in a time trial, else "@demos/default.ksdemo"
// (written to a temporary file and renamed into place when closed).
void demo_open_write();
// Ends the recording; when it went to "@demos/default.ksdemo" and a save-as name is set,
// renames it there and clears the name (a time trial's lap demos keep their names).
void demo_close_write();
// Sets the name the recording is saved under in "demos/" (".ksdemo" appended unless given);
// 1, or 0 for a name that is empty, too long or not a plain file name (nothing changes).
int demo_set_save_name(const char* name);
// Online: the frames of tick - 127 from the pose history (riders silent for 1 s or more
// are written without position and engine speed).
void demo_write_net_frames();
// Moves playback by seconds (negative: back), only in playback of every rider. Backward
// stops at tick 2; a move past the recorded end does nothing.
void demo_seek(float seconds);
// Reads and applies one frame per demo rider, as the race tick does.
void demo_read_frame();
// Writes one recorded frame (every slot with a bike driven locally or by the auto pilot).
void demo_write_frame();
// The race reset tells which names built the bike of a slot; the header records them.
void demo_note_rider(int slot, const DemoRider* names);
// Copies from to to in blocks of 1024 bytes through a temporary file renamed into place, so
// the old to stays whole until the copy is complete; 1 when to holds the copy.
int demo_copy_file(const char* from, const char* to);

// For the Playback Race screen. The demos of "demos/" are game_demo_paths / game_demo_names
// (race/game.h, built at start-up). Plays path ("@" + an indexed name, or a plain path):
// every slot a demo rider, or with race_against the own rider in own_slot (0..159) racing
// them and record asking to record (refused with a message when path is the file being
// recorded). Returns race_reset's result.
int demo_start_playback(const char* path, int race_against, int own_slot, int record, int robot_skill);
