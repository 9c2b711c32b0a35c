// Search folders, the archive index and '@' paths.
#pragma once

// The base archive's expected RIPEMD-160 digest (first MiB), computed by the build.
extern const unsigned char file_base_archive_digest[20];

// 1 when a search folder holds an intact base archive "zzzz.qpk", else 0.
int file_find_game_data();

// The names of every file in the search folders and archives (built on first use),
// ended by a null entry. Owned by the file layer.
const char* const* file_list_all();
