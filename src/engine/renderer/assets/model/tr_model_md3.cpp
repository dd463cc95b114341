// MD3 files: every count and offset checked against the file, then frames, tags, surfaces and one
// vertex buffer per surface holding all its frames.
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/Hunk.h"
#include "framework/LegacyString.h"
#include "framework/Log.h"
#include "renderer/assets/model/tr_model.h"
#include "renderer/assets/tr_tangent.h"
#include "renderer/assets/shade/tr_shader.h"

namespace {

// Little-endian layout of the file; offsets of a surface's data count from the surface start.
constexpr int MD3_VERSION = 15;
// These sizes are the byte lengths of records in the file, not of the structs in memory. Section
// multiplies by them and the loops step by them, so a wrong value shifts every later record.
constexpr int HEADER_SIZE = 108;
constexpr int FRAME_SIZE = 56;
constexpr int TAG_SIZE = 112;
constexpr int SURFACE_HEADER_SIZE = 108;
constexpr int SHADER_SIZE = 68;
constexpr int TRIANGLE_SIZE = 12;
constexpr int ST_SIZE = 8;
constexpr int VERTEX_SIZE = 8;
// Turns a stored 16-bit coordinate into model units: 640 becomes 10. The full short range gives
// -512 up to just under 512, which is why BuildSurfaceVBO can divide by 512 and stay within -1 to
// 1.
constexpr float MD3_XYZ_SCALE = 1.0f / 64.0f;

// The accessors do no bounds check of their own, so a range has to pass Section before anything in
// it is read. The buffer and the name are borrowed and must outlive the Reader.
class Reader {
public:
    Reader(const uint8_t* data_, int size_, const char* name_) : data(data_), size(size_), name(name_) {}
    int32_t Int(int64_t at) const { return Read<int32_t>(at); }
    float Float(int64_t at) const { return Read<float>(at); }
    int16_t Short(int64_t at) const { return Read<int16_t>(at); }
    uint16_t UShort(int64_t at) const { return Read<uint16_t>(at); }
    Vec3f Vec(int64_t at) const { return {Float(at), Float(at + 4), Float(at + 8)}; }
    // Copies the whole fixed-length field, then overwrites its last byte, so a field that fills
    // all its bytes still ends as a string. The output needs room for length bytes.
    void Name(int64_t at, char* out, int length) const {
        std::memcpy(out, data + at, size_t(length));
        out[length - 1] = '\0';
    }
    // True when count records of that size at offset lie inside the file; warns otherwise.
    bool Section(int64_t offset, int64_t count, int64_t recordSize, const char* what) const {
        // Tested first because a negative count makes the product below negative, and the end test
        // would then pass.
        if (count < 0) {
            Log::Warn("R_LoadMD3: %s has a negative %s count (%d)", name, what, int(count));
            return false;
        }
        // The 64-bit arithmetic keeps large offsets and counts from wrapping. A section may end
        // exactly at the file's end: in a 1000-byte file one 56-byte frame at 944 passes, at 945
        // it fails.
        if (offset < 0 || offset > size || offset + count * recordSize > size) {
            Log::Warn("R_LoadMD3: %s has its %s outside the file", name, what);
            return false;
        }
        return true;
    }

private:
    template <typename T> T Read(int64_t at) const { return R_ModelRead<T>(data, at); }
    const uint8_t* data;
    int size;
    const char* name;
};

// Surface names are compared with skin entries: lower-cased, and a "_1"-style suffix cut.
void SurfaceName(char* name) {
    Br_strlwr(name);
    int length = int(std::strlen(name));
    // Cuts one character after an underscore, whatever it is: "head_1" becomes "head", while
    // "head_10" stays. The length test keeps a bare "_1" from becoming an empty name.
    if (length > 2 && name[length - 2] == '_') name[length - 2] = '\0';
}

// The high byte is the angle around the z axis and the low byte the angle away from +z, with 255
// standing for a full turn. Zero gives (0, 0, 1), and 0x0040 gives very nearly (1, 0, 0).
Vec3f UnpackNormal(uint16_t packed) {
    float lat = float((packed >> 8) & 0xFF) * (2.0f * float(M_PI) / 255.0f);
    float lng = float(packed & 0xFF) * (2.0f * float(M_PI) / 255.0f);
    return {std::cos(lat) * std::sin(lng), std::sin(lat) * std::sin(lng), std::cos(lng)};
}

// Lays the frames out one after another in a single buffer and appends the finished mesh to
// mdv->vboSurfaces. The mesh keeps the addresses of mdv and surface, so both must live as long as
// it does.
void BuildSurfaceVBO(const char* modelName, mdvModel_t* mdv, mdvSurface_t& surface, Upload& upload) {
    int numVerts = surface.numVerts, numFrames = mdv->numFrames;
    size_t total = size_t(numVerts) * size_t(numFrames);
    std::vector<float> positions(total * 3);
    std::vector<int16_t> qtangents(total * 4);
    std::vector<Vec3f> tangents(static_cast<size_t>(numVerts)), binormals(static_cast<size_t>(numVerts));
    for (int f = 0; f < numFrames; f++) {
        const Vec3f* p = surface.positions + size_t(f) * size_t(numVerts);
        // The sums belong to one pose. Without this reset each frame would also carry the tangents
        // of the frames before it.
        std::fill(tangents.begin(), tangents.end(), Vec3f{});
        std::fill(binormals.begin(), binormals.end(), Vec3f{});
        for (int t = 0; t < surface.numTriangles; t++) {
            const uint32_t* tri = surface.triangles + 3 * t;
            Vec3f tangent, binormal;
            R_CalcTriangleTangents(tangent, binormal, p[tri[0]], p[tri[1]], p[tri[2]], surface.st[tri[0]],
                                   surface.st[tri[1]], surface.st[tri[2]]);
            for (int k = 0; k < 3; k++) {
                // A vertex shared by several triangles collects the sum of their tangents, which
                // smooths the frame across them. The sums are passed to R_PackTangentFrame without
                // being normalised here.
                tangents[tri[k]] = tangents[tri[k]] + tangent;
                binormals[tri[k]] = binormals[tri[k]] + binormal;
            }
        }
        for (int v = 0; v < numVerts; v++) {
            // With 100 vertexes, vertex 5 of frame 2 has index 205, so its position starts at
            // float 615 and its qtangent at short 820.
            size_t i = size_t(f) * size_t(numVerts) + size_t(v);
            R_PackTangentFrame(tangents[size_t(v)], binormals[size_t(v)], surface.normals[i], &qtangents[i * 4]);
            // Positions fit the normalised 16-bit range once divided by 512; the vertex shader scales back.
            for (int c = 0; c < 3; c++) positions[i * 3 + size_t(c)] = p[v][c] / 512.0f;
        }
    }
    std::vector<uint8_t> colors(size_t(numVerts) * 4, 0);
    // Only positions and qtangents have the frames flag, and only their arrays hold numVerts *
    // numFrames entries. Texture coordinates and colours are stored once and shared by all frames.
    const VertexAttributeSpec attributes[] = {
        {ATTR_INDEX_POSITION, GL_FLOAT, GL_SHORT, positions.data(), 3, 12, ATTR_OPTION_NORMALIZE | ATTR_OPTION_HAS_FRAMES},
        {ATTR_INDEX_TEXCOORD, GL_FLOAT, GL_HALF_FLOAT, surface.st, 2, 8, 0},
        {ATTR_INDEX_QTANGENT, GL_SHORT, GL_SHORT, qtangents.data(), 4, 8, ATTR_OPTION_NORMALIZE | ATTR_OPTION_HAS_FRAMES},
        {ATTR_INDEX_COLOR, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, colors.data(), 4, 4, ATTR_OPTION_NORMALIZE},
    };
    std::string label = Str::Sprintf("%s '%s'", modelName, surface.name);
    VBO* vbo = upload.StaticVBO(("MD3 surface VBO " + label).c_str(), std::begin(attributes), std::end(attributes),
                                numVerts, numFrames);
    IBO* ibo = upload.StaticIBO(("MD3 surface IBO " + label).c_str(), surface.numTriangles, surface.triangles);
    // Leaves without adding a mesh, so vboSurfaces has no gaps and numVBOSurfaces can be lower
    // than numSurfaces.
    if (!vbo || !ibo) return;
    // The second frame of a blend reads the same data through its own attributes.
    vbo->attribs[ATTR_INDEX_POSITION2] = vbo->attribs[ATTR_INDEX_POSITION];
    vbo->attribs[ATTR_INDEX_QTANGENT2] = vbo->attribs[ATTR_INDEX_QTANGENT];
    vbo->attribBits |= attr_Position2 | attr_QTangent2;

    auto* mesh = R_ModelHunkArray<vboMDVMesh_t>(1);
    mesh->surfaceType = SF_VBO_MDVMESH;
    mesh->mdvModel = mdv;
    mesh->mdvSurface = &surface;
    mesh->numIndexes = surface.numTriangles * 3;
    mesh->numVerts = numVerts;
    mesh->vbo = vbo;
    mesh->ibo = ibo;
    // The array has one slot per surface and each surface appends at most one mesh, so this cannot
    // run past its end.
    mdv->vboSurfaces[mdv->numVBOSurfaces++] = mesh;
}

// Checks every surface against the file before anything is allocated.
bool ValidateSurfaces(const Reader& in, int fileSize, int numSurfaces, int64_t firstSurface, int numFrames,
                      const char* name) {
    // Follows the same chain of surfaces as the loading loop in R_LoadMD3, which reads without
    // checks. A field that loop starts to use needs its check here.
    int64_t at = firstSurface;
    for (int s = 0; s < numSurfaces; s++) {
        // Each header's place depends on the end offset of the surface before it, so it must be
        // checked before its fields are read.
        if (!in.Section(at, 1, SURFACE_HEADER_SIZE, "surface header")) return false;
        int frames = in.Int(at + 72), shaders = in.Int(at + 76), verts = in.Int(at + 80), tris = in.Int(at + 84);
        int64_t end = in.Int(at + 104);
        // The loader sizes and reads vertexes with the model's frame count, so a surface with
        // fewer frames would be read past its own data.
        if (frames != numFrames) {
            Log::Warn("R_LoadMD3: %s has a surface with %d frames instead of %d", name, frames, numFrames);
            return false;
        }
        // Only the upper limits are tested here. Negative counts are rejected by the Section calls
        // below.
        if (verts > MODEL_MAX_VERTEXES) {
            Log::Warn("R_LoadMD3: %s has more than %i verts on a surface (%i)", name, MODEL_MAX_VERTEXES, verts);
            return false;
        }
        if (tris > MODEL_MAX_TRIANGLES) {
            Log::Warn("R_LoadMD3: %s has more than %i triangles on a surface (%i)", name, MODEL_MAX_TRIANGLES, tris);
            return false;
        }
        // The offsets are relative to the surface, hence the added start. Even a section with no
        // records needs an offset inside the file.
        if (!in.Section(at + in.Int(at + 88), tris, TRIANGLE_SIZE, "triangles") ||
            !in.Section(at + in.Int(at + 92), shaders, SHADER_SIZE, "shaders") ||
            !in.Section(at + in.Int(at + 96), verts, ST_SIZE, "texture coordinates") ||
            !in.Section(at + in.Int(at + 100), int64_t(verts) * frames, VERTEX_SIZE, "vertexes")) {
            return false;
        }
        int64_t triangles = at + in.Int(at + 88);
        for (int64_t i = 0; i < int64_t(tris) * 3; i++) {
            // As an unsigned value a negative index becomes huge, -1 being 4294967295, so one
            // comparison rejects both ends of the range.
            uint32_t index = uint32_t(in.Int(triangles + 4 * i));
            if (index >= uint32_t(verts)) {
                Log::Warn("R_LoadMD3: %s has a triangle index %u beyond its %d vertexes", name, index, verts);
                return false;
            }
        }
        // A positive step guarantees that the walk moves forward. The last surface may end exactly
        // at the end of the file.
        if (end <= 0 || at + end > fileSize) {
            Log::Warn("R_LoadMD3: %s has a surface ending outside the file", name);
            return false;
        }
        at += end;
    }
    return true;
}

} // namespace

// Checks the whole file first, then fills the hunk structures, builds the buffers and only at the
// end writes to model. A false return therefore leaves model as it was.
bool R_LoadMD3(model_t* model, int lod, const void* buffer, int bufferSize, const char* name,
               const ModelLoadServices& services) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    Reader in(bytes, bufferSize, name);
    if (lod < 0 || lod >= MD3_MAX_LODS) return false;
    if (!in.Section(0, 1, HEADER_SIZE, "header")) return false;
    int version = in.Int(4);
    if (version != MD3_VERSION) {
        Log::Warn("R_LoadMD3: %s has wrong version (%i should be %i)", name, version, MD3_VERSION);
        return false;
    }
    int numFrames = in.Int(76), numTags = in.Int(80), numSurfaces = in.Int(84);
    int64_t ofsFrames = in.Int(92), ofsTags = in.Int(96), ofsSurfaces = in.Int(100), ofsEnd = in.Int(104);
    if (numFrames < 1) {
        Log::Warn("R_LoadMD3: %s has no frames", name);
        return false;
    }
    // The end offset only feeds dataSize further down. The sections are checked against the real
    // buffer size instead.
    if (ofsEnd < HEADER_SIZE || ofsEnd > bufferSize) {
        Log::Warn("R_LoadMD3: %s has an end offset outside the file", name);
        return false;
    }
    // The order matters: ValidateSurfaces runs only once numSurfaces is known not to be negative.
    // Tags are stored per frame, so 3 tags over 10 frames need 30 records. Zero tags or surfaces
    // are accepted.
    if (!in.Section(ofsFrames, numFrames, FRAME_SIZE, "frames") ||
        !in.Section(ofsTags, int64_t(numTags) * numFrames, TAG_SIZE, "tags") ||
        !in.Section(ofsSurfaces, numSurfaces, SURFACE_HEADER_SIZE, "surfaces") ||
        !ValidateSurfaces(in, bufferSize, numSurfaces, ofsSurfaces, numFrames, name)) {
        return false;
    }

    auto* mdv = R_ModelHunkArray<mdvModel_t>(1);
    mdv->numFrames = numFrames;
    mdv->frames = R_ModelHunkArray<mdvFrame_t>(numFrames);
    for (int f = 0; f < numFrames; f++) {
        int64_t at = ofsFrames + int64_t(f) * FRAME_SIZE;
        mdvFrame_t& frame = mdv->frames[f];
        frame.bounds[0] = in.Vec(at);
        frame.bounds[1] = in.Vec(at + 12);
        frame.localOrigin = in.Vec(at + 24);
        frame.radius = in.Float(at + 36);
    }
    mdv->numTags = numTags;
    mdv->tags = R_ModelHunkArray<mdvTag_t>(int64_t(numTags) * numFrames);
    mdv->tagNames = R_ModelHunkArray<mdvTagName_t>(numTags);
    // Tag t of frame f ends up at f * numTags + t. Names are taken from the first frame only and
    // stand for the same tag in all the others.
    for (int64_t t = 0; t < int64_t(numTags) * numFrames; t++) {
        int64_t at = ofsTags + t * TAG_SIZE;
        if (t < numTags) in.Name(at, mdv->tagNames[t].name, 64);
        mdv->tags[t].origin = in.Vec(at + 64);
        for (int a = 0; a < 3; a++) mdv->tags[t].axis[a] = in.Vec(at + 76 + 12 * a);
    }

    mdv->numSurfaces = numSurfaces;
    mdv->surfaces = R_ModelHunkArray<mdvSurface_t>(numSurfaces);
    mdv->vboSurfaces = R_ModelHunkArray<vboMDVMesh_t*>(numSurfaces);
    int64_t at = ofsSurfaces;
    for (int s = 0; s < numSurfaces; s++) {
        mdvSurface_t& surface = mdv->surfaces[s];
        surface.surfaceType = SF_MDV;
        surface.model = mdv;
        in.Name(at + 4, surface.name, 64);
        SurfaceName(surface.name);
        int numShaders = in.Int(at + 76);
        surface.numVerts = in.Int(at + 80);
        surface.numTriangles = in.Int(at + 84);
        // Only the first shader of a surface is used; further entries are checked for range but
        // not looked up.
        if (numShaders > 0) {
            char shaderName[64];
            in.Name(at + in.Int(at + 92), shaderName, 64);
            surface.shader = services.findShader(shaderName, SHADER_3D_DYNAMIC, MODEL_SHADER_FLAGS);
        }
        // Covers both a surface that lists no shader and a lookup that returned null, so later
        // code finds a shader set here.
        if (!surface.shader) surface.shader = shaderRegistry.defaultShader;

        surface.triangles = R_ModelHunkArray<uint32_t>(int64_t(surface.numTriangles) * 3);
        int64_t triangles = at + in.Int(at + 88);
        for (int i = 0; i < surface.numTriangles * 3; i++) surface.triangles[i] = uint32_t(in.Int(triangles + 4 * i));

        surface.st = R_ModelHunkArray<float[2]>(surface.numVerts);
        int64_t st = at + in.Int(at + 96);
        for (int v = 0; v < surface.numVerts; v++) {
            surface.st[v][0] = in.Float(st + ST_SIZE * v);
            surface.st[v][1] = in.Float(st + ST_SIZE * v + 4);
        }

        int64_t count = int64_t(surface.numVerts) * numFrames;
        surface.positions = R_ModelHunkArray<Vec3f>(count);
        surface.normals = R_ModelHunkArray<Vec3f>(count);
        int64_t xyz = at + in.Int(at + 100);
        for (int64_t v = 0; v < count; v++) {
            int64_t p = xyz + VERTEX_SIZE * v;
            surface.positions[v] = {in.Short(p) * MD3_XYZ_SCALE, in.Short(p + 2) * MD3_XYZ_SCALE, in.Short(p + 4) * MD3_XYZ_SCALE};
            surface.normals[v] = UnpackNormal(in.UShort(p + 6));
        }
        // Steps by the same end offset that ValidateSurfaces followed, so the reads stay on the
        // surfaces it checked.
        at += in.Int(at + 104);
    }
    // Surfaces without vertexes or triangles stay in mdv->surfaces but get no vertex buffer.
    for (int s = 0; s < numSurfaces; s++) {
        mdvSurface_t& surface = mdv->surfaces[s];
        if (surface.numVerts > 0 && surface.numTriangles > 0) BuildSurfaceVBO(name, mdv, surface, *services.upload);
    }

    model->type = MOD_MESH;
    // Adds to the total because each level of detail is loaded by its own call. It counts bytes of
    // the file, not of the hunk.
    model->dataSize += int(ofsEnd);
    model->mdv[lod] = mdv;
    return true;
}
