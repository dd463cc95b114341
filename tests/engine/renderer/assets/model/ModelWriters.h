// Shared by the model tests: small writers of MD3, MD5 mesh, MD5 animation and IQM files, so each test builds the file it needs and
// patches single fields to make a malformed one.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <sstream>
#include <vector>

namespace ModelTest {

// A growing byte buffer. Numbers are copied in the byte order of the machine, which fits these
// little-endian formats on a little-endian host. As an aggregate it can also be built around a
// finished file, ready for patching.
struct Bytes {
    std::string data;
    void Int(int32_t v) { Raw(&v, 4); }
    void Float(float v) { Raw(&v, 4); }
    void Short(int16_t v) { Raw(&v, 2); }
    // Writes a field of exactly the given length: longer text is cut, shorter text is padded with
    // zeros. Text that fills the field leaves no terminating zero.
    void Name(const std::string& text, size_t length) {
        std::string field = text.substr(0, length);
        field.resize(length, '\0');
        data += field;
    }
    void Raw(const void* p, size_t n) { data.append(static_cast<const char*>(p), n); }
    size_t Size() const { return data.size(); }
    // Overwrites four bytes in place and never grows the buffer, so at + 4 must not exceed its
    // size. There is no check.
    void PatchInt(size_t at, int32_t v) { std::memcpy(&data[at], &v, 4); }
};

// The writer reads one entry per model frame, so frames must hold at least as many as Md3::frames.
// An entry takes 112 bytes in the file: a 64-byte name and 12 floats.
struct Md3Tag {
    std::string name;
    // Per frame: origin and three axis rows.
    std::vector<std::array<float, 12>> frames;
};

struct Md3Surface {
    std::string name;
    std::string shader;
    // Per frame, per vertex: x, y, z in world units (stored as 1/64 steps) and the packed normal.
    std::vector<std::vector<std::array<float, 3>>> frames;
    // The length of this list is the vertex count that gets written. Each entry of frames must
    // hold the same number of positions, or the offsets no longer match the data.
    std::vector<std::array<float, 2>> st;
    std::vector<std::array<int, 3>> triangles;
    // One packed normal, written for all vertexes of the surface.
    uint16_t normal = 0;
};

struct Md3 {
    int version = 15;
    // Per frame: mins, maxs, local origin, radius.
    std::vector<std::array<float, 10>> frames;
    std::vector<Md3Tag> tags;
    std::vector<Md3Surface> surfaces;
};

// Offsets of the fields tests patch.
constexpr size_t MD3_OFS_FRAMES = 92, MD3_OFS_TAGS = 96, MD3_OFS_SURFACES = 100, MD3_OFS_END = 104;
// Counted from the start of the file: 4 bytes of magic, 4 of version, 64 of name and 4 of flags
// put the frame count at 76.
constexpr size_t MD3_NUM_FRAMES = 76, MD3_NUM_TAGS = 80;
// Counted from the start of a surface header, so a patch adds the offset that WriteMd3 returns
// through firstSurface.
constexpr size_t SURF_NUM_FRAMES = 72, SURF_NUM_VERTS = 80, SURF_NUM_TRIS = 84, SURF_OFS_TRIS = 88, SURF_OFS_END = 104;

// The offsets of frames, tags and surfaces are computed from the counts before any of that data is
// written, so the writing order below must match them. Indexes and counts are not checked, which
// lets a test write a file the loader should refuse.
inline std::string WriteMd3(const Md3& model, size_t* firstSurface = nullptr) {
    Bytes out;
    int numFrames = int(model.frames.size());
    out.Raw("IDP3", 4);
    out.Int(model.version);
    out.Name("test", 64);
    out.Int(0);
    out.Int(numFrames);
    out.Int(int(model.tags.size()));
    out.Int(int(model.surfaces.size()));
    out.Int(0);
    // The header takes 108 bytes, a frame 56 (10 floats and a 16-byte name) and a tag 112. With
    // two frames and one tag the frames start at 108, the tags at 220 and the surfaces at 444.
    size_t ofsFrames = 108, ofsTags = ofsFrames + 56 * model.frames.size();
    size_t ofsSurfaces = ofsTags + 112 * model.tags.size() * model.frames.size();
    out.Int(int(ofsFrames));
    out.Int(int(ofsTags));
    out.Int(int(ofsSurfaces));
    // The end is known only once the surfaces are written, so a zero holds its place until it is
    // patched at the bottom.
    size_t endAt = out.Size();
    out.Int(0);
    for (const auto& f : model.frames) {
        for (int i = 0; i < 10; i++) out.Float(f[size_t(i)]);
        out.Name("frame", 16);
    }
    // Tags are stored frame by frame: the whole set for frame 0, then the whole set for frame 1.
    for (int f = 0; f < numFrames; f++) {
        for (const Md3Tag& tag : model.tags) {
            out.Name(tag.name, 64);
            for (float v : tag.frames[size_t(f)]) out.Float(v);
        }
    }
    // Here the size equals ofsSurfaces. For a model without surfaces it is the end of the file,
    // and there is no header to patch.
    if (firstSurface) *firstSurface = out.Size();
    for (const Md3Surface& s : model.surfaces) {
        // The offsets inside a surface count from its own start, so it is built in a separate
        // buffer and appended when complete.
        Bytes surf;
        int verts = int(s.st.size()), tris = int(s.triangles.size());
        surf.Raw("IDP3", 4);
        surf.Name(s.name, 64);
        surf.Int(0);
        surf.Int(int(s.frames.size()));
        surf.Int(1);
        surf.Int(verts);
        surf.Int(tris);
        // For 4 vertexes, 2 triangles and 2 frames the triangles start at 176, the texture
        // coordinates at 200 and the positions at 232, and the surface ends at 296. The next
        // surface begins at that end.
        int ofsShaders = 108, ofsTris = ofsShaders + 68, ofsSt = ofsTris + 12 * tris, ofsXyz = ofsSt + 8 * verts;
        int ofsEnd = ofsXyz + 8 * verts * int(s.frames.size());
        surf.Int(ofsTris);
        surf.Int(ofsShaders);
        surf.Int(ofsSt);
        surf.Int(ofsXyz);
        surf.Int(ofsEnd);
        surf.Name(s.shader, 64);
        surf.Int(0);
        for (const auto& t : s.triangles) {
            for (int i : t) surf.Int(i);
        }
        for (const auto& st : s.st) {
            surf.Float(st[0]);
            surf.Float(st[1]);
        }
        for (const auto& frame : s.frames) {
            for (const auto& p : frame) {
                // Positions are 16-bit steps of 1/64: 8 becomes 512. The cast drops the remainder,
                // and coordinates must stay below 512 units to fit.
                for (float c : p) surf.Short(int16_t(c * 64.0f));
                surf.Raw(&s.normal, 2);
            }
        }
        out.data += surf.data;
    }
    out.PatchInt(endAt, int(out.Size()));
    return out.data;
}

// A quad of two triangles facing -x (towards a camera on the -x side), half-size h, at x = 0, in each
// of the frames given as z offsets; one tag "tag_top" per frame at the quad's top edge.
inline Md3 QuadModel(float h, const std::vector<float>& frameOffsets, const std::string& surfaceName = "quad",
                     const std::string& shader = "models/quad") {
    Md3 m;
    Md3Surface s;
    s.name = surfaceName;
    s.shader = shader;
    s.st = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Both triangles share the diagonal from corner 0 to corner 2.
    s.triangles = {{0, 1, 2}, {0, 2, 3}};
    Md3Tag tag{"tag_top", {}};
    for (float z : frameOffsets) {
        // The corners run top, top, bottom, bottom, in the order of the texture coordinates above.
        // For h = 8 and z = 16 the top edge is at 24 and the bottom edge at 8.
        s.frames.push_back({{0, -h, z + h}, {0, h, z + h}, {0, h, z - h}, {0, -h, z - h}});
        // The bounds move with the frame offset. The radius of 1.5 h covers the corners, which lie
        // about 1.41 h from the centre.
        m.frames.push_back({0, -h, z - h, 0, h, z + h, 0, 0, z, h * 1.5f});
        tag.frames.push_back({0, 0, z + h, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    }
    m.surfaces.push_back(s);
    m.tags.push_back(tag);
    return m;
}

// The parent is an index into the same joint list, with -1 for a root.
struct Md5Joint {
    std::string name;
    int parent;
    std::array<float, 3> origin;
    std::array<float, 3> quat;  // x, y, z; w follows from them
};
// A vertex uses numWeights consecutive entries of the weight list, starting at firstWeight.
struct Md5Vert {
    float s, t;
    int firstWeight, numWeights;
};
// The offset is in the space of the joint, and the bias is the share this weight has in the vertex
// position. The shares of one vertex should add up to 1.
struct Md5Weight {
    int joint;
    float bias;
    std::array<float, 3> offset;
};
struct Md5MeshPart {
    std::string shader;
    std::vector<Md5Vert> verts;
    std::vector<std::array<int, 3>> tris;
    std::vector<Md5Weight> weights;
};
struct Md5Mesh {
    int version = 10;
    std::vector<Md5Joint> joints;
    std::vector<Md5MeshPart> meshes;
    // A negative value writes the real number of joints. Anything from 0 up is written instead, so
    // the header can disagree with the list; 0 has to stay usable as a bad count.
    int numJointsOverride = -1;
};

// Writes the text form. Vertex, triangle and weight counts come from the lists, while the indexes
// inside them are written unchecked, so a bad index reaches the loader as given.
inline std::string WriteMd5Mesh(const Md5Mesh& m) {
    std::ostringstream out;
    out << "MD5Version " << m.version << "\ncommandline \"test\"\n\n";
    out << "numJoints " << (m.numJointsOverride >= 0 ? m.numJointsOverride : int(m.joints.size())) << "\n";
    out << "numMeshes " << m.meshes.size() << "\n\njoints {\n";
    for (const Md5Joint& j : m.joints) {
        out << "\t\"" << j.name << "\" " << j.parent << " ( " << j.origin[0] << " " << j.origin[1] << " " << j.origin[2]
            << " ) ( " << j.quat[0] << " " << j.quat[1] << " " << j.quat[2] << " )\n";
    }
    out << "}\n";
    for (const Md5MeshPart& mesh : m.meshes) {
        out << "\nmesh {\n\tshader \"" << mesh.shader << "\"\n\n\tnumverts " << mesh.verts.size() << "\n";
        for (size_t i = 0; i < mesh.verts.size(); i++) {
            const Md5Vert& v = mesh.verts[i];
            out << "\tvert " << i << " ( " << v.s << " " << v.t << " ) " << v.firstWeight << " " << v.numWeights << "\n";
        }
        out << "\n\tnumtris " << mesh.tris.size() << "\n";
        for (size_t i = 0; i < mesh.tris.size(); i++) {
            out << "\ttri " << i << " " << mesh.tris[i][0] << " " << mesh.tris[i][1] << " " << mesh.tris[i][2] << "\n";
        }
        out << "\n\tnumweights " << mesh.weights.size() << "\n";
        for (size_t i = 0; i < mesh.weights.size(); i++) {
            const Md5Weight& w = mesh.weights[i];
            out << "\tweight " << i << " " << w.joint << " " << w.bias << " ( " << w.offset[0] << " " << w.offset[1] << " "
                << w.offset[2] << " )\n";
        }
        out << "}\n";
    }
    return out.str();
}

// The bits of flags tell which of the six position and rotation components are animated, and
// startIndex is where the joint's values begin in the numbers of a frame. The base values serve
// for the components that are not animated.
struct Md5AnimJoint {
    std::string name;
    int parent;
    int flags;
    int startIndex;
    std::array<float, 3> basePosition;
    std::array<float, 3> baseQuat;
};
// The writer takes the frame count from frames but writes numAnimatedComponents as it stands. For
// a valid file the caller must keep it equal to the length of each frame, and give one entry in
// bounds per frame.
struct Md5Anim {
    int version = 10;
    int frameRate = 24;
    int numAnimatedComponents = 0;
    std::vector<Md5AnimJoint> joints;
    std::vector<std::array<float, 6>> bounds;  // per frame: mins, maxs
    std::vector<std::vector<float>> frames;
    int numJointsOverride = -1;
};

inline std::string WriteMd5Anim(const Md5Anim& a) {
    std::ostringstream out;
    out << "MD5Version " << a.version << "\ncommandline \"\"\n\n";
    out << "numFrames " << a.frames.size() << "\nnumJoints "
        << (a.numJointsOverride >= 0 ? a.numJointsOverride : int(a.joints.size())) << "\nframeRate " << a.frameRate
        << "\nnumAnimatedComponents " << a.numAnimatedComponents << "\n\nhierarchy {\n";
    for (const Md5AnimJoint& j : a.joints) out << "\t\"" << j.name << "\" " << j.parent << " " << j.flags << " " << j.startIndex << "\n";
    out << "}\n\nbounds {\n";
    for (const auto& b : a.bounds) out << "\t( " << b[0] << " " << b[1] << " " << b[2] << " ) ( " << b[3] << " " << b[4] << " " << b[5] << " )\n";
    out << "}\n\nbaseframe {\n";
    for (const Md5AnimJoint& j : a.joints) {
        out << "\t( " << j.basePosition[0] << " " << j.basePosition[1] << " " << j.basePosition[2] << " ) ( "
            << j.baseQuat[0] << " " << j.baseQuat[1] << " " << j.baseQuat[2] << " )\n";
    }
    out << "}\n";
    // The values of a frame go out in their given order and number, so a frame that is too short
    // or too long stays that way.
    for (size_t f = 0; f < a.frames.size(); f++) {
        out << "\nframe " << f << " {\n\t";
        for (float v : a.frames[f]) out << v << " ";
        out << "\n}\n";
    }
    return out.str();
}

struct IqmJoint {
    std::string name;
    int parent;
    std::array<float, 3> translate;
    std::array<float, 4> rotate;
    std::array<float, 3> scale;
};
// The mask tells which of the ten channels (three of translation, four of rotation, three of
// scale) are stored per frame. A stored channel is its offset plus the 16-bit frame value times
// its scale; the others are just the offset.
struct IqmPose {
    int parent;
    uint32_t mask;
    std::array<float, 10> offsets;
    std::array<float, 10> scales;
};
// The ranges refer to the vertex arrays and the triangle list shared by the whole model.
struct IqmMesh {
    std::string name, material;
    int firstVertex, numVertexes, firstTriangle, numTriangles;
};
struct IqmAnim {
    std::string name;
    int first, count;
    float rate;
    int flags;
};
// The vertex count comes from positions, and the other vertex arrays are left out of the file when
// empty. The frame and channel counts are written as given, so a valid file needs numFrames *
// numFrameChannels values in frameData.
struct Iqm {
    int version = 2;
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 2>> texcoords;
    std::vector<std::array<float, 3>> normals;
    std::vector<std::array<float, 4>> tangents;
    std::vector<std::array<uint8_t, 4>> blendIndexes, blendWeights;
    std::vector<std::array<int, 3>> triangles;
    std::vector<IqmMesh> meshes;
    std::vector<IqmJoint> joints;
    std::vector<IqmPose> poses;
    std::vector<IqmAnim> anims;
    int numFrames = 0, numFrameChannels = 0;
    std::vector<uint16_t> frameData;
    std::vector<std::array<float, 6>> bounds;
    // When false, an extra character ends the text block, so its last byte is not zero.
    bool terminateText = true;
    // Format 7 is float. With another value the positions are written as zeros, one byte per
    // component, whatever positions contains; its length still sets the vertex count.
    int positionFormat = 7;
};

// Offset of header field n (0 = version) of an IQM file.
constexpr size_t IqmField(int n) { return 16 + 4 * size_t(n); }
// Indexes for IqmField, not byte offsets: IQM_OFS_FRAMES = 21 stands at byte 16 + 4 * 21 = 100.
enum IqmHeaderField {
    IQM_VERSION_FIELD = 0, IQM_FILESIZE = 1, IQM_NUM_TEXT = 3, IQM_NUM_VERTEXES = 8, IQM_NUM_JOINTS = 13,
    IQM_NUM_POSES = 15, IQM_NUM_FRAMES = 19, IQM_NUM_FRAMECHANNELS = 20, IQM_OFS_FRAMES = 21
};

// The body is built first and the header last, because the header needs the offset of each section
// and the total size. Offsets count from the start of the file, so they already include the header
// that is put in front at the end.
inline std::string WriteIqm(const Iqm& m) {
    // The block starts with a zero byte, so text offset 0 is the empty name.
    std::string text(1, '\0');
    // Appends a name and returns its offset. The first name goes to 1, and after "quad" the next
    // goes to 6. Equal names are stored again and not shared.
    auto name = [&](const std::string& n) {
        if (n.empty()) return 0;
        int at = int(text.size());
        text += n;
        text += '\0';
        return at;
    };
    // The names are collected before the body is begun, since the text is its first section and
    // must be complete when it is copied.
    std::vector<int> meshNames, meshMaterials, jointNames, animNames;
    for (const IqmMesh& mesh : m.meshes) {
        meshNames.push_back(name(mesh.name));
        meshMaterials.push_back(name(mesh.material));
    }
    for (const IqmJoint& j : m.joints) jointNames.push_back(name(j.name));
    for (const IqmAnim& a : m.anims) animNames.push_back(name(a.name));
    if (!m.terminateText) text += 'x';

    Bytes body;
    // The header is 16 bytes of magic and 27 integers: 16 + 27 * 4 = 124.
    size_t base = 124;
    // Gives the file offset of the next byte to be written, so it must be called just before a
    // section is appended.
    auto at = [&]() { return int(base + body.Size()); };
    int ofsText = at();
    body.data += text;
    while (body.Size() % 4) body.data += '\0';
    // One vertex array: what it holds, its number format, the components per vertex, and the raw
    // bytes.
    struct Array {
        int type, format, size;
        std::string data;
    };
    std::vector<Array> arrays;
    auto floats = [](const auto& rows) {
        Bytes b;
        for (const auto& r : rows) for (float v : r) b.Float(v);
        return b.data;
    };
    auto bytes = [](const auto& rows) {
        Bytes b;
        for (const auto& r : rows) b.Raw(r.data(), 4);
        return b.data;
    };
    if (m.positionFormat == 7) arrays.push_back({0, 7, 3, floats(m.positions)});
    else arrays.push_back({0, m.positionFormat, 3, std::string(m.positions.size() * 3, '\0')});
    if (!m.texcoords.empty()) arrays.push_back({1, 7, 2, floats(m.texcoords)});
    if (!m.normals.empty()) arrays.push_back({2, 7, 3, floats(m.normals)});
    if (!m.tangents.empty()) arrays.push_back({3, 7, 4, floats(m.tangents)});
    if (!m.blendIndexes.empty()) arrays.push_back({4, 1, 4, bytes(m.blendIndexes)});
    if (!m.blendWeights.empty()) arrays.push_back({5, 1, 4, bytes(m.blendWeights)});
    std::vector<int> arrayOffsets;
    // The array data goes before its descriptors, because a descriptor contains the offset of its
    // data.
    for (const Array& a : arrays) {
        arrayOffsets.push_back(at());
        body.data += a.data;
    }
    int ofsArrays = at();
    for (size_t i = 0; i < arrays.size(); i++) {
        body.Int(arrays[i].type);
        body.Int(0);
        body.Int(arrays[i].format);
        body.Int(arrays[i].size);
        body.Int(arrayOffsets[i]);
    }
    int ofsTriangles = at();
    for (const auto& t : m.triangles) for (int v : t) body.Int(v);
    int ofsMeshes = at();
    for (size_t i = 0; i < m.meshes.size(); i++) {
        const IqmMesh& mesh = m.meshes[i];
        // The six integers of a mesh record in file order; the names are the text offsets
        // collected above.
        for (int v : {meshNames[i], meshMaterials[i], mesh.firstVertex, mesh.numVertexes, mesh.firstTriangle, mesh.numTriangles}) body.Int(v);
    }
    int ofsJoints = at();
    for (size_t i = 0; i < m.joints.size(); i++) {
        const IqmJoint& j = m.joints[i];
        body.Int(jointNames[i]);
        body.Int(j.parent);
        for (float v : j.translate) body.Float(v);
        for (float v : j.rotate) body.Float(v);
        for (float v : j.scale) body.Float(v);
    }
    int ofsPoses = at();
    for (const IqmPose& p : m.poses) {
        body.Int(p.parent);
        body.Int(int32_t(p.mask));
        for (float v : p.offsets) body.Float(v);
        for (float v : p.scales) body.Float(v);
    }
    int ofsAnims = at();
    for (size_t i = 0; i < m.anims.size(); i++) {
        const IqmAnim& a = m.anims[i];
        body.Int(animNames[i]);
        body.Int(a.first);
        body.Int(a.count);
        body.Float(a.rate);
        body.Int(a.flags);
    }
    // Frame values take two bytes, so an odd number of them is padded to keep the bounds that
    // follow aligned to four.
    int ofsFrames = at();
    for (uint16_t v : m.frameData) body.Raw(&v, 2);
    while (body.Size() % 4) body.data += '\0';
    int ofsBounds = at();
    for (const auto& b : m.bounds) {
        // The two zeros after mins and maxs fill the radius fields of the record.
        for (float v : b) body.Float(v);
        body.Float(0);
        body.Float(0);
    }
    Bytes header;
    header.Raw("INTERQUAKEMODEL\0", 16);
    int total = int(base + body.Size());
    // The order here is the one IqmField and IqmHeaderField count by, so the vertex count must
    // stay at index 8 and the frame offset at 21. Empty joints, poses, anims and bounds get offset
    // 0. The text size is the length without padding, which lets a missing terminator show.
    for (int v : {m.version, total, 0, int(text.size()), ofsText, int(m.meshes.size()), ofsMeshes, int(arrays.size()),
                  int(m.positions.size()), ofsArrays, int(m.triangles.size()), ofsTriangles, 0, int(m.joints.size()),
                  m.joints.empty() ? 0 : ofsJoints, int(m.poses.size()), m.poses.empty() ? 0 : ofsPoses, int(m.anims.size()),
                  m.anims.empty() ? 0 : ofsAnims, m.numFrames, m.numFrameChannels, ofsFrames, m.bounds.empty() ? 0 : ofsBounds,
                  0, 0, 0, 0}) {
        header.Int(v);
    }
    return header.data + body.data;
}

} // namespace ModelTest
