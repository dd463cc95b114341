// A renderer table for the client's fuzz targets: every slot the cgame's messages reach reads all
// the elements it is promised, so a count that lies shows up as an out-of-bounds read.
#pragma once

#include "client/ClientLocal.h"

namespace FuzzSupport {

// Builds a renderer table whose slots touch the memory their arguments describe instead of
// drawing. Each value read is stored in this volatile, so the compiler cannot drop the reads as
// unused. Slots that return data fill the whole capacity the caller announced, which tests the
// caller's buffers as well as its counts.
inline volatile float sink;

inline RendererExports ReadingRenderer() {
    RendererExports table{};
    table.AddPolyToScene = [](qhandle_t, int numVerts, const polyVert_t* verts) {
        for (int i = 0; i < numVerts; i++) sink = verts[i].xyz[0];
    };
    table.AddPolysToScene = [](qhandle_t, int numVerts, const polyVert_t* verts, int numPolys) {
        // numVerts counts the vertices of one polygon, so 4 vertices and 3 polygons read elements
        // 0 to 11.
        for (int i = 0; i < numVerts * numPolys; i++) sink = verts[i].xyz[0];
    };
    table.Add2dPolysIndexed = [](polyVert_t* verts, int, int* indexes, int numIndexes, int, int, qhandle_t) {
        // Follows the indexes rather than the vertex count, so an index beyond the vertices is
        // read too.
        for (int i = 0; i < numIndexes; i++) sink = verts[indexes[i]].xyz[0];
    };
    table.AddRefEntityToScene = [](const refEntity_t* entity) {
        for (int i = 0; i < entity->skeleton.numBones; i++) sink = entity->skeleton.bones[i].t.scale;
    };
    table.RenderScene = [](const auto* view) { sink = reinterpret_cast<const refdef_t*>(view)->fov_x; };
    table.SetColor = [](const float* rgba) { if (rgba) sink = rgba[3]; };
    table.SetClipRegion = [](const float* region) { if (region) sink = region[3]; };
    table.SetMatrixTransform = [](const float* matrix) { sink = matrix[15]; };
    table.DrawStretchPic = [](float x, float, float, float, float, float, float, float, qhandle_t) { sink = x; };
    table.GenerateTexture = [](const unsigned char* pixels, int width, int height) {
        // Reading the last byte of a four-byte-per-pixel image is enough to show a short buffer: 2
        // by 2 pixels read byte 15. The casts make the product size_t, so large dimensions do not
        // overflow int.
        sink = pixels[size_t(width) * size_t(height) * 4 - 1];
        return 1;
    };
    table.MarkFragments = [](int numPoints, const float (*points)[3], const float*, int maxPoints, float (*out)[3],
                             int maxFragments, markFragment_t* fragments) {
        for (int i = 0; i < numPoints; i++) sink = points[i][2];
        for (int i = 0; i < maxPoints; i++) out[i][0] = 1.0f;
        // Every fragment claims all maxPoints points from the start of the output, the largest
        // answer the caller's limits permit.
        for (int i = 0; i < maxFragments; i++) fragments[i] = {0, maxPoints};
        return maxFragments;
    };
    table.GetEntityToken = [](char* buffer, int size) {
        // Fills the buffer to its last byte: a size of 4 gives three letters and the terminator.
        for (int i = 0; i < size - 1; i++) buffer[i] = 'a';
        buffer[size - 1] = 0;
        return true;
    };
    return CL::CL_FillRendererSlots(table);
}

} // namespace FuzzSupport
