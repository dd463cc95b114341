// Base of named resources that a manager loads on demand and shares (sound samples).
#pragma once

#include <string>
#include <utility>

namespace Resource {

class Resource {
public:
    explicit Resource(std::string name_) : name(std::move(name_)) {}
    virtual ~Resource() = default;
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    // Asked before a load; false makes the manager hand out its default resource.
    virtual bool IsValid() { return true; }
    // Loads the data named by the resource's name; true on success.
    virtual bool Load() = 0;
    // Releases the loaded data.
    virtual void Cleanup() = 0;
    // Asked before the manager releases an unused resource; false keeps it.
    virtual bool CanRelease() { return true; }

    const std::string& GetName() const { return name; }

    bool loaded = false;   // result of the last load attempt
    bool failed = false;   // the last load attempt failed: the default stands in
    bool used = true;      // requested since the current registration phase began

private:
    std::string name;
};

} // namespace Resource
