/*
 * Owning handles for GLib references and signal handlers. GObjectPtr owns one reference: the
 * pointer constructor adopts one the caller holds, ref() and copies add one, moves transfer it,
 * and the destructor drops it. SignalConnection registers a weak pointer so GLib clears instance_
 * when the object is finalised, and its destructor disconnects the handler only if the object is
 * still alive.
 */
#pragma once
// Owning handles for GLib objects and signal connections.

#include <glib-object.h>

#include <utility>

namespace shell::gtk {

template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller already owns.
    explicit GObjectPtr(T* owned) : ptr_(owned) {}
    static GObjectPtr ref(T* borrowed) { return GObjectPtr(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr); }
    GObjectPtr(const GObjectPtr& other) : ptr_(other.ptr_ ? static_cast<T*>(g_object_ref(other.ptr_)) : nullptr) {}
    GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    // The by-value parameter makes one operator serve both copy and move; the old pointer swapped
    // into other is released when other is destroyed.
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~GObjectPtr() {
        if (ptr_) g_object_unref(ptr_);
    }
    T* get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    T* ptr_ = nullptr;
};

// Disconnects a handler when the owner goes away first.
class SignalConnection {
public:
    SignalConnection() = default;
    // instance must be a live GObject; GLib writes null into instance_ at its finalisation.
    SignalConnection(gpointer instance, gulong id) : instance_(instance), id_(id) {
        g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    // Not movable because GLib holds the address of instance_; a moved object would leave it
    // writing to the old address.
    SignalConnection(SignalConnection&&) = delete;
    ~SignalConnection() {
        if (instance_) {
            g_signal_handler_disconnect(instance_, id_);
            g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
        }
    }

private:
    gpointer instance_ = nullptr;
    gulong id_ = 0;
};

}  // namespace shell::gtk
