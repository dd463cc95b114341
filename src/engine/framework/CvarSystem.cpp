#include "framework/CvarSystem.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/CommandSystem.h"
#include "framework/CvarInternal.h"
#include "framework/Errors.h"
#include "framework/InfoString.h"
#include "framework/Log.h"

namespace Cvar {

std::atomic<int> modifiedFlags{0};
std::atomic<bool> cheatsAllowed{true};

namespace {

// Most sets find their flags marked already: a plain load spares them the locked read-modify-write.
void MarkModified(int flags) {
    if ((modifiedFlags.load(std::memory_order_relaxed) & flags) != flags) modifiedFlags |= flags;
}

char* CopyText(Str::StringRef text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

void ReplaceText(char*& field, Str::StringRef text) {
    // A text no longer than the old one reuses its storage: a script setting a cvar over and over
    // then allocates nothing here.
    if (field && std::strlen(field) >= text.size()) {
        std::memmove(field, text.data(), text.size());
        field[text.size()] = '\0';
        return;
    }
    char* copy = CopyText(text);
    delete[] field;
    field = copy;
}

void FreeText(char*& field) {
    delete[] field;
    field = nullptr;
}

// Most values are words or plain decimal integers; only the rest need the C library's parsers.
// True when the text may start a number: after white space, a sign, a digit, a point, or the
// letters that start "inf" and "nan".
bool MayStartNumber(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'i' || c == 'I' || c == 'n' || c == 'N' ||
           c == ' ' || (c >= '\t' && c <= '\r');
}

// The value of a text of at most 18 decimal digits with no leading zero (or "0" alone); such
// a value and its double are exact, so both readings follow from it.
bool PlainInteger(const char* text, long long& value) {
    if (text[0] == '0') {
        value = 0;
        return text[1] == '\0';
    }
    value = 0;
    int digits = 0;
    for (; text[digits] >= '0' && text[digits] <= '9'; digits++) {
        if (digits == 18) return false;
        value = value * 10 + (text[digits] - '0');
    }
    return digits > 0 && text[digits] == '\0';
}

// The number that starts the text, in double precision rounded to float; 0 without one.
float LeadingFloat(const char* text) {
    char* end;
    double d = std::strtod(text, &end);
    if (end == text) return 0.0f;
    if (std::isnan(d)) return static_cast<float>(d);
    if (d > FLT_MAX) return HUGE_VALF;
    if (d < -FLT_MAX) return -HUGE_VALF;
    return static_cast<float>(d);
}

// The base-10 integer that starts the text, saturated at the 64-bit range, keeping its low 32 bits.
int LeadingInt(const char* text) {
    long long value = std::strtoll(text, nullptr, 10);
    return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
}

} // namespace

// The fields a set reads and writes come first, so that it touches few cache lines.
struct CvarEntry {
    int flags;
    CvarProxy* proxy;
    std::size_t textLength = 0;
    std::size_t textRoom = 0;
    legacyCvar_t legacy;
    // Short legacy texts live here instead of on the heap; records never move.
    char inlineText[32];
    std::string value;
    std::string description;
    std::string resetValue;
    std::optional<std::string> latchedValue;

    CvarEntry(std::string initial, int flags_, std::string description_, CvarProxy* proxy_)
        : flags(flags_), proxy(proxy_), value(initial), description(std::move(description_)), resetValue(std::move(initial)) {}
    ~CvarEntry() {
        FreeText(legacy.name);
        FreeLegacyText();
        FreeText(legacy.resetText);
        FreeText(legacy.latchedText);
    }
    CvarEntry(const CvarEntry&) = delete;
    CvarEntry& operator=(const CvarEntry&) = delete;

    void FreeLegacyText() {
        if (legacy.text != inlineText) delete[] legacy.text;
        legacy.text = nullptr;
    }
    void Reparse() {
        if (!MayStartNumber(legacy.text[0])) {
            legacy.floatValue = 0.0f;
            legacy.intValue = 0;
            return;
        }
        long long plain;
        if (PlainInteger(legacy.text, plain)) {
            legacy.floatValue = static_cast<float>(static_cast<double>(plain));
            legacy.intValue = static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(plain)));
            return;
        }
        legacy.floatValue = LeadingFloat(legacy.text);
        legacy.intValue = LeadingInt(legacy.text);
    }
    // legacy.text with its length and room kept, so a set neither measures it nor, when the new
    // text fits, allocates.
    void SetLegacyText(Str::StringRef text) {
        if (legacy.text && textRoom >= text.size()) {
            std::memmove(legacy.text, text.data(), text.size());
            legacy.text[text.size()] = '\0';
        } else if (text.size() < sizeof(inlineText)) {
            FreeLegacyText();
            std::memcpy(inlineText, text.data(), text.size());
            inlineText[text.size()] = '\0';
            legacy.text = inlineText;
            textRoom = sizeof(inlineText) - 1;
        } else {
            char* copy = CopyText(text);
            FreeLegacyText();
            legacy.text = copy;
            textRoom = text.size();
        }
        textLength = text.size();
    }
    bool LegacyTextEquals(Str::StringRef text) const {
        return legacy.text && Str::EqualsNoCase(Str::StringRef(legacy.text, textLength), text);
    }
    void InitLegacyView(Str::StringRef name);
    void UpdateLegacyView();
    void UpdateLegacyDescription();
};

namespace {

// Records live in the map's nodes, which never move: legacyCvar_t pointers stay valid.
using CvarMap = Cmd::NoCaseMap<CvarEntry>;

// Only the main thread changes the registry. It takes the lock for every change, and other threads
// take it to read, so the main thread's own reads need none.
struct Registry {
    std::mutex mutex;
    CvarMap map;
};

[[gnu::always_inline]] inline Registry& GetCvarMap() {
    static Registry registry;
    return registry;
}

class ReadLock {
public:
    ReadLock() : lock(GetCvarMap().mutex, std::defer_lock) {
        if (!Sys::OnMainThread()) lock.lock();
    }
private:
    std::unique_lock<std::mutex> lock;
};

CvarEntry* Find(Str::StringRef name) {
    if (Sys::OnMainThread()) {
        // Only the main thread changes the map, so its own reads need no lock.
        static CvarMap::NearHint hint;
        return GetCvarMap().map.lookupNear(name, hint);
    }
    std::lock_guard<std::mutex> lock(GetCvarMap().mutex);
    return GetCvarMap().map.lookup(name);
}

void StoreValue(CvarEntry& entry, std::string value) {
    std::lock_guard<std::mutex> lock(GetCvarMap().mutex);
    entry.value = std::move(value);
}
// A value the caller keeps: copied once, into the record's own storage. Setting the value in
// force, as a script run again does, writes nothing; the writer is the main thread, so it reads
// the value without the lock.
void StoreValue(CvarEntry& entry, Str::StringRef value) {
    if (Str::EqualsBytes(entry.value, value)) return;
    std::lock_guard<std::mutex> lock(GetCvarMap().mutex);
    entry.value.assign(value);
}

template <typename... Args> CvarEntry& Insert(const std::string& name, Args&&... args) {
    CvarEntry* created;
    {
        std::lock_guard<std::mutex> lock(GetCvarMap().mutex);
        created = &GetCvarMap().map.emplace(name, std::forward<Args>(args)...).first->second;
    }
    CvarEntry& stored = *created;
    Cmd::AddCommand(name, GetCvarCommand(), "cvar - " + stored.description);
    stored.InitLegacyView(name);
    return stored;
}

// Entries to visit when the visit may call out to typed objects, which may add records.
std::vector<std::pair<std::string, CvarEntry*>> Snapshot() {
    std::vector<std::pair<std::string, CvarEntry*>> entries;
    ReadLock lock;
    for (auto& [name, entry] : GetCvarMap().map) entries.emplace_back(name, &entry);
    return entries;
}

void UpdateDescription(const std::string& name, CvarEntry& entry, const std::string& fullDescription) {
    entry.description = Str::Sprintf("\"%s^*\" - %s", entry.value, fullDescription);
    Cmd::ChangeDescription(name, "cvar - " + entry.description);
}

} // namespace

void CvarEntry::InitLegacyView(Str::StringRef name) {
    if (!legacy.name) legacy.name = CopyText(name);
    ReplaceText(legacy.resetText, resetValue);
    legacy.flags = flags;
    if ((flags & LATCH) && legacy.latchedText) {
        FreeLegacyText();
        legacy.text = legacy.latchedText;
        legacy.latchedText = nullptr;
        textLength = textRoom = std::strlen(legacy.text);
        legacy.modified = true;
        Reparse();
        MarkModified(legacy.flags);
    } else if (LegacyTextEquals(value)) {
        Reparse();
    } else {
        SetLegacyText(value);
        legacy.modified = true;
        Reparse();
        MarkModified(legacy.flags);
    }
    UpdateLegacyDescription();
}

void CvarEntry::UpdateLegacyView() {
    if (!legacy.text) {
        SetLegacyText(value);
        legacy.modified = true;
        MarkModified(legacy.flags);
    } else if (LegacyTextEquals(value)) {
        if (flags & LATCH) FreeText(legacy.latchedText);
        legacy.modified = false;
        // The numbers follow from the text, which is as it was.
        UpdateLegacyDescription();
        return;
    } else if (!(flags & LATCH)) {
        SetLegacyText(value);
        legacy.modified = true;
        MarkModified(legacy.flags);
    } else {
        Log::Notice("The change to %s will take effect after restart.", legacy.name);
        ReplaceText(legacy.latchedText, value);
        legacy.modified = true;
        MarkModified(legacy.flags);
    }
    Reparse();
    UpdateLegacyDescription();
}

// Records nobody has registered (or that were unregistered) read "user created" until a registration.
void CvarEntry::UpdateLegacyDescription() {
    if (proxy) return;
    if (flags & USER_CREATED) {
        // Set together with the command's description, so an equal one means both are current.
        if (Str::StringRef(description) == Str::StringRef("user created")) return;
        description = "user created";
        Cmd::ChangeDescription(legacy.name, "cvar - user created");
        return;
    }
    if ((flags & LATCH) && legacy.latchedText) {
        description = Str::Sprintf("\"%s^*\" - latched value \"%s^*\"", legacy.text, legacy.latchedText);
    } else {
        description = Str::Sprintf("\"%s^*\"", value);
    }
    Cmd::ChangeDescription(legacy.name, description);
}

bool IsValidName(Str::StringRef name) {
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool Register(CvarProxy* proxy, const std::string& name, std::string description, int flags, const std::string& defaultValue) {
    CvarEntry* entry = Find(name);
    if (!entry) {
        if (!IsValidName(name)) {
            Log::Notice("Invalid cvar name '%s'", name);
            return false;
        }
        Insert(name, defaultValue, flags, Str::Sprintf("\"%s^*\" - %s", defaultValue, description), proxy);
        return true;
    }

    if (proxy && entry->proxy) {
        Log::Warn("Cvar %s cannot be registered twice", name);
        return false;
    }
    entry->proxy = proxy;
    entry->flags = flags | (entry->flags & ~USER_CREATED);
    if ((flags & ROM) || ((flags & CHEAT) && !cheatsAllowed)) StoreValue(*entry, defaultValue);
    entry->resetValue = defaultValue;
    entry->description.clear();
    if (proxy) {
        ChangeResult result = proxy->OnValueChanged(entry->value);
        if (result.success) {
            UpdateDescription(name, *entry, result.description);
        } else {
            ChangeResult fallback = proxy->OnValueChanged(defaultValue);
            if (fallback.success) {
                // The record follows the object, so the value in force is the one the registry shows and stores.
                StoreValue(*entry, defaultValue);
                UpdateDescription(name, *entry, fallback.description);
            } else {
                Log::Notice("Default value '%s' is not correct for cvar '%s': %s", defaultValue, name, fallback.description);
            }
        }
    }
    entry->InitLegacyView(name);
    return true;
}

namespace {

void SetProxyValue(const std::string& name, CvarEntry* entry, std::string value) {
    ChangeResult result = entry->proxy->OnValueChanged(value);
    if (!result.success) {
        Log::Notice("Value '%s^*' is not valid for cvar %s: %s", value, name, result.description);
        return;
    }
    if (!(entry->flags & PROXY_LATCH) || value == entry->value) {
        entry->latchedValue.reset();
        StoreValue(*entry, std::move(value));
        UpdateDescription(name, *entry, result.description);
        entry->UpdateLegacyView();
        return;
    }

    UpdateDescription(name, *entry, Str::Sprintf("%s - latched value \"%s^*\"", result.description, value));
    if (entry->proxy && !entry->proxy->OnValueChanged(entry->value).success) {
        Sys::Error("error testing new value for latched cvar %s", name);
    }
    Log::Notice("The change to %s will take effect after restart.", name);
    entry->latchedValue = std::move(value);
}

// Value is std::string (taken over) or Str::StringRef (copied into the record).
template <typename Value> void SetEntryValue(const std::string& name, Value&& value, bool force, bool warnForce) {
    CvarEntry* entry = Find(name);
    if (!entry) {
        if (!IsValidName(name)) {
            Log::Notice("Invalid cvar name '%s'", name);
            return;
        }
        Insert(name, std::string(std::move(value)), USER_CREATED, "user created", nullptr);
        return;
    }

    if (!(entry->flags & USER_CREATED)) {
        if ((entry->flags & ROM) && !force) {
            Log::Notice("%s is read only.", name);
            return;
        }
        if ((entry->flags & INIT) && !force) {
            Log::Notice("%s can only be set at program initalization.", name);
            return;
        }
        if (force && warnForce && !(entry->flags & (ROM | INIT))) {
            Log::Notice("SetValueForce called on non-ROM cvar '%s'", name);
        }
        if ((entry->flags & CHEAT) && !cheatsAllowed) {
            Log::Notice("%s is cheat-protected.", name);
            return;
        }
    }

    // Before validation on purpose: a refused value still marks the cvar archived.
    if (entry->flags & ARCHIVE) entry->flags |= ARCHIVED;

    if (!entry->proxy) {
        StoreValue(*entry, std::move(value));
        entry->UpdateLegacyView();
        return;
    }
    SetProxyValue(name, entry, std::string(std::move(value)));
}

} // namespace

void InternalSetValue(const std::string& name, std::string value, bool force, bool warnForce) {
    SetEntryValue(name, std::move(value), force, warnForce);
}

void SetValueText(const std::string& name, Str::StringRef value) {
    SetEntryValue(name, value, false, true);
}

void SetValue(const std::string& name, std::string value) {
    InternalSetValue(name, std::move(value), false, true);
}

void SetValueForce(const std::string& name, std::string value) {
    InternalSetValue(name, std::move(value), true, true);
}

std::string GetValue(const std::string& name) {
    std::unique_lock<std::mutex> lock(GetCvarMap().mutex, std::defer_lock);
    if (!Sys::OnMainThread()) lock.lock();
    CvarMap& map = GetCvarMap().map;
    auto it = map.find(name);
    return it == map.end() ? std::string() : it->second.value;
}

legacyCvar_t* FindLegacyCvar(const std::string& name) {
    CvarEntry* entry = Find(name);
    return entry ? &entry->legacy : nullptr;
}

bool AddFlags(const std::string& name, int flags) {
    CvarEntry* entry = Find(name);
    if (!entry) return false;
    if ((entry->flags & TEMPORARY) && (flags & (ARCHIVE | ARCHIVED))) {
        Log::Notice("Cvar '%s' is temporary and will not be archived", name);
        flags &= ~(ARCHIVE | ARCHIVED);
    }
    entry->flags |= flags;
    modifiedFlags |= flags;
    return true;
}

bool ClearFlags(const std::string& name, int flags) {
    CvarEntry* entry = Find(name);
    if (!entry) return false;
    entry->flags &= ~flags;
    modifiedFlags |= flags;
    return true;
}

void Unregister(const std::string& name) {
    CvarEntry* entry = Find(name);
    if (!entry) return;
    entry->proxy = nullptr;
    entry->flags |= USER_CREATED;
}

void Latch(CvarProxy& proxy) {
    CvarEntry* entry = Find(proxy.Name());
    if (!entry || entry->proxy != &proxy) Sys::Error("cvar %s not registered", proxy.Name());
    entry->flags |= PROXY_LATCH;
    if (!entry->latchedValue) return;
    StoreValue(*entry, std::move(*entry->latchedValue));
    entry->latchedValue.reset();
    entry->UpdateLegacyView();
    ChangeResult result = proxy.OnValueChanged(entry->value);
    if (result.success) UpdateDescription(proxy.Name(), *entry, result.description);
    else Log::Warn("BUG: failed setting cvar %s to latched value", proxy.Name());
}

void SetCheatsAllowed(bool allowed) {
    cheatsAllowed = allowed;
    if (allowed) return;
    for (auto& [name, entry] : Snapshot()) {
        if (!(entry->flags & CHEAT) || entry->value == entry->resetValue) continue;
        StoreValue(*entry, entry->resetValue);
        entry->UpdateLegacyView();
        if (!entry->proxy) continue;
        ChangeResult result = entry->proxy->OnValueChanged(entry->resetValue);
        if (result.success) UpdateDescription(name, *entry, result.description);
        else Log::Notice("Default value '%s' is not correct for cvar '%s': %s", entry->resetValue, name, result.description);
    }
}

const char* BuildInfoString(int mask, bool big) {
    static char info[BIG_INFO_STRING];
    info[0] = '\0';
    for (auto& [name, entry] : GetCvarMap().map) {
        if (entry.flags & mask) Info_SetValueForKey(info, name.c_str(), entry.value.c_str(), big);
    }
    return info;
}

std::string GetArchiveText() {
    std::string text;
    for (auto& [name, entry] : Snapshot()) {
        if (!(entry->flags & ARCHIVED) || (entry->flags & TEMPORARY)) continue;
        const std::string value = entry->legacy.latchedText ? std::string(entry->legacy.latchedText) : entry->value;
        text += Str::Sprintf("seta %s %s\n", name, Cmd::QuoteArgument(value));
    }
    return text;
}

Cmd::CompletionResult CompleteName(Str::StringRef prefix) {
    Cmd::CompletionResult result;
    for (auto& [name, entry] : Snapshot()) {
        if (Str::StartsWithNoCase(name, prefix)) {
            result.emplace_back(name, entry->description);
        }
    }
    Cmd::SortCompletion(result);
    return result;
}

std::optional<CvarInfo> GetCvarInfo(const std::string& name) {
    CvarMap& map = GetCvarMap().map;
    auto it = map.find(name);
    if (it == map.end()) return std::nullopt;
    return CvarInfo{it->first, it->second.flags, it->second.description, it->second.resetValue};
}

std::vector<CvarInfo> GetCvarInfos() {
    std::vector<CvarInfo> infos;
    for (auto& [name, entry] : GetCvarMap().map) infos.push_back({name, entry.flags, entry.description, entry.resetValue});
    return infos;
}

void Shutdown() {
    std::lock_guard<std::mutex> lock(GetCvarMap().mutex);
    GetCvarMap().map.clear();
}

CvarProxy::CvarProxy(std::string name_, int flags_, std::string defaultValue_)
    : name(std::move(name_)), flags(flags_), defaultValue(std::move(defaultValue_)) {}

CvarProxy::~CvarProxy() {
    CvarEntry* entry = Find(name);
    if (entry && entry->proxy == this) Unregister(name);
}

void CvarProxy::SetValue(std::string value) {
    Cvar::SetValue(name, std::move(value));
}

bool CvarProxy::Register(std::string description) {
    return Cvar::Register(this, name, std::move(description), flags, defaultValue);
}

} // namespace Cvar
