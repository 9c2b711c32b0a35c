// Bitmap fonts and text. A font is cut from a glyph sheet: the sheet's pixel (0, 0)
// gives the separator colour; separator pixels in column 0 start the rows of cells and
// separator pixels in a row's first line start its cells. The characters of the font's
// set take the cells in reading order. Text is laid out in line heights: one unit is one
// line, a glyph's advance is its cell's width over its height. Main thread only.
#pragma once
#include <cstdint>

struct Font {
    uint32_t texture;       // OpenGL texture (the text font only), 0 when none
    unsigned char* pixels;  // the cleaned RGBA sheet with mip chain, or null
    int32_t width, height;  // sheet size in pixels
    float boxes[256][4];    // left, top, right, bottom in texture coordinates
    float advances[256];    // glyph widths in line heights
};

extern Font font_text;              // HUD, menus, console, editor
extern Font font_numbers;           // number plates
extern Font font_numbers_condensed; // number plates too wide for the ordinary digits

// Empties the font (frees its pixels, forgets its texture without deleting it): no boxes,
// every advance 2/3.
void font_clear(Font* font);
// Cuts a w x h RGBA sheet (level 0 first, room for the whole chain behind it) into the
// font's cells for the characters of charset, cleans the separators and builds the chain.
// The font takes the buffer and frees it on its next clear.
void font_cut_sheet(Font* font, unsigned char* pixels, int w, int h, const char* charset);
// Reads the named picture as RGBA and cuts it; 0 (and an empty font) when it cannot be read.
int font_parse_sheet(Font* font, const char* name, const char* charset);
// Start-up, with a current OpenGL context: "@font.png" uploaded as the text font (its
// pixels freed), "@numbers.png" and "@numbers-condensed.png" kept as pixels. A sheet that
// does not load leaves its font empty.
void font_load_all();

// Width of the last line of text in line heights (tabs to multiples of 8 spaces).
float text_width(const char* text);
// Draws text with the text font at the OpenGL origin, first line from y 0 to 1, each
// further line 1 lower. Leaves blending and texturing on. Nothing without a font texture.
void text_draw(float r, float g, float b, float a, const char* text);
// text_draw in opaque white.
void text_draw_white(const char* text);
// The text over its shadow (black at half the alpha, 1/16 right and down).
void text_draw_shadow(float r, float g, float b, float a, const char* text);
// White text over a shadow of alpha 0.5.
void text_draw_white_shadow(const char* text);
// Centred between x0 and x1.
void text_draw_centered(float r, float g, float b, float a, float x0, float x1, const char* text);
// Centred between x0 and x1, with a shadow.
void text_draw_centered_shadow(float r, float g, float b, float a, float x0, float x1, const char* text);
// Ending at x, with a shadow.
void text_draw_right_shadow(float r, float g, float b, float a, float x, const char* text);
// Blends the digits of text, centred, into a w x h RGBA buffer in the colour (0..1 each)
// times alpha; the condensed digits when the ordinary ones are wider than 9/8 of w.
// Digits are clipped to the buffer. Nothing when no number font is loaded.
void text_render_number(unsigned char* pixels, int w, int h, float r, float g, float b, float alpha,
                        const char* text);
