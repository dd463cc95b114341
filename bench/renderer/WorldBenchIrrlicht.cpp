// Irrlicht 1.8's side of the world benchmark: its own device, map loader, octree node and camera.
#include "WorldBenchIrrlicht.h"

#include <sys/resource.h>

#include <irrlicht/irrlicht.h>

#include <GL/gl.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double, std::milli>(to - from).count(); }

} // namespace

int RunIrrlicht(const std::string& dataDir, const std::string& map, const float origin[3], float yaw, int width,
                int height, int frames, double fovY) {
    using namespace irr;
    Clock::time_point t0 = Clock::now();
    IrrlichtDevice* device =
        createDevice(video::EDT_OPENGL, core::dimension2d<u32>(width, height), 32, false, false, false, nullptr);
    if (!device) return 1;
    device->getLogger()->setLogLevel(ELL_NONE);
    video::IVideoDriver* driver = device->getVideoDriver();
    scene::ISceneManager* scene = device->getSceneManager();
    for (const char* name : {"data", "textures"}) {
        device->getFileSystem()->addFileArchive((dataDir + "/" + name + ".pk3").c_str(), true, false, io::EFAT_ZIP);
    }
    Clock::time_point started = Clock::now();
    scene::IAnimatedMesh* mesh = scene->getMesh(("maps/" + map + ".bsp").c_str());
    if (!mesh) return 1;
    Clock::time_point loaded = Clock::now();
    scene->addOctreeSceneNode(mesh->getMesh(0), nullptr, -1, 1024);
    // Its map loader turns Quake's z-up axes into y-up ones: (x, y, z) becomes (x, z, y).
    const core::vector3df eye(origin[0], origin[2], origin[1]);
    const float radians = float(yaw * M_PI / 180.0);
    const core::vector3df ahead(std::cos(radians), 0, std::sin(radians));
    scene::ICameraSceneNode* camera = scene->addCameraSceneNode(nullptr, eye, eye + ahead * 100.0f);
    camera->setFOV(float(fovY));
    camera->setAspectRatio(float(width) / float(height));
    camera->setFarValue(20000);
    Clock::time_point registered = Clock::now();
    auto frame = [&] {
        device->run();
        driver->beginScene(true, true, video::SColor(255, 0, 0, 0));
        scene->drawAll();
        driver->endScene();
    };
    frame();
    glFinish();
    Clock::time_point first = Clock::now();
    for (int i = 0; i < frames; i++) frame();
    glFinish();
    Clock::time_point done = Clock::now();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("RESULT start %.1f load %.1f register %.1f first %.1f total %.1f frame %.2f rss %ld\n", Ms(t0, started),
                Ms(started, loaded), Ms(loaded, registered), Ms(registered, first), Ms(t0, first), Ms(first, done) / frames,
                usage.ru_maxrss);
    std::fflush(stdout);
    device->drop();
    return 0;
}
