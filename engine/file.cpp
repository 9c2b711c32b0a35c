// The file layer: where the program finds its data and where the player's files go.
//
// Search folders, in order, each a prefix ending in '/':
//   1. the home folder: $XDG_DATA_HOME (else $HOME/.local/share) + "/Kestrel/". Everything the
//      program writes lands here: "@config", setups, demos, results, edited track files.
//   2. $KS_HOME + "/" when set, else the folder of the executable (/proc/self/exe), where the
//      build puts the base archive "zzzz.qpk".
// Either may be missing; an empty variable counts as unset (an empty KS_HOME would otherwise
// make "/" a search folder and scan the whole disk).
//
// The index: at the first open of the run every file below every search folder is listed
// (recursively; a directory already on the way down is not entered again, so symlink loops
// end), then every ".qpk" file found is read as an archive and its members are listed too.
// The index is a snapshot and is never rebuilt: files written later are found by the direct
// step below, not through the index.
//
// Precedence (the lookup order): the home folder's files, then the second folder's, then the
// members of each archive, archives taken in the byte order of their names. So any loose file
// overrides an archive member, and the base archive "zzzz.qpk" sorts last and loses to every
// other archive: a patch archive only needs a name that sorts before it.
//
// An '@' name ("@tracks/a/terrain.hf") is resolved in two steps:
//   1. direct: folder + name for each search folder in order, as the file system names it;
//      the first that opens wins. A write therefore lands in the home folder (creating its
//      folders) and shadows the data from then on; a read that fails tries name + ".gz".
//   2. reading only: the first index entry whose name equals the name ignoring case, or the
//      name + ".gz" ignoring case (served inflated). A name that itself ends in ".gz" is
//      served raw.
// Other paths (a demo given on the command line) are opened as they stand.
//
// Refused names: an '@' name or archive member name holding a ".." or empty component, a
// leading '/', a '\' or a ':' is refused outright. Each of these could make a name that
// arrives from data (a demo header, a track list, an archive) read or write outside the
// search folders: ".." climbs out, a leading '/' is absolute, '\' is a separator elsewhere
// and would turn into one on joining, ':' names a drive. A path longer than 511 characters
// is refused too, where cutting it would silently name another file.
//
// Archives (".qpk"): a text header of lines "<decimal size> <member path>\n" ended by a line
// "-\n", then the members back to back in header order. A header that does not end in "-",
// holds a line that is not a number and a blank, a negative size, or members reaching past
// the end of the file is invalid and contributes nothing. A member with a refused name is
// left out but keeps its place for the offsets of the rest. Sizes and offsets are 64-bit.
//
// Reading opens regular files only: the file is opened without blocking and checked before
// a byte is read, so a FIFO, a device (a link to /dev/zero) or a folder is refused as a
// missing file and never blocks or reads for ever. The index lists regular files and folders
// only, and an archive whose header is invalid is logged by name.
//
// Writing: a "w" stream writes to "<target>.tmp-<pid>-<n>" beside its target and only its
// close renames it into place, once every write succeeded; a crash or a failed write leaves
// the old file as it was. A write through an '@' name stays inside the home folder: a
// symlinked target has the file it names replaced only when that file lies in the home
// folder, otherwise the link itself is replaced; a folder on the way that leads out of the
// home folder, or a target that is not a regular file, refuses the write. Plain paths (the
// command line's) are the player's choice: a symlink is followed and a device or pipe
// ("--record-audio /dev/stdout") is written directly.
//
// At start-up (file_find_game_data) the temporaries of writes whose process has died are
// removed from the home folder.
//
// Memory files (file_memory_set) stand in for a path entirely while registered: reads get
// the bytes given, writes collect into them. Tests and the fuzz targets use them so that no
// input touches the disk.
#include "engine/file.h"

#include "engine/mem.h"
#include "engine/ripemd160.h"
#include "engine/stream.h"
#include "platform/quil_log.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <spawn.h>
#include <string>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unordered_map>
#include <sys/types.h>
#include <unistd.h>

extern char** environ;

enum { FILE_PATH_MAX = 511, FILE_HEADER_LINE = 1023 };
static const int64_t file_unlimited = INT64_MAX;

static char* file_folders[2];
static int file_folder_count = -1;
static char* file_home; // the home folder, or null
static std::vector<ArchiveEntry> file_index;
static const char** file_names;
static int file_index_built;
static std::unordered_map<std::string, size_t> file_lookup; // lower-case name -> first index entry

static int file_lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

static std::string file_lower_text(const char* text)
{
    std::string out = text;
    for (char& c : out)
        c = (char)file_lower((unsigned char)c);
    return out;
}

static FILE* file_open_regular(const char* path, const char* mode);

static char* file_copy(const char* text)
{
    size_t n = strlen(text) + 1;
    char* copy = (char*)malloc(n);
    if (copy)
        memcpy(copy, text, n);
    return copy;
}

int file_join_path(char* out, size_t size, const char* a, const char* b)
{
    if (size == 0)
        return 0;
    out[0] = 0;
    if (!a || !b)
        return 0;
    size_t n = 0;
    for (int part = 0; part < 2; part++) {
        for (const char* p = part ? b : a; *p; p++) {
            char c = *p == '\\' ? '/' : *p;
            if (c == '/' && n > 0 && out[n - 1] == '/')
                continue;
            if (n + 1 >= size) {
                out[0] = 0;
                return 0;
            }
            out[n++] = c;
        }
    }
    out[n] = 0;
    return 1;
}

int file_name_is_safe(const char* name)
{
    if (!name || !*name || *name == '/')
        return 0;
    const char* component = name;
    for (const char* p = name;; p++) {
        if (*p == '\\' || *p == ':')
            return 0;
        if (*p == '/' || *p == 0) {
            size_t len = (size_t)(p - component);
            if (len == 0 || (len == 2 && component[0] == '.' && component[1] == '.'))
                return 0;
            if (*p == 0)
                return 1;
            component = p + 1;
        }
    }
}

int file_data_name(char* out, size_t size, const char* name)
{
    if (size == 0)
        return 0;
    out[0] = 0;
    if (!name)
        return 0;
    const char* bang = name[0] == '!' ? "!" : "";
    const char* rest = name + (name[0] == '!');
    if (rest[0] == '@')
        rest++;
    if (!file_name_is_safe(rest) || snprintf(out, size, "%s@%s", bang, rest) >= (int)size) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

static void file_add_folder(const char* a, const char* b)
{
    char joined[FILE_PATH_MAX + 1];
    if (!file_join_path(joined, sizeof joined, a, b))
        return;
    if (char* copy = file_copy(joined))
        file_folders[file_folder_count++] = copy;
}

static void file_build_folders()
{
    if (file_folder_count >= 0)
        return;
    file_folder_count = 0;
    const char* xdg = getenv("XDG_DATA_HOME");
    const char* home = getenv("HOME");
    std::string data;
    if (xdg && *xdg)
        data = xdg;
    else if (home && *home)
        data = std::string(home) + "/.local/share";
    if (!data.empty()) {
        file_add_folder(data.c_str(), "/Kestrel/");
        if (file_folder_count)
            file_home = file_folders[0];
    }
    const char* ks = getenv("KS_HOME");
    if (ks && *ks) {
        file_add_folder(ks, "/");
    } else {
        char exe[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) {
            exe[n] = 0;
            if (char* slash = strrchr(exe, '/')) {
                slash[1] = 0;
                file_add_folder(exe, "/");
            }
        }
    }
}

const char* file_search_folder(int n)
{
    file_build_folders();
    return n >= 0 && n < file_folder_count ? file_folders[n] : nullptr;
}

void file_make_folders(const char* path)
{
    char buffer[FILE_HEADER_LINE + 1];
    size_t n = strlen(path);
    if (n > FILE_HEADER_LINE)
        return;
    memcpy(buffer, path, n + 1);
    for (size_t i = 1; i < n; i++) {
        if (buffer[i] != '/')
            continue;
        buffer[i] = 0;
        mkdir(buffer, 0777); // an existing folder fails harmlessly
        buffer[i] = '/';
    }
}

// ---- the index

struct FileDirKey {
    dev_t dev;
    ino_t ino;
};

static void file_scan(const std::string& dir, size_t prefix, int32_t priority, std::vector<FileDirKey>& chain)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        std::string full = dir + "/" + e->d_name;
        struct stat st;
        if (stat(full.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            bool looped = false;
            for (const FileDirKey& k : chain)
                looped |= k.dev == st.st_dev && k.ino == st.st_ino;
            if (looped)
                continue;
            chain.push_back({st.st_dev, st.st_ino});
            file_scan(full, prefix, priority, chain);
            chain.pop_back();
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue; // a FIFO or a device would block or never end when read
        char* path = file_copy(full.c_str());
        if (!path)
            continue;
        // The name shares the path's text: it is the part after the folder prefix.
        file_index.push_back({path, path + prefix, 0, (int64_t)st.st_size, priority});
    }
    closedir(d);
}

static int file_by_name(const void* a, const void* b)
{
    const ArchiveEntry* x = (const ArchiveEntry*)a;
    const ArchiveEntry* y = (const ArchiveEntry*)b;
    int c = strcmp(x->name, y->name);
    return c ? c : (x->priority > y->priority) - (x->priority < y->priority);
}

static int file_by_priority(const void* a, const void* b)
{
    const ArchiveEntry* x = (const ArchiveEntry*)a;
    const ArchiveEntry* y = (const ArchiveEntry*)b;
    if (x->priority != y->priority)
        return x->priority > y->priority ? 1 : -1;
    return strcmp(x->name, y->name);
}

static void file_sort(int (*cmp)(const void*, const void*))
{
    if (!file_index.empty())
        mem_heapsort(file_index.data(), (int)file_index.size(), (int)sizeof(ArchiveEntry), cmp);
}

// Collapses runs of '/' in place.
static void file_collapse_slashes(char* s)
{
    char* out = s;
    for (const char* p = s; *p; p++)
        if (!(*p == '/' && out > s && out[-1] == '/'))
            *out++ = *p;
    *out = 0;
}

struct FileMember {
    char* name; // null when the name was refused
    int64_t size;
};

int file_read_archive(Stream* stream, const char* path, int64_t size, int32_t priority,
                      std::vector<ArchiveEntry>* entries)
{
    std::vector<FileMember> members;
    int64_t header = 0;
    int valid = 0;
    char line[FILE_HEADER_LINE + 1];
    for (;;) {
        // Read by bytes so that a NUL inside a line is seen and counted.
        int n = 0, c = -1, has_nul = 0;
        while (n < FILE_HEADER_LINE) {
            c = stream_getc(stream);
            if (c < 0)
                break;
            line[n++] = (char)c;
            has_nul |= c == 0;
            if (c == '\n')
                break;
        }
        if (n == 0 || line[n - 1] != '\n')
            break; // end of file before the terminator, or an overlong line
        header += n;
        line[--n] = 0;
        if (has_nul)
            break;
        char* end;
        errno = 0;
        long long member_size = strtoll(line, &end, 10);
        if (end == line) { // no number: only the terminator may stand here
            valid = !strcmp(line, "-");
            break;
        }
        if (*end != ' ' || member_size < 0 || errno == ERANGE || member_size > size)
            break;
        char* name = end + 1;
        file_collapse_slashes(name);
        FileMember m = {nullptr, (int64_t)member_size};
        if (file_name_is_safe(name) && !(m.name = file_copy(name)))
            break;
        members.push_back(m);
    }
    // Every member must lie within the archive; sums stay below 2^63 because each part is
    // at most the archive's size.
    int64_t offset = header;
    for (const FileMember& m : members) {
        if (!valid)
            break;
        if (m.size > size - offset)
            valid = 0;
        else
            offset += m.size;
    }
    offset = header;
    for (const FileMember& m : members) {
        if (valid && m.name)
            entries->push_back({path, m.name, offset, m.size, priority});
        else
            free(m.name);
        offset += m.size;
    }
    return valid;
}

int file_build_index()
{
    if (file_index_built)
        return 1;
    file_build_folders();
    file_index.clear(); // after a failed build, start again rather than list everything twice
    for (int k = 0; k < file_folder_count; k++) {
        std::string dir = file_folders[k];
        dir.pop_back();
        std::vector<FileDirKey> chain;
        struct stat st;
        if (stat(dir.c_str(), &st) == 0)
            chain.push_back({st.st_dev, st.st_ino});
        file_scan(dir, strlen(file_folders[k]), k, chain);
    }
    file_sort(file_by_name);
    int32_t p = file_folder_count;
    size_t loose = file_index.size();
    for (size_t i = 0; i < loose; i++) {
        const ArchiveEntry e = file_index[i];
        size_t len = strlen(e.name);
        if (len <= 4 || strcmp(e.name + len - 4, ".qpk") != 0)
            continue;
        FILE* f = file_open_regular(e.path, "rb");
        if (f) {
            Stream* s = (Stream*)calloc(1, sizeof(Stream));
            if (s) {
                stream_attach(s, f, 0, file_unlimited, 0);
                if (!file_read_archive(s, e.path, e.size, p, &file_index))
                    quil_log("Archive '%.900s' refused: its header is invalid\n", e.path);
                free(s);
            }
            fclose(f);
        }
        p++;
    }
    file_sort(file_by_name);
    file_names = (const char**)malloc((file_index.size() + 1) * sizeof(const char*));
    if (!file_names)
        return 0;
    size_t n = 0;
    for (const ArchiveEntry& e : file_index)
        if (n == 0 || strcmp(file_names[n - 1], e.name) != 0)
            file_names[n++] = e.name;
    file_names[n] = nullptr;
    file_sort(file_by_priority);
    // The first entry of each name ignoring case, in lookup order.
    file_lookup.clear();
    file_lookup.reserve(file_index.size());
    for (size_t i = 0; i < file_index.size(); i++)
        file_lookup.emplace(file_lower_text(file_index[i].name), i);
    file_index_built = 1;
    return 1;
}

const char* const* file_list_all()
{
    static const char* const empty[] = {nullptr};
    if (!file_build_index())
        return empty;
    return file_names;
}

const ArchiveEntry* file_find_entry(const char* name, int* gzip)
{
    file_build_index();
    std::string key = file_lower_text(name);
    auto plain = file_lookup.find(key);
    auto packed = file_lookup.find(key + ".gz");
    size_t a = plain == file_lookup.end() ? SIZE_MAX : plain->second;
    size_t b = packed == file_lookup.end() ? SIZE_MAX : packed->second;
    if (a == SIZE_MAX && b == SIZE_MAX)
        return nullptr;
    *gzip = b < a;
    return &file_index[b < a ? b : a];
}

// ---- opening

static int file_is_reading(const char* mode) { return strchr(mode, 'r') && !strchr(mode, '+'); }

// Reading: opened without blocking (a FIFO would wait for a writer), checked to be a regular
// file (a folder reads nothing, a device may never end), then made blocking again.
static FILE* file_open_regular(const char* path, const char* mode)
{
    if (!file_is_reading(mode)) {
        FILE* f = fopen(path, mode);
        struct stat st;
        if (f && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
            fclose(f);
            return nullptr;
        }
        return f;
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "rb");
    if (!f)
        close(fd);
    return f;
}

// 1 when path (which need not exist) lies inside the folder root (a real path ending in
// '/'), judged by the real path of the deepest folder of path that exists.
static int file_inside(const char* path, const std::string& root)
{
    std::string dir = path;
    for (;;) {
        size_t slash = dir.find_last_of('/');
        if (slash == std::string::npos || slash == 0)
            return 0;
        dir.resize(slash);
        char* real = realpath(dir.c_str(), nullptr);
        if (!real) {
            if (errno == ENOENT)
                continue;
            return 0;
        }
        std::string r = std::string(real) + "/";
        free(real);
        return r.compare(0, root.size(), root) == 0;
    }
}

// The home folder's real path ending in '/', or empty.
static std::string file_home_real()
{
    if (!file_home)
        return std::string();
    char* real = realpath(file_home, nullptr);
    if (!real)
        return std::string();
    std::string r = std::string(real) + "/";
    free(real);
    return r;
}

// confined: the write comes through an '@' name and must stay inside the home folder.
static int file_open_for_replace(Stream* stream, const char* path, const char* mode, int confined)
{
    static unsigned serial;
    std::string target = path;
    std::string root = confined ? file_home_real() : std::string();
    if (confined && (root.empty() || !file_inside(path, root)))
        return 0;
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        // Replace the file the link names, not the link; when confined, only a file inside
        // the home folder (a link planted by a download leading out has the link replaced).
        char* real = realpath(path, nullptr);
        if (real && (!confined || std::string(real).compare(0, root.size(), root) == 0))
            target = real;
        free(real);
    }
    int exists = (target == path ? lstat(path, &st) : stat(target.c_str(), &st)) == 0;
    if (exists && S_ISLNK(st.st_mode))
        exists = 0; // the link itself is replaced
    if (exists && S_ISDIR(st.st_mode))
        return 0;
    if (exists && !S_ISREG(st.st_mode)) {
        if (confined)
            return 0;
        // A device or a pipe ("--record-audio /dev/stdout") cannot be replaced: write to it.
        // Opened without blocking, so a pipe nobody reads fails instead of hanging.
        int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return 0;
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0)
            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        FILE* f = fdopen(fd, "wb");
        if (!f) {
            close(fd);
            return 0;
        }
        stream_attach(stream, f, 0, file_unlimited, 0);
        return 1;
    }
    std::string temp = target + ".tmp-" + std::to_string((long)getpid()) + "-" + std::to_string(serial++);
    FILE* f = fopen(temp.c_str(), mode);
    if (!f)
        return 0;
    // The replacement keeps the permissions of the file it replaces.
    if (exists)
        fchmod(fileno(f), st.st_mode & 07777);
    stream->temp_path = file_copy(temp.c_str());
    stream->final_path = file_copy(target.c_str());
    if (!stream->temp_path || !stream->final_path) {
        fclose(f);
        remove(temp.c_str());
        free(stream->temp_path);
        free(stream->final_path);
        stream->temp_path = stream->final_path = nullptr;
        return 0;
    }
    stream->write_failed = 0;
    stream_attach(stream, f, 0, file_unlimited, 0);
    return 1;
}

static int file_open_stream(Stream* stream, const char* path, const char* mode, int confined)
{
    int reading = file_is_reading(mode);
    if (!reading && confined) {
        // Judged before any folder is made: a linked folder on the way leads out.
        file_make_folders(file_home);
        std::string root = file_home_real();
        if (root.empty() || !file_inside(path, root))
            return 0;
    }
    if (!reading)
        file_make_folders(path);
    if (mode[0] == 'w')
        return file_open_for_replace(stream, path, mode, confined);
    FILE* f = file_open_regular(path, mode);
    int gzip = 0;
    if (!f && reading) {
        std::string gz = std::string(path) + ".gz";
        f = file_open_regular(gz.c_str(), mode);
        gzip = 1;
    }
    if (!f)
        return 0;
    if (!stream_attach(stream, f, 0, file_unlimited, gzip)) {
        fclose(f);
        return 0;
    }
    return 1;
}

int stream_open_file(Stream* stream, const char* path, const char* mode)
{
    return file_open_stream(stream, path, mode, 0);
}

// ---- memory files

struct FileMemory {
    std::string path;
    std::string bytes;
};
static std::vector<FileMemory*> file_memory;

static FileMemory* file_memory_find(const char* path)
{
    for (FileMemory* m : file_memory)
        if (m->path == path)
            return m;
    return nullptr;
}

void file_memory_set(const char* path, const void* data, size_t size)
{
    FileMemory* m = file_memory_find(path);
    if (!m) {
        m = new FileMemory;
        m->path = path;
        file_memory.push_back(m);
    }
    m->bytes.assign((const char*)data, size);
}

void file_memory_clear()
{
    for (FileMemory* m : file_memory)
        delete m;
    file_memory.clear();
}

void file_memory_store(void* memory, const char* data, size_t size)
{
    ((FileMemory*)memory)->bytes.assign(data, size);
}

static int file_memory_open(Stream* stream, FileMemory* m, const char* mode)
{
    if (!file_is_reading(mode))
        return stream_attach_memory_writer(stream, m);
    return stream_attach_memory(stream, m->bytes.data(), m->bytes.size());
}

int stream_open_path(Stream* stream, const char* path, const char* mode)
{
    if (!file_memory.empty())
        if (FileMemory* m = file_memory_find(path))
            return file_memory_open(stream, m, mode);
    file_build_index();
    if (path[0] != '@')
        return stream_open_file(stream, path, mode);
    const char* name = path + 1;
    if (!file_name_is_safe(name))
        return 0;
    char full[FILE_PATH_MAX + 1];
    // Writes land in the home folder only: falling through to the next folder would
    // overwrite the game data itself.
    if (!file_is_reading(mode))
        return file_home && file_join_path(full, sizeof full, file_home, name) &&
               file_open_stream(stream, full, mode, 1);
    for (int k = 0; k < file_folder_count; k++)
        if (file_join_path(full, sizeof full, file_folders[k], name) && stream_open_file(stream, full, mode))
            return 1;
    int gzip;
    const ArchiveEntry* e = file_find_entry(name, &gzip);
    if (!e)
        return 0;
    FILE* f = file_open_regular(e->path, "rb");
    if (!f)
        return 0;
    // A real file (offset 0) may have grown since the scan; only members are bounded.
    int64_t limit = e->offset ? e->size : file_unlimited;
    if (fseeko(f, (off_t)e->offset, SEEK_SET) != 0 || !stream_attach(stream, f, e->offset, limit, gzip)) {
        fclose(f);
        return 0;
    }
    return 1;
}

// ---- renaming, the start-up check, the home folder

// '@' names become home-folder paths; 1 when out holds a usable path.
static int file_real_path(char* out, size_t size, const char* name)
{
    if (name[0] != '@') {
        if (strlen(name) >= size)
            return 0;
        strcpy(out, name);
        return 1;
    }
    file_build_folders();
    return file_home && file_name_is_safe(name + 1) && file_join_path(out, size, file_home, name + 1);
}

int file_rename(const char* from, const char* to)
{
    char a[FILE_PATH_MAX + 1], b[FILE_PATH_MAX + 1];
    if (!file_real_path(a, sizeof a, from) || !file_real_path(b, sizeof b, to))
        return 0;
    return rename(a, b) == 0;
}

int file_check_base_archive(const char* path)
{
    FILE* f = file_open_regular(path, "rb");
    if (!f)
        return 0;
    Ripemd160 state;
    ripemd160_init(&state);
    unsigned char block[256];
    for (size_t total = 0; total < (1u << 20);) {
        size_t n = fread(block, 1, sizeof block, f);
        if (n == 0)
            break;
        ripemd160_update(&state, block, n);
        total += n;
    }
    fclose(f);
    ripemd160_final(&state);
    return memcmp(state.digest, file_base_archive_digest, 20) == 0;
}

// 1 when name ends in ".tmp-<pid>-<n>" of a process that no longer runs.
static int file_is_dead_temporary(const char* name)
{
    const char* t = strstr(name, ".tmp-");
    if (!t)
        return 0;
    while (const char* later = strstr(t + 1, ".tmp-"))
        t = later;
    char* end;
    errno = 0;
    long pid = strtol(t + 5, &end, 10);
    if (end == t + 5 || *end != '-' || pid <= 0 || errno == ERANGE)
        return 0;
    const char* serial = end + 1;
    strtoul(serial, &end, 10);
    if (end == serial || *end)
        return 0;
    return pid != (long)getpid() && kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

// Removes the temporaries of dead writers below dir; links to folders are not entered.
static void file_remove_temporaries(const std::string& dir, int depth)
{
    if (depth > 16)
        return;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        std::string full = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            file_remove_temporaries(full, depth + 1);
        else if (S_ISREG(st.st_mode) && file_is_dead_temporary(e->d_name) && unlink(full.c_str()) == 0)
            quil_log("Removed '%.900s' left by an interrupted write\n", full.c_str());
    }
    closedir(d);
}

void file_remove_dead_temporaries()
{
    file_build_folders();
    if (!file_home)
        return;
    std::string dir = file_home;
    dir.pop_back();
    file_remove_temporaries(dir, 0);
}

int file_find_game_data()
{
    file_build_folders();
    if (file_home) {
        file_make_folders(file_home);
        quil_log("QUIL_LOGFILE=%.1000slastlog.txt", file_home);
        file_remove_dead_temporaries();
    }
    char path[FILE_PATH_MAX + 1];
    for (int k = 0; k < file_folder_count; k++)
        if (file_join_path(path, sizeof path, file_folders[k], "zzzz.qpk") && file_check_base_archive(path))
            return 1;
    return 0;
}

int file_open_home_folder()
{
    file_build_folders();
    if (!file_home)
        return 0;
    file_make_folders(file_home);
    std::string folder = file_home;
    folder.pop_back();
    // Spawned with an argument vector, never through a shell: the path comes from the
    // environment and may hold any character.
    char* argv[] = {(char*)"xdg-open", (char*)folder.c_str(), nullptr};
    pid_t pid;
    return posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) == 0;
}
