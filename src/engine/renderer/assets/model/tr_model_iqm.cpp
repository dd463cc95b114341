// IQM version 2 models: every section, name, index, pose and animation range checked against the file,
// then joints in model space, frame poses, vertex arrays normalised by the largest extent, GPU buffers
// when skinning can take every joint, and the file's animations registered.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/Hunk.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "renderer/assets/Assets.h"
#include "renderer/assets/model/tr_model.h"
#include "renderer/assets/tr_tangent.h"
#include "renderer/assets/shade/tr_shader.h"

namespace {

// Little-endian layout: a 16-byte magic, then 27 int32 fields; records as the format defines them.
constexpr int IQM_VERSION = 2;
// The magic takes 16 bytes and the 27 fields 27 * 4 = 108, which gives 124; the assertion below
// keeps Header in step with this number.
constexpr int IQM_HEADER_SIZE = 124;
constexpr uint32_t IQM_MAX_FILE_SIZE = 16 * 1024 * 1024;
// Strides of the records as they lie in the file. A pose is a parent and a channel mask (8 bytes),
// ten base values (40) and ten multipliers (40), so 88; a joint is twelve 4-byte fields, so 48.
constexpr int VERTEXARRAY_SIZE = 20, TRIANGLE_SIZE = 12, MESH_SIZE = 24, JOINT_SIZE = 48, POSE_SIZE = 88,
              ANIM_SIZE = 20, BOUNDS_SIZE = 32;
constexpr int IQM_UBYTE = 1, IQM_FLOAT = 7;
// The values are the type numbers stored in the file and also index the two tables in
// ExpectedLayout, so order and tables must change together.
enum { IQM_POSITION, IQM_TEXCOORD, IQM_NORMAL, IQM_TANGENT, IQM_BLENDINDEXES, IQM_BLENDWEIGHTS, IQM_COLOR };

// Filled by one memcpy from byte 16 of the file, so the order and width of the fields are the file
// layout itself. Counts and offsets are signed and untested until Validate has run.
struct Header {
    int32_t version, filesize, flags, num_text, ofs_text, num_meshes, ofs_meshes, num_vertexarrays, num_vertexes,
        ofs_vertexarrays, num_triangles, ofs_triangles, ofs_adjacency, num_joints, ofs_joints, num_poses, ofs_poses,
        num_anims, ofs_anims, num_frames, num_framechannels, ofs_frames, ofs_bounds, num_comment, ofs_comment,
        num_extensions, ofs_extensions;
};
static_assert(sizeof(Header) == IQM_HEADER_SIZE - 16);

// Reads values at byte offsets without testing them: a caller must first have passed the range
// through R_TestIQMSection. It only points at the buffer, which has to outlive it.
class File {
public:
    File(const uint8_t* data_, const char* name_) : name(name_), data(data_) {}
    int32_t Int(int64_t at) const { return Read<int32_t>(at); }
    uint32_t UInt(int64_t at) const { return Read<uint32_t>(at); }
    float Float(int64_t at) const { return Read<float>(at); }
    uint16_t UShort(int64_t at) const { return Read<uint16_t>(at); }
    const uint8_t* Bytes(int64_t at) const { return data + at; }
    const char* name;

private:
    template <typename T> T Read(int64_t at) const { return R_ModelRead<T>(data, at); }
    const uint8_t* data;
};

// Bytes per component of a vertex format number, or 0 for a format that is refused.
// ValidateVertexArrays needs this size even for arrays whose type is skipped later, because their
// extent is tested too.
int FormatSize(int format) {
    switch (format) {
    case 0:
    case 1: return 1;
    case 4:
    case 5:
    case IQM_FLOAT: return 4;
    default: return 0;
    }
}

// The expected format and component count of an array type; false for types the renderer skips.
bool ExpectedLayout(int type, int& format, int& size) {
    static const int formats[] = {IQM_FLOAT, IQM_FLOAT, IQM_FLOAT, IQM_FLOAT, IQM_UBYTE, IQM_UBYTE, IQM_UBYTE};
    static const int sizes[] = {3, 2, 3, 4, 4, 4, 4};
    // The caller passes over types above IQM_COLOR before asking, so what this stops there is a
    // negative type, which would index in front of the tables.
    if (type < 0 || type > IQM_COLOR) return false;
    format = formats[type];
    size = sizes[type];
    return true;
}

// A name offset must fall inside the text section, whose last byte is a NUL.
bool ValidName(int32_t offset, const Header& h) {
    // With an empty text section no offset passes, so a file with meshes but no text is refused.
    // Together with the closing NUL tested in Validate, this lets strlen run on a name without
    // leaving the section.
    return offset >= 0 && offset < h.num_text;
}

// Transforms carry one scale factor, so the three axes must roughly agree; the loader then uses x
// alone. 1.0, 1.2, 1.1 passes, 1.0, 2.5, 1.0 does not. A NaN fails as well, since comparisons with
// it are false.
bool ValidScale(float x, float y, float z) {
    // Differences below 1 in size, compared as floats: huge or non-finite values must not reach an int.
    return x >= 0 && std::fabs(x - y) < 1.0f && std::fabs(y - z) < 1.0f;
}

// Tests the extent of each array and, for the types the renderer reads, the exact layout. The copy
// loops in R_LoadIQM rely on this: they assume floats or bytes and a fixed component count without
// looking again.
bool ValidateVertexArrays(const File& in, const Header& h) {
    for (int i = 0; i < h.num_vertexarrays; i++) {
        int64_t at = h.ofs_vertexarrays + int64_t(i) * VERTEXARRAY_SIZE;
        int type = in.Int(at), format = in.Int(at + 8), size = in.Int(at + 12), offset = in.Int(at + 16);
        if (size <= 0 || size > 4) {
            Log::Warn("R_LoadIQM: %s contains an invalid vertexarray size.", in.name);
            return false;
        }
        int bytes = FormatSize(format);
        if (!bytes) {
            Log::Warn("R_LoadIQM: file %s uses an unsupported vertex format.", in.name);
            return false;
        }
        // The count is in components: 100 positions are 3 * 100 floats of 4 bytes, 1200 bytes in
        // all. A vertex count of zero or less is refused here too, because the section test
        // rejects such counts.
        if (R_TestIQMSection(h.filesize, offset, int64_t(size) * h.num_vertexes, bytes, in.name, "vertexarray")) return false;
        int expectedFormat, expectedSize;
        // Unknown types are skipped rather than refused, but only after their size, format and
        // extent have passed.
        if (type > IQM_COLOR) continue;
        if (!ExpectedLayout(type, expectedFormat, expectedSize) || format != expectedFormat || size != expectedSize) {
            Log::Warn("R_LoadIQM: file %s uses an unsupported vertex format.", in.name);
            return false;
        }
    }
    return true;
}

// Checks the contents of sections whose extents Validate has already tested. Triangle indexes come
// first, against the whole vertex array; each mesh then narrows them to its own range.
bool ValidateMeshesAndJoints(const File& in, const Header& h) {
    for (int i = 0; i < h.num_triangles * 3; i++) {
        // Compared unsigned, so an index with the top bit set counts as huge instead of negative.
        if (in.UInt(h.ofs_triangles + 4LL * i) >= uint32_t(h.num_vertexes)) {
            Log::Warn("R_LoadIQM: file %s contains a triangle vertex beyond its %d vertexes.", in.name, h.num_vertexes);
            return false;
        }
    }
    for (int i = 0; i < h.num_meshes; i++) {
        int64_t at = h.ofs_meshes + int64_t(i) * MESH_SIZE;
        // Held in 64 bits so that the sums of first and count below cannot overflow. A mesh may
        // have zero vertexes or triangles, but its first index must still lie inside the array.
        int64_t nameOfs = in.Int(at), material = in.Int(at + 4), firstVertex = in.Int(at + 8), numVertexes = in.Int(at + 12),
                firstTriangle = in.Int(at + 16), numTriangles = in.Int(at + 20);
        bool valid = firstVertex >= 0 && numVertexes >= 0 && firstVertex < h.num_vertexes &&
                     firstVertex + numVertexes <= h.num_vertexes && firstTriangle >= 0 && numTriangles >= 0 &&
                     firstTriangle < h.num_triangles && firstTriangle + numTriangles <= h.num_triangles &&
                     ValidName(int32_t(material), h) && ValidName(int32_t(nameOfs), h);
        // A mesh draws its triangles out of its own vertex range only.
        for (int64_t t = firstTriangle * 3; valid && t < (firstTriangle + numTriangles) * 3; t++) {
            // Indexes count from the start of the file's vertex array, not from the mesh: a mesh
            // with firstVertex 100 and 50 vertexes may use 100 to 149.
            int64_t v = in.UInt(h.ofs_triangles + 4 * t);
            valid = v >= firstVertex && v < firstVertex + numVertexes;
        }
        if (!valid) {
            Log::Warn("R_LoadIQM: file %s contains an invalid mesh.", in.name);
            return false;
        }
    }
    for (int i = 0; i < h.num_joints; i++) {
        int64_t at = h.ofs_joints + int64_t(i) * JOINT_SIZE;
        int parent = in.Int(at + 4);
        // Here a parent need only be -1 or an existing joint. That it also comes before its child
        // is tested in R_LoadIQM, while the joints are being combined.
        if (parent < -1 || parent >= h.num_joints || !ValidName(in.Int(at), h)) {
            Log::Warn("R_LoadIQM: file %s contains an invalid joint.", in.name);
            return false;
        }
        float sx = in.Float(at + 36), sy = in.Float(at + 40), sz = in.Float(at + 44);
        if (!ValidScale(sx, sy, sz)) {
            Log::Warn("R_LoadIQM: file %s contains an invalid scale: %f %f %f", in.name, sx, sy, sz);
            return false;
        }
    }
    return true;
}

// Frame data: every pose's masked channels of every frame must lie in the frame-data section.
bool ValidatePosesAndAnims(const File& in, const Header& h) {
    if (h.ofs_poses) {
        // Poses of every frame are kept: a frame count the file cannot describe is refused.
        if (h.num_frames < 0 || int64_t(h.num_frames) * std::max(h.num_poses, 1) > h.filesize) {
            Log::Warn("R_LoadIQM: file %s has an invalid frame count %d.", in.name, h.num_frames);
            return false;
        }
        // Pose p moves joint p. The frame poses are stored with a stride of num_poses, while
        // animations report num_joints, so the two must be equal.
        if (h.num_poses != h.num_joints) {
            Log::Warn("R_LoadIQM: file %s has %d poses for %d joints.", in.name, h.num_poses, h.num_joints);
            return false;
        }
        int64_t masked = 0;
        // Each of the ten low mask bits that is set costs one 16-bit value per frame. Masks 0x007
        // and 0x3FF need 3 + 10 = 13 values, or 26 bytes, for a frame.
        for (int i = 0; i < h.num_poses; i++) masked += __builtin_popcount(in.UInt(h.ofs_poses + int64_t(i) * POSE_SIZE + 4) & 0x3FF);
        if (masked > h.num_framechannels) {
            Log::Warn("R_LoadIQM: file %s masks %lld channels of its %d frame channels.", in.name, static_cast<long long>(masked),
                      h.num_framechannels);
            return false;
        }
        // When no channel is masked the poses come from the base values alone, and the frame
        // section is never read, so its offset may be anything.
        if (h.num_frames > 0 && masked > 0 &&
            R_TestIQMSection(h.filesize, h.ofs_frames, int64_t(h.num_frames) * h.num_framechannels, 2, in.name, "frames")) {
            return false;
        }
    }
    for (int i = 0; i < h.num_anims && h.ofs_anims; i++) {
        int64_t at = h.ofs_anims + int64_t(i) * ANIM_SIZE;
        // Read as unsigned into 64 bits: a negative first or count becomes a large number and
        // fails the range test, and the sum cannot wrap.
        int64_t first = in.UInt(at + 4), count = in.UInt(at + 8);
        if (!ValidName(in.Int(at), h) || first + count > h.num_frames) {
            Log::Warn("R_LoadIQM: file %s contains an invalid animation.", in.name);
            return false;
        }
    }
    return true;
}

// The extents are tested before anything reads inside them, so the two content checks must stay
// last. Vertex arrays, triangles and meshes are required, since the section test refuses a count
// of zero; text is tested only when it has bytes, and joints only when their count is not 0.
bool Validate(const File& in, const Header& h) {
    if (h.num_text > 0) {
        if (R_TestIQMSection(h.filesize, h.ofs_text, h.num_text, 1, in.name, "text")) return false;
        if (in.Bytes(h.ofs_text)[h.num_text - 1] != '\0') {
            Log::Warn("R_LoadIQM: file %s has a text section that does not end in a NUL.", in.name);
            return false;
        }
    }
    if (R_TestIQMSection(h.filesize, h.ofs_vertexarrays, h.num_vertexarrays, VERTEXARRAY_SIZE, in.name, "vertexarray") ||
        !ValidateVertexArrays(in, h) ||
        R_TestIQMSection(h.filesize, h.ofs_triangles, h.num_triangles, TRIANGLE_SIZE, in.name, "triangle") ||
        R_TestIQMSection(h.filesize, h.ofs_meshes, h.num_meshes, MESH_SIZE, in.name, "mesh")) {
        return false;
    }
    if (h.num_joints != 0 && R_TestIQMSection(h.filesize, h.ofs_joints, h.num_joints, JOINT_SIZE, in.name, "joint")) return false;
    if (h.num_joints > MAX_BONES) {
        Log::Warn("R_LoadIQM: %s has more than %i joints (%i).", in.name, MAX_BONES, h.num_joints);
        return false;
    }
    // An offset of 0 means the file has no poses, bounds or animations. Once an offset is given,
    // the matching count must be positive.
    if (h.ofs_poses && R_TestIQMSection(h.filesize, h.ofs_poses, h.num_poses, POSE_SIZE, in.name, "pose")) return false;
    if (h.ofs_bounds && R_TestIQMSection(h.filesize, h.ofs_bounds, h.num_frames, BOUNDS_SIZE, in.name, "bounds")) return false;
    if (h.ofs_anims && R_TestIQMSection(h.filesize, h.ofs_anims, h.num_anims, ANIM_SIZE, in.name, "animation")) return false;
    return ValidateMeshesAndJoints(in, h) && ValidatePosesAndAnims(in, h);
}

// Builds a transform with one scale factor for all axes. The translation is added after the
// scaling step; swapping the two calls could scale the translation as well.
Transform MakeTransform(Quaternion rotation, Vec3f translation, float scale) {
    Transform t;
    t.rotation = rotation;
    TransformScale(t, scale);
    TransformAddTranslation(translation, t);
    return t;
}

// Makes one vertex and one index buffer for the whole model, shared by its surfaces, which select
// their part by first and count. It must run after the positions were divided by internalScale,
// because they are stored as normalized shorts.
void BuildBuffers(IQModel_t* iqm, const char* name, Upload& upload) {
    size_t n = size_t(iqm->num_vertexes);
    std::vector<uint16_t> factors(n * 4);
    std::vector<int16_t> qtangents(n * 4);
    for (size_t v = 0; v < n; v++) {
        // Packs weight and bone into one 16-bit factor, the weight in the high byte: weight 255 on
        // bone 3 gives 0xFF03.
        for (int k = 0; k < 4; k++) factors[v * 4 + size_t(k)] = uint16_t(iqm->blendWeights[v * 4 + size_t(k)] << 8 | iqm->blendIndexes[v * 4 + size_t(k)]);
        const float* t = iqm->tangents + 3 * v;
        const float* b = iqm->bitangents + 3 * v;
        const float* nn = iqm->normals + 3 * v;
        R_PackTangentFrame({t[0], t[1], t[2]}, {b[0], b[1], b[2]}, {nn[0], nn[1], nn[2]}, &qtangents[v * 4]);
    }
    // Each entry gives the source type, the stored type, the data, the component count and the
    // stride in bytes: positions are 3 floats, so 12. Texture coordinates are narrowed to half
    // floats.
    const VertexAttributeSpec attributes[] = {
        {ATTR_INDEX_BONE_FACTORS, GL_UNSIGNED_SHORT, GL_UNSIGNED_SHORT, factors.data(), 4, 8, 0},
        {ATTR_INDEX_POSITION, GL_FLOAT, GL_SHORT, iqm->positions, 3, 12, ATTR_OPTION_NORMALIZE},
        {ATTR_INDEX_QTANGENT, GL_SHORT, GL_SHORT, qtangents.data(), 4, 8, ATTR_OPTION_NORMALIZE},
        {ATTR_INDEX_TEXCOORD, GL_FLOAT, GL_HALF_FLOAT, iqm->texcoords, 2, 8, 0},
        {ATTR_INDEX_COLOR, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, iqm->colors, 4, 4, ATTR_OPTION_NORMALIZE},
    };
    VBO* vbo = upload.StaticVBO((std::string("IQM surface VBO ") + name).c_str(), std::begin(attributes),
                                std::end(attributes), iqm->num_vertexes);
    IBO* ibo = upload.StaticIBO((std::string("IQM surface IBO ") + name).c_str(), iqm->num_triangles, iqm->triangles);
    for (int i = 0; i < iqm->num_surfaces; i++) {
        iqm->surfaces[i].vbo = vbo;
        iqm->surfaces[i].ibo = ibo;
    }
}

} // namespace

bool R_TestIQMSection(int64_t fileSize, int64_t offset, int64_t count, int64_t size, const char* name, const char* section) {
    // Zero is refused along with negative counts, so callers must skip an optional section
    // themselves before asking.
    if (count <= 0) {
        Log::Warn("R_LoadIQM: %s has a negative count in the %s section (%d).", name, section, int(count));
        return true;
    }
    if (offset < 0) {
        Log::Warn("R_LoadIQM: %s has a negative offset to the %s section (%d).", name, section, int(offset));
        return true;
    }
    if (offset > fileSize) {
        Log::Warn("R_LoadIQM: %s has an offset behind the end of file to the %s section (%d).", name, section, int(offset));
        return true;
    }
    // The end is computed in 64 bits: offset 1000 with 10 joints of 48 bytes ends at 1480 and
    // fails in a file of 1400 bytes. An offset equal to the file size passes the test above but
    // fails here, as at least one record must follow.
    int64_t end = offset + count * size;
    if (end < 0 || end > fileSize) {
        Log::Warn("R_LoadIQM: %s has the section %s exceeding the end of file (%lld).", name, section, static_cast<long long>(end));
        return true;
    }
    return false;
}

// Validates the file, then copies everything onto the hunk, so the finished model keeps no pointer
// into buffer. The model is written only in the last steps; a file refused midway leaves it as it
// was.
bool R_LoadIQM(model_t* model, const void* buffer, int bufferSize, const char* name,
               const ModelLoadServices& services) {
    if (bufferSize < IQM_HEADER_SIZE) {
        Log::Warn("R_LoadIQModel: file size of %s is too small.", name);
        return false;
    }
    // Sixteen bytes are compared: the 15 letters and the literal's closing NUL, which is part of
    // the magic.
    if (!buffer || std::memcmp(buffer, "INTERQUAKEMODEL", 16)) {
        Log::Warn("R_LoadIQModel: file %s doesn't contain an IQM header.", name);
        return false;
    }
    File in(static_cast<const uint8_t*>(buffer), name);
    Header h;
    std::memcpy(&h, in.Bytes(16), sizeof(h));
    if (h.version != IQM_VERSION) {
        Log::Warn("R_LoadIQM: %s is a unsupported IQM version (%d), only version %d is supported.", name, h.version, IQM_VERSION);
        return false;
    }
    // Compared unsigned, so a negative size is refused as too large. From here on the size in the
    // header, which may be smaller than the buffer, is the limit for every section.
    if (uint32_t(h.filesize) > uint32_t(bufferSize) || uint32_t(h.filesize) > IQM_MAX_FILE_SIZE) {
        Log::Warn("R_LoadIQM: %s has an invalid file size %d.", name, h.filesize);
        return false;
    }
    if (!Validate(in, h)) return false;

    // The record starts zero-filled, and later steps count on it: whatever the file lacks stays a
    // null pointer or zero.
    auto* iqm = R_ModelHunkArray<IQModel_t>(1);
    int64_t nv = h.num_vertexes;
    iqm->num_vertexes = h.num_vertexes;
    iqm->num_triangles = h.num_triangles;
    // Without poses there are no usable frames, whatever the header says. Any animation in such a
    // file is then refused below, because poses stays null.
    iqm->num_frames = h.ofs_poses ? h.num_frames : 0;
    iqm->num_surfaces = h.num_meshes;
    iqm->num_joints = h.num_joints;
    iqm->num_anims = h.ofs_anims ? h.num_anims : 0;
    const char* text = h.num_text > 0 ? reinterpret_cast<const char*>(in.Bytes(h.ofs_text)) : "";
    auto copyName = [&](int32_t offset) {
        const char* source = h.num_text > 0 ? text + offset : "";
        char* copy = R_ModelHunkArray<char>(int64_t(std::strlen(source)) + 1);
        std::memcpy(copy, source, std::strlen(source) + 1);
        return copy;
    };

    // Joint names, packed in joint order.
    int64_t namesLength = 0;
    // A first pass adds up the lengths with their NULs so that one block holds all names: "hip"
    // and "knee" take 4 + 5 = 9 bytes. The loop below fills it in the same order.
    for (int i = 0; i < h.num_joints; i++) namesLength += int64_t(std::strlen(text + in.Int(h.ofs_joints + int64_t(i) * JOINT_SIZE))) + 1;
    iqm->jointNames = R_ModelHunkArray<char>(std::max<int64_t>(namesLength, 1));
    char* nameCursor = iqm->jointNames;
    iqm->jointParents = R_ModelHunkArray<int>(h.num_joints);
    iqm->joints = R_ModelHunkArray<Transform>(h.num_joints);
    for (int i = 0; i < h.num_joints; i++) {
        int64_t at = h.ofs_joints + int64_t(i) * JOINT_SIZE;
        const char* jointName = text + in.Int(at);
        std::memcpy(nameCursor, jointName, std::strlen(jointName) + 1);
        nameCursor += std::strlen(jointName) + 1;
        int parent = in.Int(at + 4);
        // A joint is combined with its parent's finished transform, so the parent must have a
        // lower index. This also rules out a joint being its own parent and any cycle.
        if (parent >= i) {
            Log::Warn("R_LoadIQModel: file %s contains an invalid parent joint number.", name);
            return false;
        }
        Quaternion q{in.Float(at + 20), in.Float(at + 24), in.Float(at + 28), in.Float(at + 32)};
        Transform t = MakeTransform(q, {in.Float(at + 8), in.Float(at + 12), in.Float(at + 16)}, in.Float(at + 36));
        // Joints are kept in model space: the parent was computed before.
        iqm->joints[i] = parent >= 0 ? TransformCombine(t, iqm->joints[parent]) : t;
        iqm->jointParents[i] = parent;
    }

    if (iqm->num_frames > 0) {
        iqm->poses = R_ModelHunkArray<Transform>(int64_t(iqm->num_frames) * h.num_poses);
        // One cursor runs through all frames, poses and channels in file order. It moves only for
        // masked channels, so the nesting of these loops must match the order of the data.
        int64_t frameData = h.ofs_frames;
        for (int f = 0; f < iqm->num_frames; f++) {
            for (int p = 0; p < h.num_poses; p++) {
                int64_t at = h.ofs_poses + int64_t(p) * POSE_SIZE;
                uint32_t mask = in.UInt(at + 4);
                float c[10];
                // Channels 0 to 2 are the translation, 3 to 6 the rotation, 7 to 9 the scale. A
                // masked channel is base + stored * multiplier: 2.0 + 150 * 0.01 = 3.5. An
                // unmasked one keeps its base value in every frame.
                for (int k = 0; k < 10; k++) {
                    c[k] = in.Float(at + 8 + 4 * k);
                    if (mask & (1u << k)) {
                        c[k] += float(in.UShort(frameData)) * in.Float(at + 48 + 4 * k);
                        frameData += 2;
                    }
                }
                // Animated scales are known only once decoded, so Validate could not test them.
                if (!ValidScale(c[7], c[8], c[9])) {
                    Log::Warn("R_LoadIQM: file %s contains an invalid scale.", name);
                    return false;
                }
                // Unlike the joints, poses stay relative to the parent. With 30 joints, joint 4 of
                // frame 2 is entry 2 * 30 + 4 = 64.
                iqm->poses[int64_t(f) * h.num_poses + p] = MakeTransform({c[3], c[4], c[5], c[6]}, {c[0], c[1], c[2]}, c[7]);
            }
        }
    }
    if (h.ofs_bounds && h.num_frames > 0) {
        iqm->bounds6 = R_ModelHunkArray<float>(6LL * h.num_frames);
        // Keeps the first six floats of each 32-byte record. For i = 8 that is record 1, float 2,
        // at offset 32 + 8 = 40.
        for (int64_t i = 0; i < 6LL * h.num_frames; i++) iqm->bounds6[i] = in.Float(h.ofs_bounds + (i / 6) * BOUNDS_SIZE + (i % 6) * 4);
    }

    iqm->anims = R_ModelHunkArray<IQAnim_t>(iqm->num_anims);
    for (int i = 0; i < iqm->num_anims; i++) {
        int64_t at = h.ofs_anims + int64_t(i) * ANIM_SIZE;
        IQAnim_t& anim = iqm->anims[i];
        int first = in.Int(at + 4);
        anim.numFrames = in.Int(at + 8);
        // Validate lets a count of 0 through, since it stays inside the frame range. One such
        // animation refuses the whole file.
        if (anim.numFrames <= 0 || !iqm->poses) {
            Log::Warn("file %s has animation with no frames", name);
            return false;
        }
        anim.numJoints = h.num_joints;
        // A rate the file cannot mean (negative, huge, not a number) becomes 0 rather than an undefined cast.
        float framerate = in.Float(at + 12);
        anim.framerate = framerate >= 0.0f && framerate < 1e6f ? int(framerate) : 0;
        anim.flags = in.Int(at + 16);
        anim.jointParents = iqm->jointParents;
        anim.jointNames = iqm->jointNames;
        // Animations share the model's arrays instead of copying them. With 30 joints, an
        // animation starting at frame 10 points at pose 300 and bounds float 60.
        anim.poses = iqm->poses + int64_t(first) * h.num_poses;
        anim.bounds = iqm->bounds6 ? iqm->bounds6 + 6LL * first : nullptr;
        anim.name = copyName(in.Int(at));
    }

    iqm->positions = R_ModelHunkArray<float>(3 * nv);
    iqm->normals = R_ModelHunkArray<float>(3 * nv);
    iqm->tangents = R_ModelHunkArray<float>(3 * nv);
    iqm->bitangents = R_ModelHunkArray<float>(3 * nv);
    iqm->texcoords = R_ModelHunkArray<float>(2 * nv);
    iqm->blendIndexes = R_ModelHunkArray<uint8_t>(4 * nv);
    iqm->blendWeights = R_ModelHunkArray<uint8_t>(4 * nv);
    iqm->colors = R_ModelHunkArray<uint8_t>(4 * nv);
    bool hasWeights = false;
    // Holds the fourth tangent component, which gives the bitangent its sign; it is needed only
    // until the bitangents are computed below.
    std::vector<float> tangentW(size_t(nv), 1.0f);
    // The box starts inside out, so the first point added sets both corners.
    iqm->bounds[0] = {99999, 99999, 99999};
    iqm->bounds[1] = {-99999, -99999, -99999};
    for (int i = 0; i < h.num_vertexarrays; i++) {
        int64_t at = h.ofs_vertexarrays + int64_t(i) * VERTEXARRAY_SIZE;
        int type = in.Int(at);
        int64_t offset = in.Int(at + 16);
        switch (type) {
        case IQM_POSITION:
            for (int64_t v = 0; v < 3 * nv; v++) iqm->positions[v] = in.Float(offset + 4 * v);
            break;
        case IQM_TEXCOORD:
            for (int64_t v = 0; v < 2 * nv; v++) iqm->texcoords[v] = in.Float(offset + 4 * v);
            break;
        case IQM_NORMAL:
            for (int64_t v = 0; v < 3 * nv; v++) iqm->normals[v] = in.Float(offset + 4 * v);
            break;
        case IQM_TANGENT:
            // A file tangent is four floats, 16 bytes, while the model keeps three; the fourth
            // goes to tangentW.
            for (int64_t v = 0; v < nv; v++) {
                for (int k = 0; k < 3; k++) iqm->tangents[3 * v + k] = in.Float(offset + 16 * v + 4 * k);
                tangentW[size_t(v)] = in.Float(offset + 16 * v + 12);
            }
            break;
        case IQM_BLENDINDEXES:
            std::memcpy(iqm->blendIndexes, in.Bytes(offset), size_t(4 * nv));
            break;
        case IQM_BLENDWEIGHTS:
            hasWeights = true;
            // The file's first weight is not read but replaced by what the other three leave: 50,
            // 30 and 0 give 255 - 80 = 175.
            for (int64_t v = 0; v < nv; v++) {
                const uint8_t* w = in.Bytes(offset + 4 * v);
                // The four weights always add up to 255.
                iqm->blendWeights[4 * v] = uint8_t(255 - (w[1] + w[2] + w[3]));
                for (int k = 1; k < 4; k++) iqm->blendWeights[4 * v + k] = w[k];
            }
            break;
        case IQM_COLOR:
            std::memcpy(iqm->colors, in.Bytes(offset), size_t(4 * nv));
            break;
        default: break;
        }
    }
    for (int64_t v = 0; v < nv; v++) {
        // Without a weight array the first influence gets everything. If the indexes are missing
        // too, they are zero and the vertex follows joint 0 entirely.
        if (!hasWeights) iqm->blendWeights[4 * v] = 255;
        // All four indexes are tested, even those with weight 0. For a model without joints the
        // limit is 1, so that the zero-filled indexes pass.
        for (int k = 0; k < 4; k++) {
            // Skinning indexes the bones with these.
            if (iqm->blendIndexes[4 * v + k] >= std::max(h.num_joints, 1)) {
                Log::Warn("R_LoadIQM: file %s has a blend index %d beyond its %d joints.", name, iqm->blendIndexes[4 * v + k],
                          h.num_joints);
                return false;
            }
        }
        // Bounds are gathered before the division by internalScale and so stay in the units of the
        // file.
        BoundsAddPoint({iqm->positions[3 * v], iqm->positions[3 * v + 1], iqm->positions[3 * v + 2]}, iqm->bounds[0], iqm->bounds[1]);
        Vec3f n{iqm->normals[3 * v], iqm->normals[3 * v + 1], iqm->normals[3 * v + 2]};
        Vec3f t{iqm->tangents[3 * v], iqm->tangents[3 * v + 1], iqm->tangents[3 * v + 2]};
        // Needs the normal and tangent arrays complete, which is why it waits until all arrays are
        // read, whatever their order in the file. A fourth component of -1 flips the result for
        // mirrored texture mapping.
        Vec3f b = CrossProduct(n, t) * tangentW[size_t(v)];
        for (int k = 0; k < 3; k++) iqm->bitangents[3 * v + k] = b[k];
    }
    iqm->internalScale = BoundsMaxExtent(iqm->bounds[0], iqm->bounds[1]);
    // If all points lie at the origin the scale is 0, and the positions are left alone rather than
    // divided by zero. Skinning multiplies the kept scale back in.
    if (iqm->internalScale > 0) {
        for (int64_t v = 0; v < 3 * nv; v++) iqm->positions[v] /= iqm->internalScale;
    }
    iqm->triangles = R_ModelHunkArray<uint32_t>(3LL * h.num_triangles);
    for (int64_t i = 0; i < 3LL * h.num_triangles; i++) iqm->triangles[i] = in.UInt(h.ofs_triangles + 4 * i);

    iqm->surfaces = R_ModelHunkArray<IQSurface_t>(h.num_meshes);
    for (int i = 0; i < h.num_meshes; i++) {
        int64_t at = h.ofs_meshes + int64_t(i) * MESH_SIZE;
        IQSurface_t& surface = iqm->surfaces[i];
        surface.surfaceType = SF_IQM;
        int32_t nameOfs = in.Int(at);
        // An empty name is stored as null, which is how the surface record marks a mesh without
        // one.
        surface.name = h.num_text > 0 && text[nameOfs] ? copyName(nameOfs) : nullptr;
        shader_t* meshShader = services.findShader(text + in.Int(at + 4), SHADER_3D_DYNAMIC, MODEL_SHADER_FLAGS);
        // A missing shader and one flagged as a default both end up as the registry's own default,
        // so the surface never holds null from the lookup.
        surface.shader = meshShader && !meshShader->defaultShader ? meshShader : shaderRegistry.defaultShader;
        surface.data = iqm;
        surface.first_vertex = in.Int(at + 8);
        surface.num_vertexes = in.Int(at + 12);
        surface.first_triangle = in.Int(at + 16);
        surface.num_triangles = in.Int(at + 20);
    }

    // The surfaces share one buffer with unmapped bone indexes, so the limit must cover every
    // joint of the model, not just those a mesh uses. Otherwise vbo and ibo stay null.
    bool gpu = r_vboModels->intValue && glConfig2.vboVertexSkinningAvailable &&
               R_SkinningBoneLimit() >= h.num_joints;
    if (gpu) BuildBuffers(iqm, name, *services.upload);

    model->type = MOD_IQM;
    model->iqm = iqm;
    model->dataSize += h.filesize;
    // A sole animation is also registered under the plain model name, in addition to the
    // "name:animation" form the loop gives every one.
    if (iqm->num_anims == 1) RE_RegisterAnimationIQM(name, &iqm->anims[0]);
    for (int i = 0; i < iqm->num_anims; i++) {
        std::string animName = Str::Sprintf("%s:%s", name, iqm->anims[i].name);
        // Animation names are kept in 64 bytes including the NUL, so 63 characters is the most
        // that fits.
        if (animName.size() > 63) animName.resize(63);
        RE_RegisterAnimationIQM(animName.c_str(), &iqm->anims[i]);
    }
    return true;
}
