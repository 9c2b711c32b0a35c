// What every fuzz target shares: inputs and results as memory files, so that no input
// touches the disk (no temporary file, no fsync of the safe writer), and their reading back.
// Paths given here are plain texts; nothing is created under them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/file.h"
#include "engine/stream.h"

// No search folder holds anything: a target reads only its memory files, and a name it
// looks up through the folders fails at once instead of scanning the build folder (the
// program's own folder) and decoding the game data on every input. Set before the first
// open of the process, when the index is built.
inline const bool fuzz_no_game_data = [] {
    setenv("XDG_DATA_HOME", "/nonexistent/kestrel-fuzz", 1);
    setenv("KS_HOME", "/nonexistent/kestrel-fuzz", 1);
    return true;
}();

// Makes path read the bytes given until the next call for it.
inline void fuzz_file(const std::string& path, const void* data, size_t size)
{
    file_memory_set(path.c_str(), data, size);
}

inline void fuzz_file(const std::string& path, const std::string& bytes) { fuzz_file(path, bytes.data(), bytes.size()); }

// Everything a stream opened on path hands out; aborts when it does not open.
inline std::string fuzz_read(const std::string& path)
{
    Stream* s = stream_open(path.c_str(), "rb");
    if (!s)
        abort();
    std::string out;
    char block[4096];
    int n;
    while ((n = stream_read(s, block, (int)sizeof block)) > 0)
        out.append(block, (size_t)n);
    stream_close(s);
    return out;
}
