// Cube maps from face files: every naming convention builds the same GL faces, the first complete
// convention wins, and odd sizes are resampled to one square.
#include <cstring>

#include <gtest/gtest.h>

#include "ImagePaks.h"
#include "LogCapture.h"

namespace {

using Face = std::vector<byte>;

// Gives an opaque RGBA picture whose bytes depend on position and seed, so a flipped, rotated or
// swapped face shows up in a comparison. With seed 0 the first texel is 0, 37, 74, 255; with seed
// 1 it is 101, 138, 175, 255.
Face Square(int size, int seed) {
    Face face(static_cast<size_t>(size) * size * 4);
    for (size_t i = 0; i < face.size(); i++) face[i] = static_cast<byte>((i * 37 + seed * 101) % 251);
    for (size_t i = 3; i < face.size(); i += 4) face[i] = 255;
    return face;
}

// Treats the four bytes of a texel as one value, so texels move whole. The row comes before the
// column, and f must hold size * size texels.
uint32_t& At(Face& f, int size, int row, int col) { return reinterpret_cast<uint32_t*>(f.data())[row * size + col]; }

// The file a mirrored and rotated convention must hold so that its face comes out as the GL face.
Face Unorient(const Face& target, int size, bool flipX, bool flipY, int rotation) {
    // At needs a face it may write to, hence the copy t. With rotation 0 the loop below changes
    // nothing and unrotated stays equal to the target.
    Face unrotated = target, t = target;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            // Turns the face back. For size 4 the texel at row 0, column 0 comes from row 3,
            // column 0 of the target for 90, and from row 0, column 3 for -90.
            if (rotation == 90) At(unrotated, size, y, x) = At(t, size, size - 1 - x, y);
            else if (rotation != 0) At(unrotated, size, y, x) = At(t, size, x, size - 1 - y);
        }
    }
    Face file = unrotated;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            // A flip is its own inverse, so the same mapping serves both ways. It comes after the
            // turn because a loader that flips the file first and rotates it second has to end at
            // the target.
            int sy = flipY ? size - 1 - y : y, sx = flipX ? size - 1 - x : x;
            At(file, size, y, x) = At(unrotated, size, sy, sx);
        }
    }
    return file;
}

class CubeMapFaces : public ::testing::Test {
protected:
    // Encodes only the first w * h texels of the face, which must hold at least that many. An 8x8
    // face can therefore supply a 4x4 or 8x4 picture.
    std::string Png(const Face& face, int w, int h) {
        return ImageTest::Convert(paks.Root(), Face(face.begin(), face.begin() + w * h * 4), w, h, "", "face.png");
    }
    ImageTest::Paks paks;
};

TEST_F(CubeMapFaces, EveryConventionBuildsTheSameFaces) {
    const int size = 4;
    std::vector<Face> target;
    for (int i = 0; i < 6; i++) target.push_back(Square(size, i));
    const char* glSuffixes[] = {"px", "nx", "py", "ny", "pz", "nz"};
    // The suffixes stand in the order of the GL faces they become, and the index is shared with
    // flipX, flipY and rotation below. Moving one entry alone would pair a file with the wrong
    // orientation.
    const char* brume[] = {"rt", "lf", "bk", "ft", "up", "dn"};
    const char* vantor[] = {"forward", "back", "left", "right", "up", "down"};
    const bool flipX[] = {true, true, false, true, true, false};
    const bool flipY[] = {false, false, true, false, false, true};
    const int rotation[] = {90, -90, 0, 0, 90, -90};
    for (int i = 0; i < 6; i++) {
        paks.Write(0, std::string("env/gl_") + glSuffixes[i] + ".png", Png(target[i], size, size));
        // This convention has no underscore: the first face is "env/dppx.png", against
        // "env/gl_px.png" above.
        paks.Write(0, std::string("env/dp") + glSuffixes[i] + ".png", Png(target[i], size, size));
        // Both remaining conventions store their faces in the same orientation, so one converted
        // picture serves the two writes below.
        Face file = Unorient(target[i], size, flipX[i], flipY[i], rotation[i]);
        paks.Write(0, std::string("env/brume_") + brume[i] + ".png", Png(file, size, size));
        paks.Write(0, std::string("env/vantor_") + vantor[i] + ".png", Png(file, size, size));
        // Both an OpenGL and a DarkPlaces set: OpenGL is tried first.
        paks.Write(0, std::string("env/both_") + glSuffixes[i] + ".png", Png(target[i], size, size));
        // Seed 9 is not among the seeds 0 to 5 of the targets, so choosing this set would fail the
        // byte comparison.
        paks.Write(0, std::string("env/both") + glSuffixes[i] + ".png", Png(Square(size, 9), size, size));
    }
    paks.Load(1);

    for (const char* name : {"env/gl", "env/dp", "env/brume", "env/vantor", "env/both"}) {
        SCOPED_TRACE(name);
        byte* faces[6] = {};
        int side = 0;
        ASSERT_TRUE(R_LoadCubeFaces(name, ImageParams{}, faces, &side));
        EXPECT_EQ(side, size);
        for (int i = 0; i < 6; i++) EXPECT_EQ(std::memcmp(faces[i], target[i].data(), target[i].size()), 0) << "face " << i;
        // After a successful load the caller holds the six pictures and has to release them.
        R_FreeCubePics(faces, 6);
    }
    byte* faces[6] = {};
    int side = 0;
    // No convention finds a file for this name, so the call returns false.
    EXPECT_FALSE(R_LoadCubeFaces("env/none", ImageParams{}, faces, &side));
}

TEST_F(CubeMapFaces, OddFacesAreResampledAndCompressedFacesRefused) {
    const char* suffixes[] = {"px", "nx", "py", "ny", "pz", "nz"};
    for (int i = 0; i < 6; i++) {
        // Face 1 is 4x4, face 2 is 8x4 and the others are 8x8, so the longest side, 8, becomes the
        // common size.
        int w = i == 1 ? 4 : 8, h = i == 1 ? 4 : i == 2 ? 4 : 8;
        paks.Write(0, std::string("env/odd_") + suffixes[i] + ".png", Png(Square(8, i), w, h));
        // A single compressed face among five good ones, to show that one is enough to refuse the
        // set.
        if (i == 3) {
            std::vector<byte> texels = Square(8, i);
            paks.Write(0, std::string("env/dxt_") + suffixes[i] + ".dds",
                       ImageTest::Convert(paks.Root(), texels, 8, 8, "-define dds:compression=dxt1", "f.dds"));
        } else {
            paks.Write(0, std::string("env/dxt_") + suffixes[i] + ".png", Png(Square(8, i), 8, 8));
        }
    }
    paks.Load(1);
    TestSupport::CapturedLog log;

    byte* faces[6] = {};
    int side = 0;
    ASSERT_TRUE(R_LoadCubeFaces("env/odd", ImageParams{}, faces, &side));
    EXPECT_EQ(side, 8);
    EXPECT_TRUE(log.Contains("cubemap face 'env/odd_nx' is too small with 4×4 dimension, resizing to 8×8"));
    EXPECT_TRUE(log.Contains("cubemap face 'env/odd_py' is not a square with 8×4 dimension, resizing to 8×8"));
    // The same face draws two messages: its sides differ, and its height is below the common size.
    EXPECT_TRUE(log.Contains("cubemap face 'env/odd_py' is too small with 8×4 dimension, resizing to 8×8"));
    // A face that already has the common size is not mentioned.
    EXPECT_FALSE(log.Contains("env/odd_px' is"));
    R_FreeCubePics(faces, 6);

    EXPECT_FALSE(R_LoadCubeFaces("env/dxt", ImageParams{}, faces, &side));
    EXPECT_TRUE(log.Contains("cube map face 'env/dxt_ny' has DXTn compression, cube map unusable"));
}

} // namespace
