// Settings records of the tests' own, registered under the labels the settings file, the
// setup files and the console look for, and a home folder of the test process's own.
#pragma once
#include <string>

#include "engine/widget.h"

// The process's home folder (ending in '/'), made before the first file is opened.
const std::string& settings_home();
// Empties the settings table and registers fresh fixture records with their defaults:
// every setup label, the race and view settings of the file, "Track", "Video Mode" and
// "Use Framebuffer Objects"; the bindings get their defaults back.
void settings_fixture_reset();
// The registered record with this label; fails the test when there is none.
Slider* fixture_slider(const char* label);
Choice* fixture_choice(const char* label);
TextField* fixture_field(const char* label);
// The whole content of a file of the home folder ("" when it cannot be read).
std::string home_file(const std::string& name);
// Writes a file of the home folder (making its folder); true on success.
bool write_home_file(const std::string& name, const std::string& data);
