// The editor's files in the track folder (through '@' paths, so they land in the home
// folder's copy of the track): "edinfo", which keeps the height gradients between runs,
// and "track.pov", a POV-Ray scene of the statues, billboards and the ground height field.
//
// "edinfo" lines: "add_gradient x0 z0 x1 z1" starts a gradient with an empty profile;
// "add_point type distance height" appends a point to the gradient started last (type 1 is a
// curve, anything else a line). A keyword must be followed by white space or the line's end;
// other lines, lines with too few numbers and numbers that are not finite are ignored.
#pragma once

struct Stream;

// Handles one "edinfo" line (leading white space skipped); 1 when it added something.
int editor_parse_edinfo_line(const char* line);
// Reads "edinfo" lines of up to 1000 characters from stream.
void editor_read_edinfo(Stream* stream);
// Reads "@" + track folder + "/edinfo" when it exists.
void editor_load_edinfo();
// Writes every gradient to stream; 1 when every write succeeded.
int editor_write_edinfo(Stream* stream);
// Writes "@" + track folder + "/edinfo"; posts "Can't open 'edinfo'" when it cannot be
// opened. Returns 0.
int editor_save_edinfo();

// The POV-Ray identifier of a file name: one leading '@' skipped, from the last '/' on,
// before the last '.', '_' first when it starts with a digit, other characters but letters
// and digits as '_'. Cut to size - 1 characters; its length.
int editor_pov_identifier(const char* name, char* out, int size);
// Writes the scene to stream.
void editor_write_pov(Stream* stream);
// Writes "@" + track folder + "/track.pov"; nothing when it cannot be opened.
void editor_export_pov();
