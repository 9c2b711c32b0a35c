// The search folders of the engine tests. The file index is a snapshot taken at the first
// stream open of the process, so the fixture is built by a static initializer in
// file_fixture.cpp, before any test runs: XDG_DATA_HOME and KS_HOME point into one temp
// folder, and the archives and loose files below are in place. Tests that need more '@'
// data of their own write it through '@' names (it lands in the home folder and is found by
// the direct step), or add it to the builder in file_fixture.cpp.
#pragma once
#include <string>

#include "support/file_io.h"

struct FileFixture {
    std::string root;     // the temp folder holding everything
    std::string home;     // the home folder, ending in "/Kestrel/"
    std::string ks_home;  // KS_HOME, without a trailing '/'
    std::string payload;  // the inflated content of tracks/a/terrain.hf.gz (made by /usr/bin/gzip)
    std::string payload_gz; // the raw bytes of that member
    std::string zlib_payload; // the inflated content of zlib.bin.gz (made by zlib, every header field)
    std::string loose_gz;  // the raw bytes of the loose file loose.txt.gz (made by /usr/bin/gzip)
};

// The fixture, built before main.
const FileFixture& file_fixture();

// Reads everything a stream opened on path hands out with stream_getc; sets *opened.
std::string fixture_read_stream(const char* path, bool* opened);
// A deterministic, partly compressible byte pattern of n bytes.
std::string fixture_pattern(size_t n, unsigned seed);
// data compressed by the real gzip tool (with its own header: the file name is stored).
std::string fixture_gzip_tool(const std::string& data);
// data compressed by zlib as a gzip file with a name, comment, extra field and header CRC.
std::string fixture_gzip_zlib(const std::string& data);
