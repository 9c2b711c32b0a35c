// File names reach the skin lists from archive headers and folder listings: each input is a
// prefix line followed by one file name per line.
#include "engine/mem.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input((const char*)data, size);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        lines.push_back(input.substr(start, end - start).c_str());
        start = end + 1;
    }
    std::vector<const char*> names;
    for (size_t i = 1; i < lines.size(); i++)
        names.push_back(lines[i].c_str());
    names.push_back(nullptr);
    static DynArray paths, shown;
    skin_build_list_from(&paths, &shown, lines[0].c_str(), names.data());
    if (paths.count != shown.count || paths.count < 1 || paths.count > (int)names.size())
        abort();
    for (int i = 1; i < paths.count; i++) {
        const char* path = *(const char**)dynarray_at(&paths, i);
        const char* name = *(const char**)dynarray_at(&shown, i);
        if (!path || path[0] != '@' || strlen(name) + 4 > strlen(path))
            abort();
    }
    return 0;
}
