/*
 * Releases its reference when it goes out of scope; with copying deleted, two wrappers cannot end
 * up releasing the same one.
 */
#pragma once
// Owns one GObject reference.

#include <glib-object.h>

namespace orvane::shell {

template <class T>
class GObjectPtr {
 public:
  explicit GObjectPtr(T* object = nullptr) : object_(object) {}
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  T* get() const { return object_; }

 private:
  T* object_;
};

}  // namespace orvane::shell
