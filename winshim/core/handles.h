// A table of live objects behind opaque handles.  A handle is a number, not
// an address: slot index, a generation that changes each time the slot is
// reused, and a tag for the kind of table, so that a stale, foreign or made-up
// handle is recognised and refused instead of followed.
#pragma once

#include <cstdint>
#include <vector>

namespace winshim {

template <class T>
class HandleTable {
public:
    explicit HandleTable(unsigned tag) : tag_(tag & 0xf) {}

    uintptr_t Add(T *object) {
        uint32_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            index = static_cast<uint32_t>(slots_.size());
            slots_.push_back(Slot{});
        }
        Slot &s = slots_[index];
        s.object = object;
        s.generation = (s.generation + 1) & 0x7ff;
        if (s.generation == 0) s.generation = 1;
        ++live_;
        return Encode(index, s.generation);
    }

    // Every drawing call starts here, so in as few steps as it takes: a
    // handle without an index (bits 15 up zero) gives an index past every
    // slot, and one of generation 0 can only meet a slot that holds nothing.
    T *Get(uintptr_t handle) const {
        const uintptr_t index = (handle >> 15) - 1;
        if ((handle & 0xf) != tag_ || index >= slots_.size()) return nullptr;
        const Slot &s = slots_[index];
        return s.generation == ((handle >> 4) & 0x7ff) ? s.object : nullptr;
    }

    // Forgets the handle; returns its object (nullptr if it was not live).
    T *Remove(uintptr_t handle) {
        uint32_t index, generation;
        if (!Decode(handle, &index, &generation)) return nullptr;
        Slot &s = slots_[index];
        if (s.generation != generation || !s.object) return nullptr;
        T *object = s.object;
        s.object = nullptr;
        s.generation = (s.generation + 1) & 0x7ff;
        free_.push_back(index);
        --live_;
        return object;
    }

    size_t Live() const { return live_; }
    unsigned Tag() const { return tag_; }

    template <class F>
    void ForEach(F f) const {
        for (const Slot &s : slots_) {
            if (s.object) f(s.object);
        }
    }

private:
    struct Slot {
        T *object = nullptr;
        uint32_t generation = 0;
    };

    // bits 0-3 tag, 4-14 generation, 15 up index + 1 (never zero).
    uintptr_t Encode(uint32_t index, uint32_t generation) const {
        return (static_cast<uintptr_t>(index + 1) << 15) | (static_cast<uintptr_t>(generation) << 4) | tag_;
    }
    bool Decode(uintptr_t handle, uint32_t *index, uint32_t *generation) const {
        if ((handle & 0xf) != tag_) return false;
        uintptr_t hi = handle >> 15;
        if (hi == 0 || hi > slots_.size()) return false;
        *index = static_cast<uint32_t>(hi - 1);
        *generation = static_cast<uint32_t>((handle >> 4) & 0x7ff);
        return *generation != 0;
    }

    unsigned tag_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
    size_t live_ = 0;
};

// A table that owns its objects (made with new): Clear() and the
// destructor delete whatever is still live, so that nothing left open when
// the process ends, or when a test starts over, is lost.
template <class T>
class OwningHandleTable : public HandleTable<T> {
public:
    explicit OwningHandleTable(unsigned tag) : HandleTable<T>(tag) {}
    OwningHandleTable(const OwningHandleTable &) = delete;
    OwningHandleTable &operator=(const OwningHandleTable &) = delete;
    ~OwningHandleTable() { Clear(); }

    // Deletes every live object and starts the table afresh.
    void Clear() {
        std::vector<T *> live;
        this->ForEach([&](T *object) { live.push_back(object); });
        for (T *object : live) delete object;
        static_cast<HandleTable<T> &>(*this) = HandleTable<T>(this->Tag());
    }
};

// Tags of the handle tables, one per kind of platform object.
enum HandleTag : unsigned {
    TAG_GDI = 1,
    TAG_DC = 2,
    TAG_GLOBAL = 3,
    TAG_LOCAL = 4,
    TAG_WINDOW = 5,
    TAG_MENU = 6,
    TAG_WAVEIN = 7,
    TAG_ICON = 8,
};

}  // namespace winshim
