// Binding names come from "@config" and the console: two texts split at the first NUL are
// compared, aliased and resolved.
#include "platform/quil_log.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

static int sign(int v) { return (v > 0) - (v < 0); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quil_alias_reset_for_tests();
    std::string input((const char*)data, size);
    size_t cut = input.find('\0');
    std::string a = input.substr(0, cut);
    std::string b = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    b = b.c_str();
    int ab = quil_name_compare(a.c_str(), b.c_str());
    int ba = quil_name_compare(b.c_str(), a.c_str());
    if (sign(ab) != -sign(ba))
        abort();
    if (quil_name_compare(a.c_str(), a.c_str()) != 0)
        abort();
    const char* resolved = quil_resolve_alias(a.c_str());
    if (!resolved)
        abort();
    if (a.size() < 4 && quil_alias(a.c_str(), b.c_str()) && strcmp(quil_resolve_alias(a.c_str()), b.c_str()))
        abort();
    return 0;
}
