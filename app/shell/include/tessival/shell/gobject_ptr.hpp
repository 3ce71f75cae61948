// Owning pointer to a GObject: unrefs it once, when it goes out of scope.
//
// Adopts a reference the caller already owns (a "transfer full" return);
// `share` takes a new one. Move-only; no cost beyond the pointer.
#pragma once

#include <glib-object.h>

#include <utility>

namespace tessival::shell {

template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    explicit GObjectPtr(T* adopted) noexcept : object_(adopted) {}
    ~GObjectPtr() { reset(); }

    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;

    // A new reference to an object someone else owns.
    static GObjectPtr share(T* borrowed) {
        if (borrowed != nullptr) g_object_ref(borrowed);
        return GObjectPtr(borrowed);
    }

    [[nodiscard]] T* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    void reset() noexcept {
        if (object_ != nullptr) g_object_unref(std::exchange(object_, nullptr));
    }

private:
    T* object_ = nullptr;
};

}  // namespace tessival::shell
