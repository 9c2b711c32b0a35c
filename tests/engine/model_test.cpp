/*
 * Checks the model reader, skinning, the model cache and drawing by feeding them small .vx texts
 * and comparing exact numbers, messages or pixels. The reader and skinning tests write a text with
 * put, parse it without OpenGL and free the model themselves; the ModelGl tests go through
 * model_load, which keeps its models in model_list. Both groups lean on global state:
 * model_settings, model_frame and model_generation, which reset_settings puts back, and the
 * message log, where msg_line(0) is the newest line. Tests that expect silence post a marker first
 * and look for it afterwards.
 */
#include "engine/model.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gl_caps.h"
#include "engine/mem.h"
#include "engine/shader.h"
#include "engine/stream.h"
#include "file_fixture.h"
#include "gl_fixture.h"

namespace {

// Binary mode keeps the bytes exactly as given, so line ends are the same on every platform. Only
// a checked close that returns 1 counts as success.
bool put(const std::string& name, const std::string& bytes)
{
    Stream* s = stream_open(name.c_str(), "wb");
    if (!s)
        return false;
    stream_write(s, bytes.data(), (int)bytes.size());
    return stream_close_checked(s) == 1;
}

// Parses text as a .vx file without OpenGL; the caller frees the model.
Model* parse(const std::string& name, const std::string& text)
{
    if (!put(name, text))
        return nullptr;
    Stream* s = stream_open(name.c_str(), "rb");
    if (!s)
        return nullptr;
    Model* m = model_parse(s, name.c_str());
    // The stream is closed whether or not parsing succeeded, and the model returned does not need
    // it any more.
    stream_close(s);
    return m;
}

// Three vertices of one triangle, with `extra` appended to every vertex line.
std::string triangle(const std::string& extra = "")
{
    // A vertex line is position, normal, then u and v: eight numbers. `extra` must bring its own
    // leading space, or it would run into the v value. The header is left to the caller and has to
    // announce 3 vertices and 1 triangle.
    return "0 0 0 0 0 1 0 0" + extra + "\n1 0 0 0 0 1 1 0" + extra + "\n0 1 0 0 0 1 0 1" + extra + "\n0 1 2\n";
}

// Compares addresses and never follows m, so it may be asked about a model that has been freed.
// The array stores pointers, hence the cast to Model** for the slot.
bool in_cache(const Model* m)
{
    for (int i = 0; i < model_list.count; i++)
        if (*(Model**)dynarray_at(&model_list, i) == m)
            return true;
    return false;
}

// Asks by name rather than by address, for use after a model may have been deleted. The comparison
// is case sensitive.
int cached_named(const char* name)
{
    int n = 0;
    for (int i = 0; i < model_list.count; i++)
        n += strcmp((*(Model**)dynarray_at(&model_list, i))->name, name) == 0;
    return n;
}

// The ModelSettings values are given by position, so a field added or moved there has to be
// matched here. Generation 0 is the state before any track is loaded. Models already in model_list
// stay there.
void reset_settings()
{
    model_settings = ModelSettings{0, 0, 0, 1, 0.0f, 1.0f};
    model_frame = ModelFrame{};
    model_generation = 0;
}

}  // namespace

// A material line reads shininess, alpha, red, green, blue, vertex count, triangle count. In "50
// 0.5 0.2 0.3 0.4 3 1" the 0.5 is therefore alpha, and colour[1] is the green 0.3. The bone count
// 2 in the header means two weights at the end of each vertex line.
TEST(ModelRead, PartsCarryTheirMaterialUvsAndRestPose)
{
    // Version 2 with two bones; the first part ordinary, the second reflective.
    std::string text = "VX2 2 rider\n"
                       "50 0.5 0.2 0.3 0.4 3 1\n" + triangle(" 1 0") +
                       "-1 0.5 1 1 1 3 1\n" + triangle(" 0 1");
    Model* m = parse("@models/read_parts.vx", text);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(model_name(m), "@models/read_parts.vx");
    EXPECT_EQ(m->bone_count, 2);
    EXPECT_EQ(m->vertex_count, 3);
    EXPECT_EQ(m->triangle_count, 1);
    EXPECT_FLOAT_EQ(m->colour[3], 1.0f) << "alpha only counts for shininess below 0";
    EXPECT_FLOAT_EQ(m->colour[1], 0.3f);
    EXPECT_FLOAT_EQ(m->shininess, 50.0f);
    EXPECT_EQ(m->reflective, 1) << "the first part says any part is reflective";
    // Stored v is 1 - v: vertex 0 has v 0 and gives 1, vertex 2 has v 1 and gives 0 at index 5.
    EXPECT_FLOAT_EQ(m->uvs[1], 1.0f) << "v is stored flipped";
    EXPECT_FLOAT_EQ(m->uvs[5], 0.0f);
    // The array holds two copies in a row, the posed vertices and then the rest pose. With 3
    // vertices the second starts at float 9, so 9 + 3 is x of vertex 1. Normals are laid out the
    // same way.
    EXPECT_FLOAT_EQ(m->positions[3 * 3 + 3], 1.0f) << "rest pose copy of vertex 1";
    EXPECT_FLOAT_EQ(m->normals[3 * 3 + 2], 1.0f);
    EXPECT_EQ(m->bone_indices[0], 0);
    EXPECT_FLOAT_EQ(m->weights[0], 1.0f);
    Model* second = m->next_part;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->next_part, nullptr);
    EXPECT_EQ(second->reflective, 1);
    EXPECT_FLOAT_EQ(second->colour[3], 0.5f);
    // Weights "0 1" put bone 1 in slot 0: a zero weight takes up no slot.
    EXPECT_EQ(second->bone_indices[0], 1);
    model_free(m);
}

TEST(ModelRead, BoneWeightsKeepTheFourLargestArrivalsAndNormalize)
{
    struct Case {
        const char* weights;
        float expected[4];
        int bones[4];
        bool warns;
    } cases[] = {
        // The 0.1 was the smallest slot when the fifth weight came, so 0.05 replaces it.
        {" 0.5 0.3 0.2 0.1 0.05", {0.5f / 1.05f, 0.3f / 1.05f, 0.2f / 1.05f, 0.05f / 1.05f}, {0, 1, 2, 4}, true},
        {" 0 0 0 0 0", {0.25f, 0.25f, 0.25f, 0.25f}, {0, 0, 0, 0}, false},
        {" 0 -1 2 0 2", {0.5f, 0.5f, 0, 0}, {2, 4, 0, 0}, false},
    };
    for (const Case& c : cases) {
        std::string text = std::string("VX2 5 set\n16 1 1 1 1 3 1\n") + triangle(c.weights);
        // The marker is posted anew for each case, so a warning left by the case before cannot be
        // taken for this one's.
        msg_post("before");
        Model* m = parse("@models/weights.vx", text);
        ASSERT_NE(m, nullptr) << c.weights;
        // Looking at vertex 0 is enough, since all three vertex lines end in the same weights.
        for (int k = 0; k < 4; k++) {
            EXPECT_NEAR(m->weights[k], c.expected[k], 1e-6) << c.weights << " slot " << k;
            EXPECT_EQ(m->bone_indices[k], c.bones[k]) << c.weights << " slot " << k;
        }
        std::string warning = "Warning: vertex with more than 4 bone influences in '@models/weights.vx'";
        // Three vertices with five influences each, one warning for the part.
        EXPECT_EQ(msg_line(0) == warning, c.warns) << c.weights;
        // The marker directly below the warning proves that it was posted once and not once per
        // vertex.
        if (c.warns) {
            EXPECT_STREQ(msg_line(1), "before");
        }
        model_free(m);
    }
}

// Without a VX magic the file starts straight with the vertex and triangle counts. There is no
// material line, so colour and shininess come from defaults, alpha included.
TEST(ModelRead, LegacyFileIsOneWhitePartWithShininess32)
{
    Model* m = parse("@models/legacy.vx", "3 1\n" + triangle());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->next_part, nullptr);
    EXPECT_EQ(m->bone_count, 0);
    EXPECT_FLOAT_EQ(m->shininess, 32.0f);
    for (float c : m->colour)
        EXPECT_FLOAT_EQ(c, 1.0f);
    EXPECT_EQ(m->triangles[2], 2);
    model_free(m);
}

// Text that cannot begin another part ends the chain quietly and the parts read so far are kept.
// The last case also shows that the first part may follow the magic on the same line.
TEST(ModelRead, EndOfFileOrTrailingTextEndsThePartChain)
{
    std::string part = "16 1 1 1 1 3 1\n" + triangle();
    struct Case {
        std::string text;
        int parts;
    } cases[] = {
        {"VX1\n" + part, 1},
        {"VX1\n" + part + part + part, 3},
        {"VX1 " + part + "end of parts\n", 1},
    };
    for (const Case& c : cases) {
        Model* m = parse("@models/chain.vx", c.text);
        int n = 0;
        // A refused file gives a null model and a count of 0, which fails the comparison below
        // without an assertion of its own.
        for (Model* p = m; p; p = p->next_part)
            n++;
        EXPECT_EQ(n, c.parts) << c.text;
        model_free(m);
    }
}

// E1 runs from vertex 0 to vertex 1, E2 from vertex 0 to vertex 2. In the first case T is (1,0,0)
// and B is (0,-1,0), so T x B is (0,0,-1); E2 x E1 is (0,0,-1) too, their dot product is 1, and T
// becomes (-1,0,0). In the second case the edges measure 2 and 1, so E1 wins.
TEST(ModelRead, TangentsFollowTheUvAxesOrTheLongerEdge)
{
    struct Case {
        const char* text;
        float expected[3];
    } cases[] = {
        // u along +x, flipped v along -y: (T x B) . (E2 x E1) > 0, so T is negated.
        {"VX1\n16 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n", {-1, 0, 0}},
        // No uv spread: the longer edge (E2 on a tie).
        {"VX1\n16 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n2 0 0 0 0 1 0 0\n0 1 0 0 0 1 0 0\n0 1 2\n", {1, 0, 0}},
        {"VX1\n16 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 0 0\n0 1 0 0 0 1 0 0\n0 1 2\n", {0, 1, 0}},
        // A point: (2^-20, 0, 0), normalized.
        {"VX1\n16 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n0 0 0 0 0 1 0 0\n0 0 0 0 0 1 0 0\n0 1 2\n", {1, 0, 0}},
    };
    for (const Case& c : cases) {
        Model* m = parse("@models/tangents.vx", c.text);
        ASSERT_NE(m, nullptr) << c.text;
        // The three vertices belong to one triangle only, so they all share its tangent.
        for (int v = 0; v < 3; v++)
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(m->tangents[v * 3 + k], c.expected[k], 1e-5) << c.text << " vertex " << v;
        model_free(m);
    }
}

// No context is needed although model_load is called, because these files are refused before
// anything is compiled. Huge counts must end in a "short" message at the first item the data
// cannot fill: with 2000000000 vertices announced and three present, that is vertex 3, counting
// from 0. An error in a later part refuses the whole model, the good first part included. A text
// that holds no part at all gives null without a message.
TEST(ModelRead, MalformedFilesAreRefusedWithAMessageAndNotCached)
{
    std::string head = "VX1\n16 1 1 1 1 3 1\n";
    std::string good = head + triangle();
    struct Case {
        const char* what;
        std::string text;
        const char* message;  // the start of the last message, or null for none
    } cases[] = {
        {"index at the count", head + "0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 3\n",
         "Error reading model '@models/bad.vx': triangle 0 has vertex 3 of 3"},
        {"negative index", head + "0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 -1 2\n",
         "Error reading model '@models/bad.vx': triangle 0 has vertex -1"},
        {"vertex count past the data", "VX1\n16 1 1 1 1 2000000000 1\n" + triangle(),
         "Error reading model '@models/bad.vx': vertex 3 is short"},
        {"triangle count past the data", "VX1\n16 1 1 1 1 3 900000000\n" + triangle(),
         "Error reading model '@models/bad.vx': triangle 1 is short"},
        {"negative count", "VX1\n16 1 1 1 1 -3 1\n" + triangle(), "Error reading model '@models/bad.vx': negative count"},
        {"overflowing value", head + "1e999 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n",
         "Error reading model '@models/bad.vx': vertex 0 is not finite"},
        {"not a number in a weight", "VX2 1 s\n16 1 1 1 1 3 1\n" + triangle(" nan"), "Error reading model"},
        {"weights past the data", "VX2 100000000 s\n16 1 1 1 1 3 1\n" + triangle(" 1"),
         "Error reading model '@models/bad.vx': vertex 0 is short"},
        {"negative bone count", "VX2 -4 s\n16 1 1 1 1 3 1\n" + triangle(), "Error reading model '@models/bad.vx': negative bone count"},
        {"another version", "VX3\n16 1 1 1 1 3 1\n" + triangle(), "Error reading model '@models/bad.vx': version 3"},
        {"a broken later part", good + "16 1 1 1 1 3 1\n" + "0 0 0\n", "Error reading model"},
        {"legacy past the data", "3 5\n" + triangle(), "Error reading model '@models/bad.vx': triangle 1 is short"},
        {"no part at all", "VX1\n", nullptr},
        {"magic without a number", "VXq\n" + triangle(), nullptr},
        {"empty file", "", nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(put("@models/bad.vx", c.text)) << c.what;
        msg_post("before");
        // The count is taken before the load, as models from other tests may still be in the list.
        int count = model_list.count;
        EXPECT_EQ(model_load("@models/bad.vx"), nullptr) << c.what;
        EXPECT_EQ(model_list.count, count) << c.what;
        // Only the start of the message is compared, so a case can leave out the details at its
        // end. A null message means that the marker must still be the newest line.
        if (c.message)
            EXPECT_EQ(std::string(msg_line(0)).substr(0, strlen(c.message)), c.message) << c.what;
        else
            EXPECT_STREQ(msg_line(0), "before") << c.what;
    }
}

// The whole text is compared, so separators, tabs and the six decimals all matter. The uv list
// shows the stored, flipped v: vertex 0, read as (0,0), is written as (0,1).
TEST(ModelRead, PovExportOfOneTriangleEndsEachListWithoutAComma)
{
    Model* m = parse("@models/pov.vx", "VX1\n16 1 1 1 1 3 1\n" + triangle());
    ASSERT_NE(m, nullptr);
    Stream* out = stream_open("@pov_part.inc", "wb");
    ASSERT_NE(out, nullptr);
    model_export_pov(m, out);
    // The file has to be closed before it is read back, so that all of the output has reached it.
    ASSERT_EQ(stream_close_checked(out), 1);
    bool opened = false;
    std::string text = fixture_read_stream("@pov_part.inc", &opened);
    ASSERT_TRUE(opened);
    EXPECT_EQ(text,
              "mesh2 {\n"
              "\tvertex_vectors {\n\t\t3\n\t\t<0.000000,0.000000,0.000000>,\n\t\t<1.000000,0.000000,0.000000>,\n"
              "\t\t<0.000000,1.000000,0.000000>\n\t}\n"
              "\tnormal_vectors {\n\t\t3\n\t\t<0.000000,0.000000,1.000000>,\n\t\t<0.000000,0.000000,1.000000>,\n"
              "\t\t<0.000000,0.000000,1.000000>\n\t}\n"
              "\tuv_vectors {\n\t\t3\n\t\t<0.000000,1.000000>,\n\t\t<1.000000,1.000000>,\n\t\t<0.000000,0.000000>\n\t}\n"
              "\tface_indices {\n\t\t1\n\t\t<0,1,2>\n\t}\n"
              "}\n");
    model_free(m);
}

TEST(ModelSkin, BonesMoveAndTurnTheRestPose)
{
    reset_settings();
    // Vertex 0 on bone 0, vertex 1 on bone 1, vertex 2 halfway.
    std::string text = "VX2 2 s\n16 1 1 1 1 3 1\n"
                       "0 0 0 0 0 1 0 0 1 0\n1 0 0 0 0 1 1 0 0 1\n0 1 0 0 0 1 0 1 1 1\n0 1 2\n";
    Model* m = parse("@models/skin.vx", text);
    ASSERT_NE(m, nullptr);
    const float centres[6] = {0, 0, 0, 1, 0, 0};
    const float translations[6] = {5, 0, 0, 1, 0, 0};
    // Bone 1 turns a quarter about z (columns: x -> y, y -> -x).
    const float rotations[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, -1, 0, 0, 0, 0, 1};
    // Had this call gone through, bone 0 would have moved vertex 0 to x = 5.
    model_skin(m, centres, translations, rotations, 1);  // wrong bone count: nothing
    EXPECT_FLOAT_EQ(m->positions[0], 0.0f);
    model_skin(m, centres, translations, rotations, 2);
    const float expected[9] = {5, 0, 0, 1, 0, 0, 0.5f * 5 + 0.5f * 0, 0.5f * 1 + 0.5f * -1, 0};
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(m->positions[i], expected[i], 1e-6) << i;
    EXPECT_FLOAT_EQ(m->positions[9 + 3], 1.0f) << "the rest pose stays";
    // Vertex 2's normal (0,0,1) is unchanged by both bones; the tangents turn with bone 1.
    EXPECT_NEAR(m->normals[8], 1.0f, 1e-6);
    // Vertex 1 hangs on bone 1 alone. Its rest tangent is (-1,0,0), which the quarter turn takes
    // to (0,-1,0), still of unit length.
    float t = std::sqrt(m->tangents[3] * m->tangents[3] + m->tangents[4] * m->tangents[4] + m->tangents[5] * m->tangents[5]);
    EXPECT_NEAR(t, 1.0f, 1e-5);
    EXPECT_NEAR(m->tangents[3], -m->tangents[9 + 4], 1e-5) << "rest (x, y) turned to (-y, x)";
    model_free(m);
}

// ---------------------------------------------------------------------------
// The cache and drawing need a context: display lists are built at load.

namespace {

// Fixture that maps x and y from -1 to 1 onto a 64 by 64 viewport, so x = -0.5 falls at pixel 16
// and x = 0.5 at pixel 48. Lighting, texturing, depth test and culling are off, so a covered pixel
// shows the plain colour on a black background.
struct ModelGl : GlContextTest {
    void SetUp() override
    {
        GlContextTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be tested here before any GL call is made.
        if (IsSkipped() || HasFatalFailure())
            return;
        reset_settings();
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_LIGHTING);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glColor4f(1, 1, 1, 1);
    }
    void TearDown() override
    {
        // Runs after a skipped SetUp as well, which is harmless as it touches no GL state.
        reset_settings();
        GlContextTest::TearDown();
    }
    // The red channel at pixel (x, y) of the back buffer.
    int red(int x, int y)
    {
        // Starts at zero, so a read that fails reports black. GL counts y from the bottom row.
        unsigned char p[4] = {};
        glFinish();
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return p[0];
    }
};

const float origin[3] = {0, 0, 0};
const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// The left half of the view, x -1..0 and y -1..1, as two triangles of one part; the header
// and the per-vertex tail are given.
std::string left_half(const std::string& header, const std::string& material, const std::string& tail = "")
{
    // The material is given as its first five values, shininess to blue; the counts 4 and 2 are
    // added here. The header has to end in white space and a non-empty tail has to begin with it.
    return header + material + " 4 2\n" + "-1 -1 0 0 0 1 0 0" + tail + "\n0 -1 0 0 0 1 1 0" + tail +
           "\n0 1 0 0 0 1 1 1" + tail + "\n-1 1 0 0 0 1 0 1" + tail + "\n0 1 2\n0 2 3\n";
}

}  // namespace

// Lookup ignores case but still warns, quoting the name as it was asked for and not the one
// stored. The cache keeps a single entry under the first spelling.
TEST_F(ModelGl, OneNameIsOneModelAndACaseMismatchWarns)
{
    ASSERT_TRUE(put("@models/same.vx", "VX1\n16 1 1 1 1 3 1\n" + triangle()));
    Model* m = model_load("@models/same.vx");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->display_list, 0u) << "an ordinary part is compiled";
    EXPECT_EQ(model_load("@models/same.vx"), m);
    EXPECT_STRNE(msg_line(0), "Warning: case mismatch on '@models/same.vx'");
    EXPECT_EQ(model_load("@MODELS/Same.VX"), m);
    EXPECT_STREQ(msg_line(0), "Warning: case mismatch on '@MODELS/Same.VX'");
    EXPECT_EQ(cached_named("@models/same.vx"), 1);
    EXPECT_EQ(model_load("@models/no_such_model.vx"), nullptr);
}

// A model keeps the generation in which it was last asked for. The sweep deletes those older than
// the current generation, except for generation 0, which marks models that no track has asked for.
TEST_F(ModelGl, ModelsBeforeTheFirstTrackStayUntilAskedForAgain)
{
    ASSERT_TRUE(put("@models/start_a.vx", "VX1\n16 1 1 1 1 3 1\n" + triangle()));
    ASSERT_TRUE(put("@models/start_b.vx", "VX1\n16 1 1 1 1 3 1\n" + triangle()));
    ASSERT_TRUE(put("@models/track1.vx", "VX1\n16 1 1 1 1 3 1\n" + triangle()));
    Model* a = model_load("@models/start_a.vx");  // generation 0
    Model* b = model_load("@models/start_b.vx");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->generation, 0);

    model_generation = 1;  // the first track load
    Model* t1 = model_load("@models/track1.vx");
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(model_load("@models/start_a.vx"), a);
    EXPECT_EQ(a->generation, 1) << "asked for again: follows the generations from now on";
    // Nothing goes here: a and t1 are at the current generation 1 and b is still at 0.
    model_sweep();
    EXPECT_TRUE(in_cache(a) && in_cache(b) && in_cache(t1));

    model_generation = 2;  // a second track that asks for track1 only
    EXPECT_EQ(model_load("@models/track1.vx"), t1);
    // The sweep reports each deletion only through the debug level, and that message is checked
    // below.
    model_settings.debug_level = 1;
    model_sweep();
    EXPECT_STREQ(msg_line(0), "deleting model @models/start_a.vx");
    // From here on `a` points to a freed model, so the check goes by name.
    EXPECT_EQ(cached_named("@models/start_a.vx"), 0);
    EXPECT_TRUE(in_cache(b)) << "never asked for again: kept for the run";
    EXPECT_TRUE(in_cache(t1));
    Model* again = model_load("@models/start_a.vx");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->generation, 2);
}

// The levels hang on next_lod in order of rising distance, each drawn from its lod_distance
// onwards. The test writes none of these files; they have to be present in the data already.
TEST_F(ModelGl, LevelsOfDetailComeFromTheIndexAndAreChosenByDistance)
{
    Model* m = model_load("@models/lodx.vx");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->next_lod, nullptr);
    ASSERT_NE(m->next_lod->next_lod, nullptr);
    EXPECT_EQ(m->next_lod->next_lod->next_lod, nullptr) << "lodq and a case-differing base are no levels";
    EXPECT_FLOAT_EQ(m->lod_distance, 0.0f);
    EXPECT_FLOAT_EQ(m->next_lod->lod_distance, 8.0f);
    EXPECT_FLOAT_EQ(m->next_lod->next_lod->lod_distance, 32.0f);
    EXPECT_EQ(m->next_lod->triangle_count, 2);
    EXPECT_EQ(m->next_lod->next_lod->triangle_count, 1) << "read inflated from lodx_lod5.vx.gz";

    // The value compared is the distance multiplied by the scale, with the bias added: 5 at scale
    // 2 counts as 10 and passes 8, 5 with bias 40 counts as 45 and passes 32, and 20 at scale 0.25
    // counts as 5 and stays at the full model. A distance of exactly 8 already belongs to the
    // second level.
    struct Case {
        float distance, bias, scale;
        int triangles;  // of the level drawn
    } cases[] = {
        {0, 0, 1, 4},  {7.9f, 0, 1, 4},  {8, 0, 1, 2},  {31.9f, 0, 1, 2}, {32.1f, 0, 1, 1},
        {500, 0, 1, 1}, {5, 0, 2, 2},     {5, 4, 1, 2},  {5, 40, 1, 1},    {20, 0, 0.25f, 4},
    };
    for (const Case& c : cases) {
        model_settings.lod_bias = c.bias;
        model_settings.lod_scale = c.scale;
        // Camera and position share x and y, so the distance is along z alone. Both lie away from
        // the origin, which would expose a distance measured from there.
        model_frame.camera[0] = 100;
        model_frame.camera[1] = 3;
        model_frame.camera[2] = -c.distance;
        const float position[3] = {100, 3, 0};
        const Model* level = model_choose_lod(m, position);
        EXPECT_EQ(level->triangle_count, c.triangles) << c.distance << " bias " << c.bias << " scale " << c.scale;
        // Drawing adds to this counter, so it has to start from zero for each case.
        model_frame.triangles = 0;
        model_draw(m, model_frame.camera, position, identity);
        EXPECT_EQ(model_frame.triangles, c.triangles) << "the drawing counts the level it drew";
    }
}

TEST_F(ModelGl, EveryDrawingPathPutsThePartOnScreen)
{
    struct Case {
        const char* what;
        std::string text;
        int no_vertex_arrays;
    } cases[] = {
        {"display list", left_half("VX1\n", "16 1 1 1 1"), 0},
        {"vertex arrays (skinned part, no list)", left_half("VX2 1 s\n", "16 1 1 1 1", " 1"), 0},
        {"immediate mode", left_half("VX2 1 s\n", "16 1 1 1 1", " 1"), 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case needs a name of its own, since model_load would hand back the cached model of
        // the case before.
        std::string name = "@models/paths" + std::to_string(n++) + ".vx";
        ASSERT_TRUE(put(name, c.text));
        model_settings.no_vertex_arrays = c.no_vertex_arrays;
        Model* m = model_load(name.c_str());
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_EQ(m->display_list != 0, m->bone_count == 0) << c.what;
        glClear(GL_COLOR_BUFFER_BIT);
        // Zero centres, zero translations and an identity rotation leave the rest pose as it is,
        // so all three paths must give the same picture. The bone count is passed from the model
        // because skinning does nothing when the counts differ.
        const float bone[9] = {0, 0, 0};
        model_draw_skinned(m, origin, origin, identity, bone, bone, identity, m->bone_count);
        EXPECT_EQ(red(16, 32), 255) << c.what;
        EXPECT_EQ(red(48, 32), 0) << c.what;
    }
}

TEST_F(ModelGl, SkinnedDrawingMovesTheVerticesWithTheBone)
{
    ASSERT_TRUE(put("@models/bone.vx", left_half("VX2 1 s\n", "16 1 1 1 1", " 1")));
    Model* m = model_load("@models/bone.vx");
    ASSERT_NE(m, nullptr);
    const float centre[3] = {0, 0, 0};
    const float rest[3] = {0, 0, 0};
    const float right[3] = {1, 0, 0};
    model_draw_skinned(m, origin, origin, identity, centre, rest, identity, 1);
    EXPECT_EQ(red(16, 32), 255);
    EXPECT_EQ(red(48, 32), 0);
    // Without this clear the left half from the first drawing would still be there. Moved by 1, x
    // from -1..0 becomes 0..1.
    glClear(GL_COLOR_BUFFER_BIT);
    model_draw_skinned(m, origin, origin, identity, centre, right, identity, 1);
    EXPECT_EQ(red(16, 32), 0);
    EXPECT_EQ(red(48, 32), 255);
}

// Ordinary and reflective parts are drawn by separate calls, model_draw and model_draw_reflective.
// The ordinary walk goes along next_part and ends at the first reflective part, so the order of
// parts in a file decides what is drawn.
TEST_F(ModelGl, ReflectivePartsDrawApartAtTheirAlphaBrightness)
{
    // An ordinary part, then a reflective one at half alpha, then an ordinary one the
    // ordinary walk never reaches.
    std::string text = left_half("VX1\n", "16 1 1 1 1") +
                       "-1 0.5 1 1 1 4 2\n0 -1 0 0 0 1 0 0\n1 -1 0 0 0 1 1 0\n1 1 0 0 0 1 1 1\n0 1 0 0 0 1 0 1\n0 1 2\n0 2 3\n" +
                       "16 1 1 1 1 3 1\n-1 -1 0 0 0 1 0 0\n1 -1 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n";
    ASSERT_TRUE(put("@models/shiny.vx", text));
    Model* m = model_load("@models/shiny.vx");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->reflective, 1);
    EXPECT_EQ(m->next_part->display_list, 0u) << "environment coordinates change every draw";
    EXPECT_EQ(model_has_reflections(m), 1);
    // The setting stays 0 for the rest of the test, yet model_draw_reflective still draws: it
    // changes the answer of model_has_reflections, which a caller has to ask first.
    model_settings.reflections = 0;
    EXPECT_EQ(model_has_reflections(m), 0);

    const float eye[3] = {0, 0, 5};
    model_draw(m, eye, origin, identity);
    EXPECT_EQ(red(16, 32), 255);
    EXPECT_EQ(red(48, 32), 0) << "the ordinary walk stops at the reflective part";
    // Pixel (32, 4) lies just right of the middle near the bottom, outside the first part but
    // inside the third.
    EXPECT_EQ(red(32, 4), 0) << "so the third part is never drawn";

    glClear(GL_COLOR_BUFFER_BIT);
    model_draw_reflective(m, eye, origin, identity);
    EXPECT_EQ(red(16, 32), 0);
    // Full brightness 255 at alpha 0.5 over black is 127.5, hence the tolerance.
    EXPECT_NEAR(red(48, 32), 128, 2) << "alpha 0.5 halves the reflection";
    // Environment coordinates are written into the reflective part's uvs, within the map.
    for (int i = 0; i < 8; i++) {
        EXPECT_GE(m->next_part->uvs[i], 0.0f);
        EXPECT_LE(m->next_part->uvs[i], 1.0f);
    }
}

// After the part is drawn, the ambient light must be back at the values held in model_frame, not
// at whatever GL had before the call. Material diffuse ends at 1 and not at the part's green of
// 0.5.
TEST_F(ModelGl, SelfLitPartsSetTheirGlowAndRestoreTheTrackLight)
{
    ASSERT_TRUE(put("@models/lamp.vx", left_half("VX1\n", "-2 1 0.25 0.5 0.75")));
    Model* m = model_load("@models/lamp.vx");
    ASSERT_NE(m, nullptr);
    model_frame.light_model_ambient[0] = 0.1f;
    model_frame.light_ambient[2] = 0.3f;
    // The draw is expected to leave shininess at 1, so 7 is a value that it must overwrite, not
    // restore.
    glMaterialf(GL_FRONT, GL_SHININESS, 7);
    model_draw(m, origin, origin, identity);
    float ambient[4], light[4], diffuse[4];
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glGetLightfv(GL_LIGHT0, GL_AMBIENT, light);
    glGetMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
    EXPECT_FLOAT_EQ(ambient[0], 0.1f);
    EXPECT_FLOAT_EQ(ambient[3], 1.0f);
    EXPECT_FLOAT_EQ(light[2], 0.3f);
    EXPECT_FLOAT_EQ(diffuse[1], 1.0f);
    float shininess = 0;
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
    EXPECT_FLOAT_EQ(shininess, 1.0f);
}

// The setting has to be on before model_load, because it decides whether a skinned part gets a
// display list; with shaders off such a part has none.
TEST_F(ModelGl, ShaderSkinningMovesTheCompiledVerticesWithTheBone)
{
    memset(&shader_programs, 0, sizeof shader_programs);
    gl_init_extensions();
    ASSERT_EQ(shader_build_programs(), 1) << log.text();
    model_settings.shader_use = 1;
    ASSERT_TRUE(put("@models/gpu_bone.vx", left_half("VX2 1 s\n", "16 1 1 1 1", " 1")));
    Model* m = model_load("@models/gpu_bone.vx");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->display_list, 0u) << "with shaders a skinned part is compiled with its weights";

    // Lit by ambient light only, through a white texture.
    const unsigned char texel[4] = {255, 255, 255, 255};
    GLuint white = 0;
    glGenTextures(1, &white);
    glBindTexture(GL_TEXTURE_2D, white);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glEnable(GL_TEXTURE_2D);
    // Without diffuse light the brightness does not depend on the normals, and fog density 0
    // leaves the colour unchanged. A covered pixel therefore comes out close to 255.
    const float one[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, one);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, none);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, one);
    glFogf(GL_FOG_DENSITY, 0);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);

    const float centre[3] = {0, 0, 0};
    struct Case {
        float translation[3];
        int left, right;  // red channel expected at (16, 32) and (48, 32)
    } cases[] = {{{0, 0, 0}, 255, 0}, {{1, 0, 0}, 0, 255}};
    for (const Case& c : cases) {
        glClear(GL_COLOR_BUFFER_BIT);
        shader_use(SHADER_LIT);
        model_draw_skinned(m, origin, origin, identity, centre, c.translation, identity, 1);
        shader_use(SHADER_FIXED);
        EXPECT_NEAR(red(16, 32), c.left, 2) << c.translation[0];
        EXPECT_NEAR(red(48, 32), c.right, 2) << c.translation[0];
        // With translation 1, skinning on the CPU would have written 0 here.
        EXPECT_FLOAT_EQ(m->positions[0], -1.0f) << "the GPU skins; the arrays keep the rest pose";
    }
    glDeleteTextures(1, &white);
}
