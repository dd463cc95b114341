// EFX reverb: the named presets, the three effect slots every positional source sends to, and testReverb.
#include <AL/efx-presets.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "audio/AudioPrivate.h"
#include "framework/CommandSystem.h"

namespace Audio {

namespace {

// Converts the preset table once into a map and loads presets from it into the effect slots.
// SetReverbSlot changes a slot's preset and its stored ratio, but a new ratio reaches OpenAL only
// in UpdateReverbGains, which multiplies it by the intensity setting. BuildReverbPresets must come
// before InitReverbSlots, which needs the generic preset. While testReverb is running, requests
// are only recorded in the slots, and stopping the test replays them.
struct NamedPreset {
    const char* name;
    EFXEAXREVERBPROPERTIES properties;
};

// The presets of OpenAL Soft's EFX preset header, in its order.
const NamedPreset PUBLISHED_PRESETS[] = {
    {"generic", EFX_REVERB_PRESET_GENERIC},
    {"paddedcell", EFX_REVERB_PRESET_PADDEDCELL},
    {"room", EFX_REVERB_PRESET_ROOM},
    {"bathroom", EFX_REVERB_PRESET_BATHROOM},
    {"livingroom", EFX_REVERB_PRESET_LIVINGROOM},
    {"stoneroom", EFX_REVERB_PRESET_STONEROOM},
    {"auditorium", EFX_REVERB_PRESET_AUDITORIUM},
    {"concerthall", EFX_REVERB_PRESET_CONCERTHALL},
    {"cave", EFX_REVERB_PRESET_CAVE},
    {"arena", EFX_REVERB_PRESET_ARENA},
    {"hangar", EFX_REVERB_PRESET_HANGAR},
    {"carpetedhallway", EFX_REVERB_PRESET_CARPETEDHALLWAY},
    {"hallway", EFX_REVERB_PRESET_HALLWAY},
    {"stonecorridor", EFX_REVERB_PRESET_STONECORRIDOR},
    {"alley", EFX_REVERB_PRESET_ALLEY},
    {"forest", EFX_REVERB_PRESET_FOREST},
    {"city", EFX_REVERB_PRESET_CITY},
    {"mountains", EFX_REVERB_PRESET_MOUNTAINS},
    {"quarry", EFX_REVERB_PRESET_QUARRY},
    {"plain", EFX_REVERB_PRESET_PLAIN},
    {"parkinglot", EFX_REVERB_PRESET_PARKINGLOT},
    {"sewerpipe", EFX_REVERB_PRESET_SEWERPIPE},
    {"underwater", EFX_REVERB_PRESET_UNDERWATER},
    {"drugged", EFX_REVERB_PRESET_DRUGGED},
    {"dizzy", EFX_REVERB_PRESET_DIZZY},
    {"psychotic", EFX_REVERB_PRESET_PSYCHOTIC},
    {"castle_smallroom", EFX_REVERB_PRESET_CASTLE_SMALLROOM},
    {"castle_shortpassage", EFX_REVERB_PRESET_CASTLE_SHORTPASSAGE},
    {"castle_mediumroom", EFX_REVERB_PRESET_CASTLE_MEDIUMROOM},
    {"castle_largeroom", EFX_REVERB_PRESET_CASTLE_LARGEROOM},
    {"castle_longpassage", EFX_REVERB_PRESET_CASTLE_LONGPASSAGE},
    {"castle_hall", EFX_REVERB_PRESET_CASTLE_HALL},
    {"castle_cupboard", EFX_REVERB_PRESET_CASTLE_CUPBOARD},
    {"castle_courtyard", EFX_REVERB_PRESET_CASTLE_COURTYARD},
    {"castle_alcove", EFX_REVERB_PRESET_CASTLE_ALCOVE},
    {"factory_smallroom", EFX_REVERB_PRESET_FACTORY_SMALLROOM},
    {"factory_shortpassage", EFX_REVERB_PRESET_FACTORY_SHORTPASSAGE},
    {"factory_mediumroom", EFX_REVERB_PRESET_FACTORY_MEDIUMROOM},
    {"factory_largeroom", EFX_REVERB_PRESET_FACTORY_LARGEROOM},
    {"factory_longpassage", EFX_REVERB_PRESET_FACTORY_LONGPASSAGE},
    {"factory_hall", EFX_REVERB_PRESET_FACTORY_HALL},
    {"factory_cupboard", EFX_REVERB_PRESET_FACTORY_CUPBOARD},
    {"factory_courtyard", EFX_REVERB_PRESET_FACTORY_COURTYARD},
    {"factory_alcove", EFX_REVERB_PRESET_FACTORY_ALCOVE},
    {"icepalace_smallroom", EFX_REVERB_PRESET_ICEPALACE_SMALLROOM},
    {"icepalace_shortpassage", EFX_REVERB_PRESET_ICEPALACE_SHORTPASSAGE},
    {"icepalace_mediumroom", EFX_REVERB_PRESET_ICEPALACE_MEDIUMROOM},
    {"icepalace_largeroom", EFX_REVERB_PRESET_ICEPALACE_LARGEROOM},
    {"icepalace_longpassage", EFX_REVERB_PRESET_ICEPALACE_LONGPASSAGE},
    {"icepalace_hall", EFX_REVERB_PRESET_ICEPALACE_HALL},
    {"icepalace_cupboard", EFX_REVERB_PRESET_ICEPALACE_CUPBOARD},
    {"icepalace_courtyard", EFX_REVERB_PRESET_ICEPALACE_COURTYARD},
    {"icepalace_alcove", EFX_REVERB_PRESET_ICEPALACE_ALCOVE},
    {"spacestation_smallroom", EFX_REVERB_PRESET_SPACESTATION_SMALLROOM},
    {"spacestation_shortpassage", EFX_REVERB_PRESET_SPACESTATION_SHORTPASSAGE},
    {"spacestation_mediumroom", EFX_REVERB_PRESET_SPACESTATION_MEDIUMROOM},
    {"spacestation_largeroom", EFX_REVERB_PRESET_SPACESTATION_LARGEROOM},
    {"spacestation_longpassage", EFX_REVERB_PRESET_SPACESTATION_LONGPASSAGE},
    {"spacestation_hall", EFX_REVERB_PRESET_SPACESTATION_HALL},
    {"spacestation_cupboard", EFX_REVERB_PRESET_SPACESTATION_CUPBOARD},
    {"spacestation_alcove", EFX_REVERB_PRESET_SPACESTATION_ALCOVE},
    {"wooden_smallroom", EFX_REVERB_PRESET_WOODEN_SMALLROOM},
    {"wooden_shortpassage", EFX_REVERB_PRESET_WOODEN_SHORTPASSAGE},
    {"wooden_mediumroom", EFX_REVERB_PRESET_WOODEN_MEDIUMROOM},
    {"wooden_largeroom", EFX_REVERB_PRESET_WOODEN_LARGEROOM},
    {"wooden_longpassage", EFX_REVERB_PRESET_WOODEN_LONGPASSAGE},
    {"wooden_hall", EFX_REVERB_PRESET_WOODEN_HALL},
    {"wooden_cupboard", EFX_REVERB_PRESET_WOODEN_CUPBOARD},
    {"wooden_courtyard", EFX_REVERB_PRESET_WOODEN_COURTYARD},
    {"wooden_alcove", EFX_REVERB_PRESET_WOODEN_ALCOVE},
    {"sport_emptystadium", EFX_REVERB_PRESET_SPORT_EMPTYSTADIUM},
    {"sport_squashcourt", EFX_REVERB_PRESET_SPORT_SQUASHCOURT},
    {"sport_smallswimmingpool", EFX_REVERB_PRESET_SPORT_SMALLSWIMMINGPOOL},
    {"sport_largeswimmingpool", EFX_REVERB_PRESET_SPORT_LARGESWIMMINGPOOL},
    {"sport_gymnasium", EFX_REVERB_PRESET_SPORT_GYMNASIUM},
    {"sport_fullstadium", EFX_REVERB_PRESET_SPORT_FULLSTADIUM},
    {"sport_stadiumtannoy", EFX_REVERB_PRESET_SPORT_STADIUMTANNOY},
    {"prefab_workshop", EFX_REVERB_PRESET_PREFAB_WORKSHOP},
    {"prefab_schoolroom", EFX_REVERB_PRESET_PREFAB_SCHOOLROOM},
    {"prefab_practiseroom", EFX_REVERB_PRESET_PREFAB_PRACTISEROOM},
    {"prefab_outhouse", EFX_REVERB_PRESET_PREFAB_OUTHOUSE},
    {"prefab_caravan", EFX_REVERB_PRESET_PREFAB_CARAVAN},
    {"dome_tomb", EFX_REVERB_PRESET_DOME_TOMB},
    {"pipe_small", EFX_REVERB_PRESET_PIPE_SMALL},
    {"dome_saintpauls", EFX_REVERB_PRESET_DOME_SAINTPAULS},
    {"pipe_longthin", EFX_REVERB_PRESET_PIPE_LONGTHIN},
    {"pipe_large", EFX_REVERB_PRESET_PIPE_LARGE},
    {"pipe_resonant", EFX_REVERB_PRESET_PIPE_RESONANT},
    {"outdoors_backyard", EFX_REVERB_PRESET_OUTDOORS_BACKYARD},
    {"outdoors_rollingplains", EFX_REVERB_PRESET_OUTDOORS_ROLLINGPLAINS},
    {"outdoors_deepcanyon", EFX_REVERB_PRESET_OUTDOORS_DEEPCANYON},
    {"outdoors_creek", EFX_REVERB_PRESET_OUTDOORS_CREEK},
    {"outdoors_valley", EFX_REVERB_PRESET_OUTDOORS_VALLEY},
    {"mood_heaven", EFX_REVERB_PRESET_MOOD_HEAVEN},
    {"mood_hell", EFX_REVERB_PRESET_MOOD_HELL},
    {"mood_memory", EFX_REVERB_PRESET_MOOD_MEMORY},
    {"driving_commentator", EFX_REVERB_PRESET_DRIVING_COMMENTATOR},
    {"driving_pitgarage", EFX_REVERB_PRESET_DRIVING_PITGARAGE},
    {"driving_incar_racer", EFX_REVERB_PRESET_DRIVING_INCAR_RACER},
    {"driving_incar_sports", EFX_REVERB_PRESET_DRIVING_INCAR_SPORTS},
    {"driving_incar_luxury", EFX_REVERB_PRESET_DRIVING_INCAR_LUXURY},
    {"driving_fullgrandstand", EFX_REVERB_PRESET_DRIVING_FULLGRANDSTAND},
    {"driving_emptygrandstand", EFX_REVERB_PRESET_DRIVING_EMPTYGRANDSTAND},
    {"driving_tunnel", EFX_REVERB_PRESET_DRIVING_TUNNEL},
    {"city_streets", EFX_REVERB_PRESET_CITY_STREETS},
    {"city_subway", EFX_REVERB_PRESET_CITY_SUBWAY},
    {"city_museum", EFX_REVERB_PRESET_CITY_MUSEUM},
    {"city_library", EFX_REVERB_PRESET_CITY_LIBRARY},
    {"city_underpass", EFX_REVERB_PRESET_CITY_UNDERPASS},
    {"city_abandoned", EFX_REVERB_PRESET_CITY_ABANDONED},
    {"dustyroom", EFX_REVERB_PRESET_DUSTYROOM},
    {"chapel", EFX_REVERB_PRESET_CHAPEL},
    {"smallwaterroom", EFX_REVERB_PRESET_SMALLWATERROOM},
};

// Ordered by name, which gives ReverbPresetNames its order. Map entries stay in place and nothing
// here removes one, so the pointers from FindReverbPreset remain valid.
std::map<std::string, ReverbPreset> reverbPresets;

// During a test presetName and requestedRatio hold what was last asked for, while effectiveRatio
// holds what is heard. Outside a test SetReverbSlot sets both ratios together.
struct ReverbSlot {
    std::unique_ptr<AL::EffectSlot> effectSlot;
    std::string presetName;
    float effectiveRatio = 1.0f;
    float requestedRatio = 1.0f;
};

std::array<ReverbSlot, NUM_REVERB_SLOTS> slots;
// While true, SetReverbSlot leaves the OpenAL slots alone.
bool testRunning = false;

// Scales the three slots together; 0 silences the reverb without touching the stored ratios.
Cvar::Range<Cvar::Cvar<float>> reverbIntensity("audio.reverbIntensity", "the intensity of the reverb effects",
                                               Cvar::ARCHIVE, 1.0f, 0.0f, 1.0f);

// Requires a created effectSlot. OpenAL copies the settings when an effect is attached to a slot,
// so the local effect can be deleted on return.
void ApplyPreset(ReverbSlot& slot, const ReverbPreset& preset) {
    AL::Effect effect;
    effect.ApplyReverbPreset(preset);
    slot.effectSlot->SetEffect(effect);
}

class TestReverbCmd : public Cmd::StaticCmd {
public:
    TestReverbCmd() : StaticCmd("testReverb", Cmd::AUDIO, "Tests a reverb preset.") {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() != 2) {
            PrintUsage(args, "stop", "stop the test");
            PrintUsage(args, "[preset name]", "tests the reverb preset.");
            return;
        }
        // The command object exists for the whole program, also while there are no effect slots to
        // work on.
        if (!initialized) return;
        const std::string& name = args.Argv(1);
        if (name == "stop") {
            // Cleared first, or SetReverbSlot would only record the request once more.
            testRunning = false;
            for (int i = 0; i < NUM_REVERB_SLOTS; i++) {
                // Taking the name out of the slot makes SetReverbSlot see a different name and
                // load the preset again. Otherwise slot 0 would take the shortcut for an unchanged
                // name and keep the tested effect.
                std::string preset = std::exchange(slots[i].presetName, "");
                SetReverbSlot(i, preset, slots[i].requestedRatio);
            }
        } else if (name == "none") {
            testRunning = true;
            // requestedRatio stays as it was, so that stop can bring it back.
            for (ReverbSlot& slot : slots) slot.effectiveRatio = 0.0f;
            UpdateReverbGains();
        } else {
            const ReverbPreset* preset = FindReverbPreset(name);
            // An unknown name changes nothing: a test already running goes on, and without one the
            // normal state stays.
            if (!preset) {
                Print("Reverb preset '%s' doesn't exist.", name);
                return;
            }
            // Bypasses SetReverbSlot so that presetName still names the preset to restore
            // afterwards.
            ApplyPreset(slots[0], *preset);
            testRunning = true;
            // Only slot 0 is heard. With reverbIntensity at 0.8 its gain becomes 0.8 * 0.5 = 0.4,
            // while the other two get 0.
            slots[0].effectiveRatio = 0.5f;
            slots[1].effectiveRatio = 0.0f;
            slots[2].effectiveRatio = 0.0f;
            UpdateReverbGains();
        }
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, Str::StringRef prefix) const override {
        Cmd::CompletionResult result;
        // The command takes a single argument, so later positions get no suggestions.
        if (argNum != 1) return result;
        for (const std::string& name : ReverbPresetNames()) {
            if (Str::StartsWith(name, prefix)) result.emplace_back(name, "");
        }
        std::sort(result.begin(), result.end());
        Cmd::AddToCompletion(result, prefix, {{"stop", "stops the test"}, {"none", "no effect at all"}});
        return result;
    }
};
const TestReverbCmd testReverbRegistration;

} // namespace

// Fills the map on the first call and returns early afterwards, since the table is constant. The
// initializer is positional: its order must match the fields of ReverbPreset, because two swapped
// floats would still compile. The pan vectors and the room rolloff factor of the header's
// structure are not carried over.
void BuildReverbPresets() {
    if (!reverbPresets.empty()) return;
    for (const NamedPreset& named : PUBLISHED_PRESETS) {
        const EFXEAXREVERBPROPERTIES& p = named.properties;
        reverbPresets.emplace(named.name,
                              ReverbPreset{p.flDensity, p.flDiffusion, p.flGain, p.flGainHF, p.flGainLF, p.flDecayTime,
                                           p.flDecayHFRatio, p.flDecayLFRatio, p.flReflectionsGain,
                                           p.flReflectionsDelay, p.flLateReverbGain, p.flLateReverbDelay,
                                           p.flEchoTime, p.flEchoDepth, p.flModulationTime, p.flModulationDepth,
                                           p.flAirAbsorptionGainHF, p.flHFReference, p.flLFReference,
                                           p.iDecayHFLimit});
    }
}

// Null for an unknown name. The match is exact, including case. The word none is not a preset;
// SetReverbSlot and the test command handle it before they search.
const ReverbPreset* FindReverbPreset(const std::string& name) {
    auto found = reverbPresets.find(name);
    return found == reverbPresets.end() ? nullptr : &found->second;
}

std::vector<std::string> ReverbPresetNames() {
    std::vector<std::string> names;
    for (const auto& entry : reverbPresets) names.push_back(entry.first);
    return names;
}

// One effect serves all the slots, since each takes its own copy of the settings. The result of
// FindReverbPreset is dereferenced at once, so the map must already be filled.
void InitReverbSlots() {
    AL::Effect effect;
    effect.ApplyReverbPreset(*FindReverbPreset("generic"));
    for (ReverbSlot& slot : slots) {
        slot.effectSlot = std::make_unique<AL::EffectSlot>();
        slot.effectSlot->SetEffect(effect);
        // Full gain applies until the first UpdateReverbGains brings in the intensity setting.
        slot.effectSlot->SetGain(1.0f);
        slot.presetName = "generic";
        slot.effectiveRatio = 1.0f;
        slot.requestedRatio = 1.0f;
    }
}

// After this ReverbSlotName returns 0, which connects a send to no slot. Preset names and ratios
// remain until InitReverbSlots overwrites them.
void ShutdownReverbSlots() {
    for (ReverbSlot& slot : slots) slot.effectSlot.reset();
    // A test left running would make SetReverbSlot merely record requests after the next start.
    testRunning = false;
}

// Reads the setting on each call, so a changed intensity takes effect without reloading a preset.
// Intensity 0.5 and ratio 0.6 give a gain of 0.3. Slots without an OpenAL object are passed over.
void UpdateReverbGains() {
    for (ReverbSlot& slot : slots) {
        if (slot.effectSlot) slot.effectSlot->SetGain(reverbIntensity.Get() * slot.effectiveRatio);
    }
}

uint32_t ReverbSlotName(int slot) { return slots[slot].effectSlot ? slots[slot].effectSlot->Name() : 0; }

// The index must be within the slots; SetReverb checks it for outside callers. The name is taken
// by value because it is rewritten for none and later moved into the slot.
void SetReverbSlot(int index, std::string name, float ratio) {
    ReverbSlot& slot = slots[index];
    if (testRunning) {
        // The test is audible: only remember the request for its end.
        if (name != slot.presetName) slot.presetName = std::move(name);
        // The latest request wins, and effectiveRatio is left to the test. A request for none is
        // stored under that word and becomes a ratio of 0 when the test stops.
        slot.requestedRatio = ratio;
        return;
    }
    // Silence keeps the loaded preset. With cave at 0.7, none stores ratio 0 and leaves the name
    // cave; a later request for cave at 0.7 then takes the branch below and only changes the
    // ratio.
    if (name == "none") {
        name = slot.presetName;
        ratio = 0.0f;
    }
    // Saves creating and attaching an effect when the same preset is requested repeatedly, for
    // instance with a gradually changing ratio.
    if (name == slot.presetName) {
        slot.effectiveRatio = ratio;
        slot.requestedRatio = ratio;
        return;
    }
    const ReverbPreset* preset = FindReverbPreset(name);
    // The slot keeps its previous preset and both ratios.
    if (!preset) {
        audioLogger.Warn("Reverb preset '%s' doesn't exist.", name);
        return;
    }
    // The new preset plays at the slot's previous gain until UpdateReverbGains runs.
    ApplyPreset(slot, *preset);
    slot.presetName = std::move(name);
    slot.effectiveRatio = ratio;
    slot.requestedRatio = ratio;
}

void SetReverb(int slot, const std::string& name, float ratio) {
    // Valid slots are 0 to 2. An infinite or NaN ratio is stopped here, because it would carry
    // through the multiplication into the slot's gain.
    if (!initialized || slot < 0 || slot >= NUM_REVERB_SLOTS || !std::isfinite(ratio)) return;
    SetReverbSlot(slot, name, ratio);
}

} // namespace Audio
