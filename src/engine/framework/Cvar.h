// Typed cvars: objects that register themselves by name and hold their value already converted.
//
// A type T is usable in Cvar::Cvar<T> when these are declared next to it (found by argument lookup):
//     bool ParseCvarValue(Str::StringRef text, T& out);     // false refuses the text
//     std::string SerializeCvarValue(const T& value);
// and the type name shown in descriptions is given by specialising, after including this header:
//     template<> inline const char* Cvar::GetCvarTypeName<T>() { return "log level"; }
// Values of trivially copyable types are held atomically and others under a lock, so Get() is safe
// from any thread; the registry writes them on the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "framework/CvarSystem.h"
#include "framework/Errors.h"

namespace Cvar {

template <typename T> const char* GetCvarTypeName();
template <> inline const char* GetCvarTypeName<bool>() { return "bool"; }
template <> inline const char* GetCvarTypeName<int>() { return "int"; }
template <> inline const char* GetCvarTypeName<float>() { return "float"; }
template <> inline const char* GetCvarTypeName<unsigned long>() { return "uint"; }
template <> inline const char* GetCvarTypeName<std::string>() { return "text"; }

// "1" "on" "yes" "true" "enable" and "0" "off" "no" "false" "disable", letter case counting.
std::optional<bool> ParseBool(Str::StringRef text);

bool ParseCvarValue(Str::StringRef text, bool& out);
bool ParseCvarValue(Str::StringRef text, int& out);
bool ParseCvarValue(Str::StringRef text, float& out);
bool ParseCvarValue(Str::StringRef text, unsigned long& out);
bool ParseCvarValue(Str::StringRef text, std::string& out);
std::string SerializeCvarValue(bool value);
std::string SerializeCvarValue(int value);
std::string SerializeCvarValue(float value);
std::string SerializeCvarValue(unsigned long value);
std::string SerializeCvarValue(const std::string& value);

// Tag for the constructors of decorated cvars: build the base part without registering.
struct NoRegister {};

namespace detail {
template <typename T> struct LockFree : std::bool_constant<std::atomic<T>::is_always_lock_free> {};
template <typename T, bool = std::conjunction_v<std::is_trivially_copyable<T>, LockFree<T>>>
class Storage {
public:
    explicit Storage(T initial) : value(std::move(initial)) {}
    T Load() const { std::lock_guard<std::mutex> lock(mutex); return value; }
    void Store(T v) { std::lock_guard<std::mutex> lock(mutex); value = std::move(v); }
private:
    mutable std::mutex mutex;
    T value;
};
template <typename T> class Storage<T, true> {
public:
    explicit Storage(T initial) : value(initial) {}
    T Load() const { return value.load(std::memory_order_acquire); }
    void Store(T v) { value.store(v, std::memory_order_release); }
private:
    std::atomic<T> value;
};
[[noreturn]] void DeserializeFailure(const std::string& name, const std::string& value);
} // namespace detail

template <typename T> class Cvar : public CvarProxy {
public:
    using value_type = T;

    Cvar(std::string name_, std::string description_, int flags_, value_type defaultValue_)
        : Cvar(NoRegister{}, std::move(name_), std::move(description_), flags_, std::move(defaultValue_)) {
        Register();
    }
    Cvar(NoRegister, std::string name_, std::string description_, int flags_, value_type defaultValue_)
        : CvarProxy(std::move(name_), flags_, SerializeCvarValue(defaultValue_)),
          value(std::move(defaultValue_)), description(std::move(description_)) {}

    // The value in force; this is how code reads a typed cvar.
    T Get() const { return value.Load(); }
    // Typed set: a value the object refuses is dropped silently, others go through the registry.
    void Set(T newValue) {
        if (!Validate(newValue).success) return;
        SetValue(SerializeCvarValue(newValue));
    }

    ChangeResult OnValueChanged(Str::StringRef text) override {
        T parsed{};
        if (!ParseCvarValue(text, parsed)) {
            return {false, Str::Sprintf("value \"%s^*\" is not of type '%s' as expected", std::string(text), GetCvarTypeName<T>())};
        }
        ChangeResult validation = Validate(parsed);
        if (!validation.success) return validation;
        value.Store(std::move(parsed));
        return {true, GetDescription()};
    }

    virtual ChangeResult Validate(const T&) { return {true, ""}; }
    virtual std::string GetDescriptionSuffix() const { return ""; }

    // "%s - %s%s": type name, description, suffix (a range's bounds).
    std::string GetDescription() const {
        return Str::Sprintf("%s - %s%s", GetCvarTypeName<T>(), description, GetDescriptionSuffix());
    }

protected:
    bool Register() { return CvarProxy::Register(GetDescription()); }

private:
    detail::Storage<T> value;
    std::string description;
};

// Bounds min <= value <= max (NaN is refused for floats).
template <typename Base> class Range : public Base {
public:
    using value_type = typename Base::value_type;

    Range(std::string name_, std::string description_, int flags_, value_type defaultValue_, value_type min_, value_type max_)
        : Range(NoRegister{}, std::move(name_), std::move(description_), flags_, defaultValue_, min_, max_) {
        this->Register();
    }
    Range(NoRegister, std::string name_, std::string description_, int flags_, value_type defaultValue_, value_type min_, value_type max_)
        : Base(NoRegister{}, std::move(name_), std::move(description_), flags_, defaultValue_), min(min_), max(max_) {}

    ChangeResult Validate(const value_type& v) override {
        if (min <= v && v <= max) return {true, ""};
        return {false, Str::Sprintf("%s is not between %s and %s", SerializeCvarValue(v), SerializeCvarValue(min), SerializeCvarValue(max))};
    }
    std::string GetDescriptionSuffix() const override {
        return Str::Sprintf(" - between %s and %s", SerializeCvarValue(min), SerializeCvarValue(max));
    }

private:
    value_type min, max;
};

// Remembers that an accepted value arrived since the last GetModifiedValue.
template <typename Base> class Modified : public Base {
public:
    using value_type = typename Base::value_type;

    template <typename... Args>
        requires(!(std::is_same_v<std::decay_t<Args>, NoRegister> || ...))
    explicit Modified(Args&&... args) : Base(NoRegister{}, std::forward<Args>(args)...) {
        this->Register();
    }
    template <typename... Args>
    explicit Modified(NoRegister, Args&&... args) : Base(NoRegister{}, std::forward<Args>(args)...) {}

    ChangeResult OnValueChanged(Str::StringRef text) override {
        ChangeResult result = Base::OnValueChanged(text);
        if (result.success) modified.store(true);
        return result;
    }
    // The value once after construction and once after each accepted change; nothing otherwise.
    std::optional<value_type> GetModifiedValue() {
        if (!modified.exchange(false)) return std::nullopt;
        return this->Get();
    }

private:
    std::atomic<bool> modified{true};
};

// Calls a function with the stored value after each accepted change.
template <typename Base> class Callback : public Base {
public:
    using value_type = typename Base::value_type;
    using Function = std::function<void(value_type)>;

    template <typename... Args>
    Callback(std::string name_, std::string description_, int flags_, value_type defaultValue_, Function callback_, Args&&... args)
        : Callback(NoRegister{}, std::move(name_), std::move(description_), flags_, std::move(defaultValue_), std::move(callback_), std::forward<Args>(args)...) {
        this->Register();
    }
    template <typename... Args>
    Callback(NoRegister, std::string name_, std::string description_, int flags_, value_type defaultValue_, Function callback_, Args&&... args)
        : Base(NoRegister{}, std::move(name_), std::move(description_), flags_, std::move(defaultValue_), std::forward<Args>(args)...),
          callback(std::move(callback_)) {}

    ChangeResult OnValueChanged(Str::StringRef text) override {
        ChangeResult result = Base::OnValueChanged(text);
        if (result.success && callback) callback(this->Get());
        return result;
    }

private:
    Function callback;
};

// Reads a cvar by name as a type; a value that does not parse is fatal.
template <typename T> T GetValueAs(const std::string& name) {
    std::string text = GetValue(name);
    T result{};
    if (!ParseCvarValue(text, result)) detail::DeserializeFailure(name, text);
    return result;
}

} // namespace Cvar
