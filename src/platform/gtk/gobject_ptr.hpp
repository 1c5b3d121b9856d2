/*
 * Ties one GObject reference to the life of a C++ value: copies add a reference, moves pass it on.
 * Use adopt for a reference already owned and ref for a borrowed pointer; mixing them up leaks the
 * object or releases it too early.
 */
#pragma once

#include <glib-object.h>
#include <utility>

namespace velmora::platform::gtk {

// Owns one GObject reference.
template <typename T> class gobject_ptr {
public:
    gobject_ptr() = default;
    // Takes over a reference the caller already owns.
    static gobject_ptr adopt(T* object) {
        gobject_ptr p;
        p.m_object = object;
        return p;
    }
    static gobject_ptr ref(T* object) { return adopt(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }
    gobject_ptr(const gobject_ptr& other)
        : m_object(other.m_object ? static_cast<T*>(g_object_ref(other.m_object)) : nullptr) {}
    gobject_ptr(gobject_ptr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    // Taken by value, so it serves copies and moves alike; after the swap, `other` releases the
    // old reference.
    gobject_ptr& operator=(gobject_ptr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~gobject_ptr() {
        if (m_object)
            g_object_unref(m_object);
    }
    T* get() const { return m_object; }
    // Hands the reference to the caller.
    T* release() { return std::exchange(m_object, nullptr); }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

} // namespace velmora::platform::gtk
