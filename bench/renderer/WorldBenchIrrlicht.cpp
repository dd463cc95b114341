// Irrlicht 1.8's side of the world benchmark: its own device, Quake 3 map loader, octree and shader
// nodes, and camera.
#include "WorldBenchIrrlicht.h"

#include <irrlicht/irrlicht.h>

#include <GL/gl.h>

#include <cstdio>

#include "WorldBenchRun.h"

using WorldBench::Clock;
using WorldBench::Ms;

int RunIrrlicht(const std::string& dataDir, const std::string& map, const float origin[3], float yaw, int width,
                int height, int frames, double fovY) {
    using namespace irr;
    // The clock starts before the device exists, so the start figure includes opening the window
    // and the GL context.
    Clock::time_point t0 = Clock::now();
    IrrlichtDevice* device =
        createDevice(video::EDT_OPENGL, core::dimension2d<u32>(width, height), 32, false, false, false, nullptr);
    if (!device) return 1;
    device->getLogger()->setLogLevel(ELL_NONE);
    video::IVideoDriver* driver = device->getVideoDriver();
    scene::ISceneManager* scene = device->getSceneManager();
    for (const char* name : {"data", "textures"}) {
        // Case is ignored in names but folders are kept, since the level is asked for below by its
        // path under maps/.
        device->getFileSystem()->addFileArchive((dataDir + "/" + name + ".pk3").c_str(), true, false, io::EFAT_ZIP);
    }
    Clock::time_point started = Clock::now();
    // The cast holds because Irrlicht's loader for .bsp files returns a Quake 3 level mesh; a
    // failed load stays null through it.
    auto* level = static_cast<scene::IQ3LevelMesh*>(scene->getMesh(("maps/" + map + ".bsp").c_str()));
    if (!level) return 1;
    Clock::time_point loaded = Clock::now();

    // Full mode: what the map holds beyond its plain geometry is drawn too, each script surface by its shader.
    scene::IMesh* geometry = level->getMesh(scene::quake3::E_Q3_MESH_GEOMETRY);
    // 1024 is the least number of polygons a node of the octree takes before it is split.
    scene->addOctreeSceneNode(geometry, nullptr, -1, 1024);
    scene::IMesh* unresolved = level->getMesh(scene::quake3::E_Q3_MESH_UNRESOLVED);
    if (unresolved && unresolved->getMeshBufferCount() > 0) scene->addOctreeSceneNode(unresolved, nullptr, -1, 1024);
    scene::IMesh* items = level->getMesh(scene::quake3::E_Q3_MESH_ITEMS);
    u32 shaderNodes = 0;
    for (u32 i = 0; items && i < items->getMeshBufferCount(); i++) {
        const scene::IMeshBuffer* buffer = items->getMeshBuffer(i);
        // The map loader leaves the index of a surface's shader in this material parameter, stored
        // as a float.
        const scene::quake3::IShader* shader = level->getShader(u32(buffer->getMaterial().MaterialTypeParam2));
        if (shader && scene->addQuake3SceneNode(buffer, shader)) shaderNodes++;
    }
    std::printf("irrlicht: %u geometry buffers, %u unresolved, %u shader nodes\n", geometry->getMeshBufferCount(),
                unresolved ? unresolved->getMeshBufferCount() : 0, shaderNodes);

    // Its map loader turns Quake's z-up axes into y-up ones: (x, y, z) becomes (x, z, y).
    const core::vector3df eye(origin[0], origin[2], origin[1]);
    // Yaw turns about Quake's z axis, which is y here: yaw 0 looks along x, and yaw 90 gives (0,
    // 0, 1), Quake's y axis.
    const float radians = float(yaw * M_PI / 180.0);
    const core::vector3df ahead(std::cos(radians), 0, std::sin(radians));
    scene::ICameraSceneNode* camera = scene->addCameraSceneNode(nullptr, eye, eye + ahead * 100.0f);
    // Irrlicht takes the vertical field of view, in radians.
    camera->setFOV(float(fovY * M_PI / 180.0));
    camera->setAspectRatio(float(width) / float(height));
    // Irrlicht's default far plane, 3000 units, would cut off the distant parts of a large map.
    camera->setFarValue(20000);
    Clock::time_point registered = Clock::now();
    // glFinish holds the frame until the drawing is done; without it the times would cover little
    // more than the queuing of commands.
    auto frame = [&] {
        device->run();
        driver->beginScene(true, true, video::SColor(255, 0, 0, 0));
        scene->drawAll();
        driver->endScene();
        glFinish();
    };
    // The first frame is timed apart, as it also pays for work put off until something is drawn,
    // and it stays out of the median.
    frame();
    Clock::time_point first = Clock::now();
    std::vector<double> times;
    for (int i = 0; i < frames; i++) {
        Clock::time_point before = Clock::now();
        frame();
        times.push_back(Ms(before, Clock::now()));
    }
    // The four stages follow each other without a gap, so the fifth figure is their sum: 100, 400,
    // 50 and 150 ms make 700 ms to the first frame.
    WorldBench::PrintResult(Ms(t0, started), Ms(started, loaded), Ms(loaded, registered), Ms(registered, first),
                            Ms(t0, first), WorldBench::Median(times));
    device->drop();
    return 0;
}
