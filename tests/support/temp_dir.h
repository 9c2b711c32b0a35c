// Scratch folders for tests: made fresh under /tmp, removed with everything in them.
// Removal walks the tree without following links, so a link a test made never leads it
// out of the folder.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <vector>

// Makes a new empty folder "/tmp/<prefix>XXXXXX" (mode 0700); its path without a trailing
// '/', or "" when it cannot be made.
inline std::string support_temp_dir(const char* prefix)
{
    std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

// The walk of support_remove_tree: removes each entry, children first, and goes on past failures.
inline int support_remove_one(const char* path, const struct stat*, int, struct FTW*)
{
    remove(path);
    return 0;
}

// Removes path and everything under it (a missing path is fine); true when nothing is left.
inline bool support_remove_tree(const std::string& path)
{
    if (path.empty())
        return true;
    nftw(path.c_str(), support_remove_one, 16, FTW_DEPTH | FTW_PHYS);
    struct stat st;
    return lstat(path.c_str(), &st) != 0;
}

// Removes path and everything under it when the process exits (for process-wide folders).
inline void support_remove_tree_at_exit(const std::string& path)
{
    static std::vector<std::string> paths;
    if (paths.empty())
        atexit([] {
            for (const std::string& p : paths)
                support_remove_tree(p);
        });
    paths.push_back(path);
}

// A new folder as support_temp_dir makes it, for the rest of the process: removed with
// everything in it at exit; aborts when it cannot be made (nothing could run without it).
inline std::string support_process_temp_dir(const char* prefix)
{
    std::string dir = support_temp_dir(prefix);
    if (dir.empty())
        abort();
    support_remove_tree_at_exit(dir);
    return dir;
}

// A scratch folder for one scope: made on construction ("" in path when that failed),
// removed with everything in it on destruction.
struct TempDir {
    std::string path;
    explicit TempDir(const char* prefix) : path(support_temp_dir(prefix)) {}
    ~TempDir() { support_remove_tree(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};
