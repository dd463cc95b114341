// Samples by name, the handles given to the cgame and the registration phases.
#include <algorithm>
#include <typeinfo>

#include "audio/AudioPrivate.h"
#include "framework/Errors.h"

namespace Audio {

namespace {

// Maps names to shared samples and gives samples integer handles. Outside a registration phase a
// new sample is loaded at once, and a failure yields the default sample, so InitSamples has to
// load that one first. Between BeginRegistration and EndRegistration new samples are only
// recorded; EndRegistration then drops unused ones and loads what is still missing.
const char DEFAULT_SAMPLE[] = "sound/null";

class SampleManager {
public:
    std::unordered_map<std::string, std::shared_ptr<Sample>> samples;
    std::shared_ptr<Sample> defaultSample;
    bool registering = false;

    std::shared_ptr<Sample> Register(const std::string& name) {
        auto found = samples.find(name);
        if (found != samples.end()) {
            found->second->used = true;
            return found->second;
        }
        auto sample = std::make_shared<Sample>(name);
        // The caller gets a sample without data yet. It can receive a handle right away, while
        // loading waits for EndRegistration.
        if (registering) {
            samples.emplace(name, sample);
            return sample;
        }
        if (sample->Load()) {
            sample->loaded = true;
            samples.emplace(name, sample);
            return sample;
        }
        // Not stored in the map, so the next request for this name tries the file again.
        sample->failed = true;
        return defaultSample;
    }
};

struct HandleSlot {
    bool inUse = false;
    std::shared_ptr<Sample> sample;
};

std::unique_ptr<SampleManager> manager;
std::vector<HandleSlot> handles;
std::vector<int> freeHandles;

// A handle is an index into handles, and a sample keeps the one it has. The slot stores a shared
// reference, which makes it one of the sample's owners.
void GiveHandle(Sample& sample, std::shared_ptr<Sample> shared) {
    if (sample.handle >= 0) return;
    int handle;
    if (!freeHandles.empty()) {
        handle = freeHandles.back();
        freeHandles.pop_back();
    } else {
        handle = static_cast<int>(handles.size());
        handles.emplace_back();
    }
    handles[handle] = {true, std::move(shared)};
    sample.handle = handle;
}

} // namespace

Sample::Sample(std::string name_) : Resource::Resource(std::move(name_)) {}

Sample::~Sample() {
    audioLogger.Debug("Deleting Sample '%s'", GetName());
    buffer.Delete();
    if (handle >= 0 && handle < static_cast<int>(handles.size()) && handles[handle].inUse) {
        handles[handle].inUse = false;
        freeHandles.push_back(handle);
    }
}

// Leaves the loaded flag to the callers, which set it on success.
bool Sample::Load() {
    audioLogger.Debug("Loading Sample '%s'", GetName());
    AudioData data = LoadSoundCodec(GetName());
    if (data.size == 0) {
        audioLogger.Debug("Couldn't load sound %s, it's empty!", GetName());
        return false;
    }
    // A refused upload would leave a sample that plays silence for the rest of the session.
    if (int error = buffer.Feed(data)) {
        audioLogger.Warn("Couldn't upload sound %s: %s", GetName(), AL::ErrorString(error));
        return false;
    }
    return true;
}

void Sample::Cleanup() { buffer.Delete(); }

void InitSamples() {
    manager = std::make_unique<SampleManager>();
    std::shared_ptr<Sample> sample = manager->Register(DEFAULT_SAMPLE);
    // On failure Register returns defaultSample, which is still null at this point, so null means
    // that the default itself failed.
    if (!sample) Sys::Error("Couldn't load the default resource for %s\n", typeid(Sample).name());
    manager->defaultSample = sample;
    // This is the first handle given, so the default sample gets 0, the number RegisterSFX also
    // returns before initialization.
    GiveHandle(*sample, sample);
}

bool SamplesExist() { return manager != nullptr; }

void ShutdownSamples() {
    manager.reset();
    // The handle slots hold their samples, whose buffers belong to the context about to close.
    std::vector<HandleSlot> slots = std::move(handles);
    // Emptied before the samples in the local vector die: ~Sample then finds its handle out of
    // range and leaves the free list alone.
    handles.clear();
    freeHandles.clear();
    slots.clear();
}

std::shared_ptr<Sample> RegisterSample(const std::string& name) {
    std::shared_ptr<Sample> sample = manager->Register(name);
    // The default sample already has its handle, so GiveHandle changes nothing for it.
    if (!sample || sample->failed) sample = manager->defaultSample;
    GiveHandle(*sample, sample);
    return sample;
}

std::shared_ptr<Sample> SampleForHandle(int handle) {
    if (handle < 0 || handle >= static_cast<int>(handles.size()) || !handles[handle].inUse) return nullptr;
    return handles[handle].sample;
}

std::vector<std::string> ListSampleNames() {
    std::vector<std::string> names;
    if (!manager) return names;
    for (const auto& entry : manager->samples) names.push_back(entry.first);
    // The hash map has no defined order, so the list is sorted.
    std::sort(names.begin(), names.end());
    return names;
}

int RegisterSFX(const std::string& name) {
    if (!initialized) return 0;
    return RegisterSample(name)->handle;
}

void BeginRegistration() {
    if (!initialized) return;
    // Register marks an existing sample as used again when its name comes up.
    for (auto& entry : manager->samples) entry.second->used = false;
    manager->registering = true;
}

void EndRegistration() {
    if (!initialized) return;
    auto& samples = manager->samples;
    for (auto it = samples.begin(); it != samples.end();) {
        Sample& sample = *it->second;
        // A count of one means that only the map owns the sample; a handle slot or a sound also
        // counts as an owner.
        if (!sample.used && it->second.use_count() == 1) {
            sample.Cleanup();
            it = samples.erase(it);
        } else {
            ++it;
        }
    }
    // Runs after the purge, so dropped samples are not loaded and their buffers are freed before
    // new ones fill.
    for (auto it = samples.begin(); it != samples.end();) {
        Sample& sample = *it->second;
        if (sample.loaded) {
            ++it;
        } else if (sample.Load()) {
            sample.loaded = true;
            ++it;
        } else {
            sample.failed = true;
            sample.Cleanup();
            // Removed from the map so that a later registration of the name starts with a new
            // sample.
            it = samples.erase(it);
        }
    }
    manager->registering = false;
}

} // namespace Audio
