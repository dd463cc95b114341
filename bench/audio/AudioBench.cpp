// Audio::Update with 128 entity loops on moving entities and three reverb slots (null back end), beside a
// loop making the same OpenAL calls directly; decoding every Nexuiz Ogg sound through Audio::LoadOggCodec,
// beside a plain ov_read loop over the same bytes.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/efx.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "audio/AudioPrivate.h"
#include "filesystem/FileSystem.h"
#include "framework/CvarSystem.h"
#include "framework/Log.h"

namespace {

constexpr int ENTITIES = 128;
const char NEXUIZ_DATA[] = "/usr/share/games/nexuiz/data/data.pk3";

// Accepts each batch of log events and drops it, so logging neither clutters the benchmark table
// nor adds output cost to the timings.
class NullTarget : public Log::Target {
public:
    bool Process(const std::vector<Log::Event>&) override { return true; }
};
// Setup hands the log system a pointer to this object, so it has static storage and not the
// lifetime of a benchmark.
NullTarget nullTarget;

// Builds a complete mono 16-bit PCM file in memory. One second is 22050 samples, or 44100 bytes of
// data after the 44-byte header.
std::string Wav(int seconds) {
    const int rate = 22050;
    std::string samples;
    for (int i = 0; i < rate * seconds; i++) {
        // A step of 0.125 radians per sample at 22050 Hz gives a tone of about 439 Hz, and the
        // amplitude of 8000 stays well inside the 16-bit range.
        auto value = static_cast<int16_t>(8000 * std::sin(i * 0.125));
        samples += static_cast<char>(value & 0xff);
        samples += static_cast<char>((value >> 8) & 0xff);
    }
    // Writes the low n bytes of v, lowest first, as WAV requires on any host: le(22050, 4) gives
    // the bytes 22 56 00 00 in hexadecimal.
    auto le = [](uint32_t v, int n) {
        std::string out;
        for (int i = 0; i < n; i++) out += static_cast<char>((v >> (8 * i)) & 0xff);
        return out;
    };
    // The RIFF size leaves out its own first 8 bytes: 36 is the rest of the header, so one second
    // of sound stores 44136. The format fields are PCM, one channel, the rate, bytes per second
    // (rate * 2), bytes per sample frame (2) and bits per sample (16).
    return "RIFF" + le(36 + samples.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) +
           le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(samples.size(), 4) + samples;
}

// A home, and a pak path with a directory pak holding the default sound and a loop; Nexuiz as a legacy pak.
struct Setup {
    Setup() {
        // Must be set before a device is opened, since OpenAL Soft reads its driver list from the
        // environment. The null driver needs no sound hardware.
        setenv("ALSOFT_DRIVERS", "null", 1);
        for (Log::TargetId id : {Log::TargetId::GRAPHICAL_CONSOLE, Log::TargetId::TTY_CONSOLE, Log::TargetId::LOGFILE}) {
            Log::SetTarget(id, &nullTarget);
        }
        // The process id keeps two runs at the same time from sharing, and at exit deleting, one
        // folder.
        root = std::filesystem::temp_directory_path() / ("vessar-audio-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(root / "home");
        std::filesystem::create_directories(root / "paks/bench_1.vskdir/sound");
        std::ofstream(root / "paks/bench_1.vskdir/sound/null.wav", std::ios::binary) << Wav(1);
        std::ofstream(root / "paks/bench_1.vskdir/sound/loop.wav", std::ios::binary) << Wav(2);
        bool nexuiz = std::filesystem::exists(NEXUIZ_DATA);
        // A link gives the large pak a second name in the bench's own pak folder without copying
        // it.
        if (nexuiz) std::filesystem::create_symlink(NEXUIZ_DATA, root / "paks/data.lgy");
        Cvar::SetValue("fs_legacypaks", "on");
        FS::Initialize((root / "home").string(), (root / "home").string(), {(root / "paks").string()});
        for (const FS::PakInfo& pak : FS::availablePaks) {
            if (pak.name == "bench" || pak.name == "data") FS::PakPath::LoadPak(pak);
        }
        if (nexuiz) {
            for (const std::string& name : FS::PakPath::ListFilesRecursive("sound")) {
                // The listing is relative to "sound", so the prefix is put back to give the full
                // path that both decoders load by.
                if (FS::Path::Extension(name) == ".ogg") oggFiles.push_back("sound/" + name);
            }
        }
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the installed Nexuiz
    // pak stays in place.
    ~Setup() { std::filesystem::remove_all(root); }
    std::filesystem::path root;
    std::vector<std::string> oggFiles;
};

// The first benchmark to need the files builds them and later ones share them; the static's
// destructor removes the folder at program exit.
Setup& GetSetup() {
    static Setup setup;
    return setup;
}

// Puts the entities on a circle of radius 500 around the origin, one radian apart, and turns them
// by 0.01 radian per frame. Entity numbers start at 1 because 0 is the one BM_AudioUpdate passes
// to Respatialize.
void MoveEntities(int frame) {
    for (int e = 0; e < ENTITIES; e++) {
        const float position[3] = {std::cos(frame * 0.01f + e) * 500, std::sin(frame * 0.01f + e) * 500, float(e)};
        const float velocity[3] = {10, 20, 0};
        Audio::UpdateEntityPosition(e + 1, position);
        Audio::UpdateEntityVelocity(e + 1, velocity);
    }
}

void BM_AudioUpdate(benchmark::State& state) {
    GetSetup();
    if (!Audio::Init()) {
        state.SkipWithError("no OpenAL device");
        return;
    }
    int loop = Audio::RegisterSFX("sound/loop");
    const float axis[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Audio::Respatialize(0, axis);
    int frame = 0;
    for (int e = 0; e < ENTITIES; e++) Audio::AddEntityLoopingSound(e + 1, loop);
    for (auto _ : state) {
        // Moving the entities and adding their loops again is set-up for the frame, so the clock
        // stops and Audio::Update alone is measured.
        state.PauseTiming();
        MoveEntities(frame++);
        for (int e = 0; e < ENTITIES; e++) Audio::AddEntityLoopingSound(e + 1, loop);
        state.ResumeTiming();
        Audio::Update();
    }
    int playing = 0;
    // Each occupied source adds 1. The counter shows how many sounds really held a source, without
    // which a fast time could mean that little was playing.
    for (int i = 0; i < Audio::NUM_SOURCES; i++) playing += Audio::SoundOnSource(i) != nullptr;
    state.counters["sources"] = playing;
    Audio::Shutdown();
}
BENCHMARK(BM_AudioUpdate)->Unit(benchmark::kMicrosecond);

// The same OpenAL calls per frame, made directly: the lower bound of the update.
void BM_DirectOpenALCalls(benchmark::State& state) {
    // Set here too, because this benchmark does not call GetSetup and may be the only one a filter
    // selects.
    setenv("ALSOFT_DRIVERS", "null", 1);
    ALCdevice* device = alcOpenDevice(nullptr);
    // Key and value pairs ended by a zero. Three sends per source are requested, one for each
    // effect slot used below.
    const ALCint attributes[] = {ALC_MAX_AUXILIARY_SENDS, 3, 0};
    ALCcontext* context = alcCreateContext(device, attributes);
    alcMakeContextCurrent(context);
    ALuint buffer, sources[ENTITIES], slots[3];
    alGenBuffers(1, &buffer);
    // 88200 zero bytes are 44100 samples, or two seconds at 22050 Hz, the same length as loop.wav.
    std::string samples(44100 * 2, '\0');
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), samples.size(), 22050);
    alGenSources(ENTITIES, sources);
    alGenAuxiliaryEffectSlots(3, slots);
    for (ALuint source : sources) {
        alSourcei(source, AL_BUFFER, buffer);
        alSourcei(source, AL_LOOPING, AL_TRUE);
        alSourcePlay(source);
    }
    int frame = 0;
    for (auto _ : state) {
        frame++;
        alListenerf(AL_GAIN, 0.5f);
        for (ALuint slot : slots) alAuxiliaryEffectSlotf(slot, AL_EFFECTSLOT_GAIN, 1.0f);
        alDopplerFactor(0.4f);
        // Each source takes seven calls, four for its properties and three for its sends, so a
        // frame makes 896 of them besides the five global ones.
        for (int e = 0; e < ENTITIES; e++) {
            ALuint source = sources[e];
            const float position[3] = {std::cos(frame * 0.01f + e) * 500, std::sin(frame * 0.01f + e) * 500, float(e)};
            const float velocity[3] = {10, 20, 0};
            alSourcef(source, AL_GAIN, 0.4f);
            alSourcei(source, AL_SOURCE_RELATIVE, AL_FALSE);
            alSourcefv(source, AL_POSITION, position);
            alSourcefv(source, AL_VELOCITY, velocity);
            for (int i = 0; i < 3; i++) alSource3i(source, AL_AUXILIARY_SEND_FILTER, slots[i], i, AL_FILTER_NULL);
        }
    }
    // Sources go first: OpenAL refuses to delete a buffer or an effect slot that a source still
    // uses. The context is likewise released before it is destroyed, and the device closes last.
    alDeleteSources(ENTITIES, sources);
    alDeleteAuxiliaryEffectSlots(3, slots);
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}
BENCHMARK(BM_DirectOpenALCalls)->Unit(benchmark::kMicrosecond);

void BM_LoadOggCodec(benchmark::State& state) {
    const std::vector<std::string>& files = GetSetup().oggFiles;
    if (files.empty()) {
        state.SkipWithError("nexuiz-data is not installed");
        return;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        // The sum runs over all iterations, since SetBytesProcessed expects a total and derives
        // the rate from it.
        for (const std::string& name : files) bytes += Audio::LoadOggCodec(name).size;
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_LoadOggCodec)->Unit(benchmark::kMillisecond);

// The read position of an in-memory file. The bytes are borrowed, so the string must outlive the
// decoder reading from it.
struct Memory {
    const std::string* bytes;
    size_t position;
};

// Follows fread's contract for vorbisfile. The copy is cut to what is left: with 100 bytes
// remaining, a request for 4096 single bytes returns 100 and the next returns 0, which means end
// of file.
size_t ReadMemory(void* destination, size_t size, size_t count, void* state) {
    auto* memory = static_cast<Memory*>(state);
    size_t copied = std::min(size * count, memory->bytes->size() - memory->position);
    std::memcpy(destination, memory->bytes->data() + memory->position, copied);
    memory->position += copied;
    return copied / size;
}

// The same bytes, read from the paks the same way, decoded by a bare ov_read loop.
void BM_PlainOvRead(benchmark::State& state) {
    const std::vector<std::string>& files = GetSetup().oggFiles;
    if (files.empty()) {
        state.SkipWithError("nexuiz-data is not installed");
        return;
    }
    int64_t bytes = 0;
    std::vector<char> out;
    for (auto _ : state) {
        for (const std::string& name : files) {
            std::string file = FS::PakPath::ReadFile(name);
            Memory memory{&file, 0};
            OggVorbis_File vorbis;
            // Without a seek callback the stream is decoded strictly forwards, and without a close
            // callback ov_clear leaves the string alone. A file that does not open adds no bytes.
            if (ov_open_callbacks(&memory, &vorbis, nullptr, 0, {ReadMemory, nullptr, nullptr, nullptr}) != 0) continue;
            // clear keeps the capacity, so later files mostly reuse memory that earlier ones
            // allocated.
            out.clear();
            char buffer[4096];
            int bitstream = 0;
            long read;
            // The arguments ask for little-endian, 2-byte, signed samples. A result of 0 is the
            // end of the stream.
            while ((read = ov_read(&vorbis, buffer, sizeof(buffer), 0, 2, 1, &bitstream)) != 0) {
                // A hole is a gap in the data that decoding can continue past. It is itself a
                // negative code, so this test must come before the one that gives up on errors.
                if (read == OV_HOLE) continue;
                if (read < 0) break;
                out.insert(out.end(), buffer, buffer + read);
            }
            bytes += out.size();
            ov_clear(&vorbis);
        }
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PlainOvRead)->Unit(benchmark::kMillisecond);

} // namespace
