// The results board shows once the first rider of the standings has finished.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/gl_fixture.h"
#include "engine/widget.h"
#include "race/game.h"
#include "race/rider_slots.h"
#include "race/hud.h"
#include "race/render_world.h"
#include "race/standings.h"
#include "riders/bike.h"

namespace {

struct HudDraw : GlContextTest {
    Bike* bikes[2] = {nullptr, nullptr};
    void SetUp() override
    {
        GlContextTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        render_set_projection(64, 64, 90);
        widget_view = {0, 0, 64, 64, render_half_extents[0], render_half_extents[1]};
        game_race = RaceState{};
        for (int i = 0; i < 2; i++) {
            // Riders with no gates passed: only the finished flag decides.
            bikes[i] = (Bike*)calloc(1, sizeof(Bike));
            game_riders.bike[i] = bikes[i];
        }
        race_standings[0] = {0, 0, 0};
        race_standings[1] = {1, 0, 0};
        race_standings_count = 2;
    }
    void TearDown() override
    {
        for (int i = 0; i < 2; i++) {
            game_riders.bike[i] = nullptr;
            free(bikes[i]);
        }
        race_standings_count = 0;
        results_final_count = 0;
        game_race = RaceState{};
        GlContextTest::TearDown();
    }
    // The grey of the top left corner (inside the board) and of the right edge (never).
    void draw(int* board, int* outside)
    {
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        hud_draw_info(0);
        unsigned char rgb[3];
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(8, 61, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        *board = rgb[0];
        glReadPixels(60, 30, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        *outside = rgb[0];
    }
};

TEST_F(HudDraw, ResultsBoardOnceTheFirstRiderFinished)
{
    int board, outside;
    draw(&board, &outside);
    EXPECT_EQ(board, 255) << "a board while nobody has finished";
    // The second rider done first changes nothing: the board waits for the first entry.
    bikes[1]->finished = 1;
    draw(&board, &outside);
    EXPECT_EQ(board, 255);
    bikes[0]->finished = 1;
    draw(&board, &outside);
    EXPECT_NEAR(board, 191, 3) << "no results board (black at a quarter) when the leader finished";
    EXPECT_EQ(outside, 255);
    // Final results show whoever they hold.
    bikes[0]->finished = bikes[1]->finished = 0;
    game_race.results_final = 1;
    results_final[0] = race_standings[0];
    results_final_count = 1;
    draw(&board, &outside);
    EXPECT_NEAR(board, 191, 3) << "no final results board";
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

} // namespace
