// Search folders, the archive index and '@' paths. The rules are set out at the top of
// engine/file.cpp. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct Stream;

// One indexed file or archive member.
struct ArchiveEntry {
    const char* path;  // the real file to open: the file itself, or the archive holding the member
    const char* name;  // relative to its search folder or archive root, '/' separators, case as stored
    int64_t offset;    // 0 for a real file; where the member's data starts in the archive (never 0)
    int64_t size;      // the file's size at the scan, or the member's size
    int32_t priority;  // the folder's position for real files; per archive after all folders
};

// The base archive's expected RIPEMD-160 digest (first MiB), computed by the build.
extern const unsigned char file_base_archive_digest[20];

// The n-th search folder prefix (ending in '/'), or null when n is out of range. Built on first use.
const char* file_search_folder(int n);
// Builds the search folders, the index and the name list once; later calls return 1 at once.
// 1, or 0 when the name list could not be allocated.
int file_build_index();
// a + b with every '\' turned into '/' and runs of '/' collapsed into out; 1, or 0 when a part
// is null or the result does not fit in size bytes (out is then empty).
int file_join_path(char* out, size_t size, const char* a, const char* b);
// 1 when name may follow '@' or name an archive member: not empty, no leading '/', no '\' or
// ':', no empty or ".." component. Anything else could reach outside the search folders.
int file_name_is_safe(const char* name);
// A name that track or archive data gives (a texture, a picture) as the '@' name it is
// resolved by: '@' is put in front unless present (after a leading '!', kept). 1, or 0 with
// out empty when the name is not safe after '@' or does not fit; a plain or absolute host
// path never comes out.
int file_data_name(char* out, size_t size, const char* name);
// The first index entry, in lookup order, named name ignoring case (*gzip = 0) or name + ".gz"
// (*gzip = 1); null when none. Builds the index first.
const ArchiveEntry* file_find_entry(const char* name, int* gzip);
// Resolves path (a memory file first, an '@' name through the folders and then the index,
// anything else directly) and fills stream; 1, or 0 when nothing opened. Reading modes hold
// 'r' and no '+'; they open regular files only (a FIFO, device or folder counts as missing).
// Writes through '@' names stay inside the home folder (see engine/file.cpp).
int stream_open_path(Stream* stream, const char* path, const char* mode);
// Opens one real file into stream (writing modes create the parent folders; "w" modes write to
// a temporary beside it; a failed read tries path + ".gz" inflated); 1 or 0.
int stream_open_file(Stream* stream, const char* path, const char* mode);
// Creates every folder named by the text before each '/' of path; existing ones are left alone.
void file_make_folders(const char* path);
// Reads the header of the archive at path (size bytes long) from stream, appending one entry of
// the given priority per safe member to entries (names malloc'd, path shared as given). 1 for a
// valid header; 0 for an invalid one, which appends nothing.
int file_read_archive(Stream* stream, const char* path, int64_t size, int32_t priority,
                      std::vector<ArchiveEntry>* entries);
// The names of every file in the search folders and archives (built on first use), sorted
// byte-wise, each once, ended by a null entry. Owned by the file layer; lives for the run.
const char* const* file_list_all();
// Renames from to to ('@' names mean the home folder); 1 on success, 0 otherwise.
int file_rename(const char* from, const char* to);
// 1 when the file at path begins with a first MiB whose RIPEMD-160 is file_base_archive_digest.
int file_check_base_archive(const char* path);
// Creates the home folder, opens the log there, then 1 when a search folder holds an intact
// base archive "zzzz.qpk", else 0.
int file_find_game_data();
// Removes the temporaries of interrupted writes ("*.tmp-<pid>-<n>" of a process no longer
// running) from the home folder; file_find_game_data does this at start-up.
void file_remove_dead_temporaries();
// Registers a memory file: until file_memory_clear, opening exactly path reads these bytes
// (copied) and a write stream on path replaces them at its close; no disk is touched.
void file_memory_set(const char* path, const void* data, size_t size);
// Forgets every memory file.
void file_memory_clear();
// The stream layer's hand-over of a memory writer's bytes.
void file_memory_store(void* memory, const char* data, size_t size);
// Creates the home folder and asks the desktop (xdg-open) to show it; 1 when it was asked,
// 0 without a home folder or when xdg-open could not be started. Does not wait.
int file_open_home_folder();
