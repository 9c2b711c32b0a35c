// Archive headers: any bytes as a ".qpk" file; a valid result must describe members inside it
// with names that are safe to put after '@'.
#include "engine/file.h"
#include "engine/stream.h"
#include "fuzz_helper.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    static unsigned char one;
    FILE* f = size ? fmemopen((void*)data, size, "rb") : fmemopen(&one, 1, "rb");
    if (!f)
        return 0;
    Stream* s = (Stream*)calloc(1, sizeof(Stream));
    stream_attach(s, f, 0, (int64_t)size, 0);
    std::vector<ArchiveEntry> entries;
    int valid = file_read_archive(s, "fuzz.qpk", (int64_t)size, 2, &entries);
    stream_close(s);
    if (!valid && !entries.empty())
        abort();
    for (const ArchiveEntry& e : entries) {
        if (e.offset <= 0 || e.size < 0 || e.offset + e.size > (int64_t)size || !file_name_is_safe(e.name))
            abort();
        free((void*)e.name);
    }
    return 0;
}
