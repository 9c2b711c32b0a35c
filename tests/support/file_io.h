// Whole files to and from strings, byte for byte, for tests that write their inputs and
// read back what the code under test wrote.
#pragma once
#include <cstdio>
#include <string>

// The whole content of the file at path; "" when it cannot be opened.
inline std::string support_read_file(const std::string& path)
{
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

// Replaces the file at path with data (its folder must exist); true when every byte was
// written and the file closed cleanly.
inline bool support_write_file(const std::string& path, const std::string& data)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}
