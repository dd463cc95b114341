// A map from names to values that ignores ASCII letter case, for the command and cvar registries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/String.h"

namespace Cmd {

struct NoCaseHash {
    using is_transparent = void;
    std::size_t operator()(Str::StringRef text) const { return Str::HashNoCase(text); }
};
struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(Str::StringRef a, Str::StringRef b) const { return Str::EqualsNoCase(a, b); }
};

// The part of std::unordered_map's interface the registries use, over an open-addressed index:
// a look-up probes a flat array of hashes and goes straight to the record when the full hash
// matches, and the bucket is a mask, not a division. Elements never move, so references and pointers to
// them stay valid until their erase; iterators stay valid until the next emplace or erase of
// another element, as they would with the standard map. Iteration follows insertion order.
template <typename T> class NoCaseMap {
public:
    using key_type = std::string;
    using mapped_type = T;
    using value_type = std::pair<const std::string, T>;

private:
    struct Node {
        std::size_t hash;
        std::size_t index;  // position in nodes, kept up to date by Compact
        value_type value;
    };
    struct Slot {
        std::size_t hash = 0;
        Node* node = nullptr;  // null for an empty slot
    };

    template <typename Value, typename Nodes> class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = NoCaseMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = Value*;
        using reference = Value&;

        Iterator() = default;
        Iterator(Nodes* nodes_, std::size_t index_) : nodes(nodes_), index(index_) { Skip(); }
        // At a live element: nothing to skip.
        struct AtElement {};
        Iterator(Nodes* nodes_, std::size_t index_, AtElement) : nodes(nodes_), index(index_) {}
        // A mutable iterator converts to a constant one.
        template <typename V, typename N> Iterator(const Iterator<V, N>& other) : nodes(other.nodes), index(other.index) {}

        reference operator*() const { return (*nodes)[index]->value; }
        pointer operator->() const { return &(*nodes)[index]->value; }
        Iterator& operator++() {
            index++;
            Skip();
            return *this;
        }
        Iterator operator++(int) {
            Iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.index == b.index; }

    private:
        template <typename, typename> friend class Iterator;
        friend class NoCaseMap;
        // Erased elements leave an empty node behind until the next compaction.
        void Skip() {
            while (index < nodes->size() && !(*nodes)[index]) index++;
        }
        Nodes* nodes = nullptr;
        std::size_t index = 0;
    };
    using NodeList = std::vector<std::unique_ptr<Node>>;

public:
    using iterator = Iterator<value_type, NodeList>;
    using const_iterator = Iterator<const value_type, const NodeList>;

    iterator begin() { return iterator(&nodes, 0); }
    iterator end() { return iterator(&nodes, nodes.size()); }
    const_iterator begin() const { return const_iterator(&nodes, 0); }
    const_iterator end() const { return const_iterator(&nodes, nodes.size()); }
    std::size_t size() const { return count; }
    // Counts erasures and clears: a pointer to an element found while it read the same is still good.
    uint64_t Erasures() const { return erasures; }
    bool empty() const { return count == 0; }

    iterator find(Str::StringRef name) { return At<iterator>(Locate(name)); }
    const_iterator find(Str::StringRef name) const { return At<const_iterator>(Locate(name)); }
    bool contains(Str::StringRef name) const { return Locate(name) != nullptr; }
    // The value of the name, or null: what find gives without building an iterator.
    T* lookup(Str::StringRef name) {
        Node* node = Locate(name);
        return node ? &node->value.second : nullptr;
    }

    // Where the last near look-up found its element, and whether look-ups follow insertion order.
    struct NearHint {
        std::size_t index = 0;
        bool following = false;
    };
    // The same, for callers whose look-ups often follow insertion order: scripts set names in
    // the order they were made, and the archive is written in that order. While they do, the
    // element after the last one found (or that one again) is tried first and the next ones are
    // fetched ahead; other look-ups go straight to the index. Any hint gives the right element.
    T* lookupNear(Str::StringRef name, NearHint& hint) {
        Node* found = nullptr;
        if (hint.following) {
            // Comparing the guesses costs no more than hashing the name, which a right guess spares.
            for (std::size_t i : {hint.index + 1, hint.index}) {
                Node* node = i < nodes.size() ? nodes[i].get() : nullptr;
                if (node && NoCaseEqual()(node->value.first, name)) {
                    found = node;
                    break;
                }
            }
        }
        if (!found) found = Locate(name);
        if (!found) return nullptr;
        hint.following = found->index == hint.index + 1 || found->index == hint.index;
        hint.index = found->index;
        if (hint.following) {
            // The one after next, and the name of the next one, whose node the previous look-up fetched.
            if (hint.index + 2 < nodes.size()) {
                if (const Node* later = nodes[hint.index + 2].get()) {
                    const char* bytes = reinterpret_cast<const char*>(later);
                    for (std::size_t offset = 0; offset < sizeof(Node); offset += 64) __builtin_prefetch(bytes + offset);
                }
            }
            if (hint.index + 1 < nodes.size()) {
                if (const Node* next = nodes[hint.index + 1].get()) __builtin_prefetch(next->value.first.data());
            }
        }
        return &found->value.second;
    }

    T& at(Str::StringRef name) {
        T* value = lookup(name);
        if (!value) throw std::out_of_range("NoCaseMap::at");
        return *value;
    }
    const T& at(Str::StringRef name) const { return const_cast<NoCaseMap*>(this)->at(name); }

    // Inserts unless the name is present in any letter case; the key keeps the case given here.
    template <typename... Args> std::pair<iterator, bool> emplace(std::string name, Args&&... args) {
        const std::size_t hash = NoCaseHash()(name);
        if (Node* found = Locate(name, hash)) return {At<iterator>(found), false};
        if (nodes.size() > 2 * count + 64) Compact();
        if (2 * (nodes.size() + 1) > slots.size()) Rehash(slots.empty() ? 64 : 2 * slots.size());
        nodes.push_back(std::unique_ptr<Node>(new Node{hash, nodes.size(),
            value_type(std::piecewise_construct, std::forward_as_tuple(std::move(name)), std::forward_as_tuple(std::forward<Args>(args)...))}));
        Place(hash, nodes.back().get());
        count++;
        return {iterator(&nodes, nodes.size() - 1), true};
    }

    // Returns the iterator after the erased element.
    iterator erase(const_iterator position) {
        std::size_t index = position.index;
        Unplace(nodes[index]->hash, nodes[index].get());
        nodes[index].reset();
        count--;
        erasures++;
        return iterator(&nodes, index + 1);
    }
    std::size_t erase(Str::StringRef name) {
        Node* node = Locate(name);
        if (!node) return 0;
        erase(const_iterator(&nodes, node->index));
        return 1;
    }

    void clear() {
        nodes.clear();
        slots.clear();
        count = 0;
        erasures++;
    }

private:
    std::size_t Mask() const { return slots.size() - 1; }

    template <typename It> It At(Node* node) const {
        auto* list = const_cast<NodeList*>(&nodes);
        return node ? It(list, node->index, typename It::AtElement()) : It(list, nodes.size());
    }

    // The node of the name, or null when absent.
    Node* Locate(Str::StringRef name) const { return Locate(name, NoCaseHash()(name)); }
    Node* Locate(Str::StringRef name, std::size_t hash) const {
        if (slots.empty()) return nullptr;
        for (std::size_t i = hash & Mask();; i = (i + 1) & Mask()) {
            const Slot& slot = slots[i];
            if (!slot.node) return nullptr;
            if (slot.hash == hash && NoCaseEqual()(slot.node->value.first, name)) return slot.node;
        }
    }

    void Place(std::size_t hash, Node* node) {
        std::size_t i = hash & Mask();
        while (slots[i].node) i = (i + 1) & Mask();
        slots[i] = {hash, node};
    }

    // Linear probing without tombstones: later slots of the run move back into the hole.
    void Unplace(std::size_t hash, const Node* node) {
        std::size_t hole = hash & Mask();
        while (slots[hole].node != node) hole = (hole + 1) & Mask();
        for (std::size_t i = (hole + 1) & Mask(); slots[i].node; i = (i + 1) & Mask()) {
            std::size_t home = slots[i].hash & Mask();
            // The slot may fill the hole when its home lies cyclically outside (hole, i].
            bool movable = hole <= i ? (home <= hole || home > i) : (home <= hole && home > i);
            if (movable) {
                slots[hole] = slots[i];
                hole = i;
            }
        }
        slots[hole] = Slot();
    }

    void Rehash(std::size_t size) {
        slots.assign(size, Slot());
        for (std::size_t i = 0; i < nodes.size(); i++) {
            if (nodes[i]) Place(nodes[i]->hash, nodes[i].get());
        }
    }

    void Compact() {
        std::size_t kept = 0;
        for (std::unique_ptr<Node>& node : nodes) {
            if (!node) continue;
            node->index = kept;
            nodes[kept++] = std::move(node);
        }
        // The slots point at the nodes themselves, which have not moved.
        nodes.resize(kept);
    }

    NodeList nodes;
    std::vector<Slot> slots;
    std::size_t count = 0;
    uint64_t erasures = 0;
};

} // namespace Cmd
