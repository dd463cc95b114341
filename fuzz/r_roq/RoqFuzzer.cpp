// Arbitrary chunk sequences after a RoQ file header, played twice through (the second time after a
// restart, without a new info chunk): frames of the announced size or a refusal, never a read or
// write outside the file, the frames or the codebooks.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "renderer/assets/cinematic/RoqDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::SilenceLog();
    FuzzSupport::StartInput();
    RoqVideo video;
    video.name = "fuzz";
    try {
        const std::string header("\x84\x10\xFF\xFF\xFF\xFF\x1E\x00", 8);
        video.Open(header + std::string(reinterpret_cast<const char*>(data), size));
        for (int pass = 0; pass < 2; pass++) {
            int frames = 0;
            while (video.state == VideoState::PLAYING) {
                video.ReadChunk();
                if (video.lastFrame > 0) {
                    FuzzSupport::Check(video.Frame().size() == size_t(video.Width()) * size_t(video.Height()) * 4);
                }
                FuzzSupport::Check(++frames < 1000000);
            }
            if (video.lastFrame < 1) break;
            video.Restart();
        }
    } catch (const BadROQException&) {
    }
    return 0;
}
