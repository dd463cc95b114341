// The level's video list: opening RoQ files from the paks, playing them in scene time at 30 frames
// per second with looping and pausing, and uploading their frames into the "_cinematic" images.
#include "renderer/assets/cinematic/tr_cinematic.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "filesystem/FileSystem.h"
#include "framework/Errors.h"
#include "renderer/assets/Assets.h"

namespace {

// Read once per video, when CIN_OpenVideo sets its start time. The pointer itself is kept, so what
// it points to has to stay alive as long as videos are opened.
const int* sceneClock = nullptr;

Cvar::Cvar<bool> r_video_enabled("r_video_enabled", "allow video playback on in-game surfaces", 0, true);
// With a limit of 30, a gap of 31 frames, about a second, counts as a pause. With 0, a call that
// finds the target off the last frame moves on by one frame and skips none.
Cvar::Cvar<int> r_video_maxFrameSkip("r_video_maxFrameSkip", "max frames not renderered before pausing a video",
                                     0, 30);

// A handle is an index here. Entries are only appended until the whole list is cleared, so handles
// stay valid, and the unique_ptr keeps a RoqVideo at its address while the vector grows.
std::vector<std::unique_ptr<RoqVideo>> videos;

void StopOnError(RoqVideo& video) {
    videoLogger.Verbose("stopping video %s due to error", video.name);
    video.Stop();
}

void RestartVideo(RoqVideo& video, int sceneTime) {
    videoLogger.Debug("restarting video %s", video.name);
    video.Restart();
    video.startTime = sceneTime;
}

// "intro" becomes "video/intro.roq", while "maps/a.roq" stays as it is. The extension test is
// case-sensitive, and the size test before it keeps size() - 4 from wrapping around.
std::string VideoPath(const char* name) {
    std::string path = name;
    if (path.find_first_of("/\\") == std::string::npos) path = "video/" + path;
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".roq") != 0) path += ".roq";
    return path;
}

} // namespace

void CIN_SetSceneClock(const int* sceneTime) { sceneClock = sceneTime; }

int CIN_OpenVideo(const char* name) {
    const std::string path = VideoPath(name ? name : "");
    // The completed path is the key, so "intro" and "video/intro.roq" share a handle. A video that
    // failed to load is found here too and is not read again.
    for (size_t i = 0; i < videos.size(); i++) {
        if (videos[i]->name == path) return int(i);
    }
    if (videos.size() >= size_t(MAX_CINEMATICS)) {
        videoLogger.Warn("exceeded limit of %d videos in level", MAX_CINEMATICS);
        return -1;
    }
    videos.push_back(std::make_unique<RoqVideo>());
    const int handle = int(videos.size()) - 1;
    RoqVideo& video = *videos.back();
    video.name = path;
    // The entry keeps its initial STOPPED state and holds no data, so CIN_RunVideo returns false
    // for it.
    if (!r_video_enabled.Get()) return handle;

    std::error_code err;
    std::string data = FS::PakPath::ReadFile(path, err);
    if (err) {
        videoLogger.Warn("couldn't open video %s: %s", path, err.message());
        StopOnError(video);
        return handle;
    }
    try {
        bool badRate = false;
        video.Open(std::move(data), &badRate);
        if (badRate) videoLogger.Warn("%s: FPS must be 30", path);
        video.startTime = sceneClock ? *sceneClock : 0;
        videoLogger.Verbose("roq video '%s' started", path);
        videoLogger.Verbose("successfully opened video %s", path);
    } catch (const BadROQException& e) {
        videoLogger.Warn("couldn't load video %s: %s", path, e.what());
        StopOnError(video);
    }
    return handle;
}

RoqVideo* CIN_Video(int handle) {
    if (handle < 0 || handle >= int(videos.size())) return nullptr;
    return videos[size_t(handle)].get();
}

bool CIN_RunVideo(int handle, int sceneTime) {
    RoqVideo* found = CIN_Video(handle);
    if (!found || !r_video_enabled.Get() || found->state == VideoState::STOPPED) return false;
    RoqVideo& video = *found;

    // 30 frames per second is 0.03 frames per millisecond: 1020 ms gives 30.6, so frame 30.
    // Subtracting as doubles avoids integer overflow between distant times.
    long long target = static_cast<long long>((double(sceneTime) - double(video.startTime)) * 0.03);
    // The absolute value also catches a scene time that jumped back. With last frame 10, limit 30
    // and target 60, the target becomes 11 and the start time moves to 366 ms before now, so later
    // calls count on from there.
    if (std::llabs(target - video.lastFrame) > r_video_maxFrameSkip.Get()) {
        // Not shown for a while: go on where it stopped instead of jumping ahead.
        videoLogger.Debug("unpaused video %s", video.name);
        target = video.lastFrame + 1;
        video.startTime = sceneTime - int(double(target) * 33.333332);
    }
    // A new video has lastFrame -1, so a target of at least 1 makes the loop decode its first
    // frame even when no time has passed.
    target = std::max(target, 1LL);

    try {
        for (;;) {
            // At the end the last frame still shows; the restart waits until a later frame is due.
            if (video.lastFrame >= target) break;
            if (video.state == VideoState::PLAYING) {
                video.ReadChunk();
                continue;
            }
            if (video.state != VideoState::ENDED) break;
            // The whole data went by without a frame, so restarting would never reach the target.
            if (video.lastFrame < 1) {
                videoLogger.Warn("video %s has no frames", video.name);
                StopOnError(video);
                return false;
            }
            // The target was counted from the old start: after the restart it is the first frame, or
            // a video shorter than the target would loop here for ever.
            RestartVideo(video, sceneTime);
            target = 1;
        }
    } catch (const BadROQException& e) {
        videoLogger.Warn("error during ROQ video playback of %s: %s", video.name, e.what());
        StopOnError(video);
        return false;
    }
    return video.state != VideoState::STOPPED && video.Width() > 0;
}

Image* CIN_UploadCinematic(int unit, int handle) {
    GL_SelectTexture(unit);
    RoqVideo* video = CIN_Video(handle);
    // The null test comes first because it covers negative handles, and the MAX_CINEMATICS test
    // must precede the array index. The size test makes sure the buffer holds the width x height x
    // 4 bytes announced to the upload.
    if (!video || video->state == VideoState::STOPPED || video->Width() <= 0 || video->Height() <= 0 ||
        video->Frame().size() != size_t(video->Width()) * size_t(video->Height()) * 4 ||
        handle >= MAX_CINEMATICS || !builtinImages.cinematicImage[handle]) {
        Sys::Drop("CIN_UploadCinematic called with video in bad state");
    }
    Image* image = builtinImages.cinematicImage[handle];
    GL_Bind(image);
    const int width = video->Width(), height = video->Height();
    const uint8_t* pixels = video->Frame().data();
    imageUpload->CinematicFrame(image, pixels, width, height, video->frameUpdated);
    // Cleared once the upload has been given the flag, so drawing the same frame again passes
    // false.
    video->frameUpdated = false;
    return image;
}

void R_ShutdownCinematics() {
    // Clearing the list ends the life of handles and of pointers from CIN_Video; the next video
    // opened gets handle 0 again.
    for (std::unique_ptr<RoqVideo>& video : videos) video->Stop();
    videos.clear();
}
