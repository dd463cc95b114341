// The text form of a scene, one statement per line ('#' starts a comment):
//   room CLUSTER AREA MINX MINY MINZ MAXX MAXY MAXZ
//   portal ROOM_A ROOM_B              (rooms numbered from 0 in the order given)
//   vis none | all | explicit
//   visrow CLUSTER SEEN...            (with "vis explicit")
//   patch WIDTH HEIGHT X Y Z ...      (WIDTH x HEIGHT points, row after row)
//   soup VERTEXCOUNT X Y Z ... INDEX ...
//   wall THICKNESS
//   faces                             (textured, lightmapped inner faces of every room)
//   sky ROOM                          (that room's ceiling is sky)
//   light X Y Z RADIUS R G B          (colour 0..1; lightmaps, vertex colours and light grid)
//   fog MINX MINY MINZ MAXX MAXY MAXZ
//   entities                          (the following lines, up to a line "end", are the entity text)
#include "BspWriter.h"

#include <sstream>

#include <fmt/printf.h>

namespace BspWriter {
namespace {

class LineReader {
public:
    LineReader(std::istringstream words_, int line_) : words(std::move(words_)), line(line_) {}

    float Float() {
        float v;
        if (!(words >> v)) Fail("a number expected");
        return v;
    }
    int Int() {
        int v;
        if (!(words >> v)) Fail("an integer expected");
        return v;
    }
    Vec3 Point() {
        Vec3 p;
        p.x = Float();
        p.y = Float();
        p.z = Float();
        return p;
    }
    std::string Word() {
        std::string w;
        if (!(words >> w)) Fail("a word expected");
        return w;
    }
    bool AtEnd() {
        std::string rest;
        return !(words >> rest);
    }
    void End() {
        if (!AtEnd()) Fail("unexpected text at the end of the line");
    }
    [[noreturn]] void Fail(const std::string& what) const { throw SceneError(fmt::sprintf("line %d: %s", line, what)); }

private:
    std::istringstream words;
    int line;
};

} // namespace

Scene ParseScene(const std::string& text) {
    Scene scene;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        number++;
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        if (LineReader(std::istringstream(line), number).AtEnd()) continue;
        LineReader r(std::istringstream(line), number);
        std::string keyword = r.Word();
        if (keyword == "room") {
            Room room;
            room.cluster = r.Int();
            room.area = r.Int();
            room.mins = r.Point();
            room.maxs = r.Point();
            scene.rooms.push_back(room);
        } else if (keyword == "portal") {
            AreaPortal portal;
            portal.roomA = r.Int();
            portal.roomB = r.Int();
            scene.portals.push_back(portal);
        } else if (keyword == "vis") {
            std::string mode = r.Word();
            if (mode == "none") scene.vis = VisMode::NONE;
            else if (mode == "all") scene.vis = VisMode::ALL;
            else if (mode == "explicit") scene.vis = VisMode::EXPLICIT;
            else r.Fail("vis takes none, all or explicit");
        } else if (keyword == "visrow") {
            int cluster = r.Int();
            if (cluster < 0 || cluster > 65535) r.Fail("bad cluster number");
            if (scene.visibleClusters.size() <= static_cast<size_t>(cluster)) scene.visibleClusters.resize(cluster + 1);
            // The rest of the line: the clusters seen.
            std::istringstream rest(line);
            std::string skip;
            rest >> skip >> skip;
            int seen;
            while (rest >> seen) scene.visibleClusters[cluster].push_back(seen);
            if (!rest.eof()) r.Fail("visrow takes cluster numbers");
            continue;
        } else if (keyword == "patch") {
            Patch patch;
            patch.width = r.Int();
            patch.height = r.Int();
            if (patch.width < 1 || patch.height < 1 || patch.width * patch.height > 1 << 20) r.Fail("bad patch size");
            for (int i = 0; i < patch.width * patch.height; i++) patch.points.push_back(r.Point());
            scene.patches.push_back(std::move(patch));
        } else if (keyword == "soup") {
            TriangleSoup soup;
            int count = r.Int();
            if (count < 0 || count > 1 << 20) r.Fail("bad vertex count");
            for (int i = 0; i < count; i++) soup.vertices.push_back(r.Point());
            std::istringstream rest(line);
            std::string skip;
            rest >> skip >> skip;
            float ignored;
            for (int i = 0; i < count * 3; i++) rest >> ignored;
            int index;
            while (rest >> index) soup.indexes.push_back(index);
            if (!rest.eof()) r.Fail("soup indexes must be integers");
            scene.soups.push_back(std::move(soup));
            continue;
        } else if (keyword == "faces") {
            scene.faces = true;
        } else if (keyword == "sky") {
            scene.skyRooms.push_back(r.Int());
        } else if (keyword == "light") {
            Light light;
            light.origin = r.Point();
            light.radius = r.Float();
            light.color = r.Point();
            if (!(light.radius > 0)) r.Fail("light radius must be positive");
            scene.lights.push_back(light);
        } else if (keyword == "fog") {
            FogVolume fog;
            fog.mins = r.Point();
            fog.maxs = r.Point();
            for (int k = 0; k < 3; k++) {
                if (!(fog.mins[k] < fog.maxs[k])) r.Fail("fog volume is empty");
            }
            scene.fogs.push_back(fog);
        } else if (keyword == "wall") {
            scene.wallThickness = r.Float();
            if (!(scene.wallThickness > 0)) r.Fail("wall thickness must be positive");
        } else if (keyword == "entities") {
            r.End();
            bool ended = false;
            while (std::getline(lines, line)) {
                number++;
                if (line == "end") {
                    ended = true;
                    break;
                }
                scene.entities += line + "\n";
            }
            if (!ended) throw SceneError(fmt::sprintf("line %d: entities without \"end\"", number));
            continue;
        } else {
            r.Fail("unknown statement \"" + keyword + "\"");
        }
        r.End();
    }
    return scene;
}

} // namespace BspWriter
