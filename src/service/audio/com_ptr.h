#pragma once
// Owning holders for what Windows audio calls hand out: a COM interface
// (released once, when its holder goes) and a block of the COM task allocator
// (freed once). Windows only.

#include <objbase.h>

#include <utility>

namespace qv {

template <class Interface> class ComPtr {
public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(ComPtr &&other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr &operator=(ComPtr &&other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr &) = delete;
  ComPtr &operator=(const ComPtr &) = delete;

  Interface *get() const { return pointer_; }
  Interface *operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // Where a call stores the reference it hands out; the present one is released first.
  Interface **put() {
    reset();
    return &pointer_;
  }
  void **putVoid() { return reinterpret_cast<void **>(put()); }

  void reset() {
    if (pointer_)
      std::exchange(pointer_, nullptr)->Release();
  }

private:
  Interface *pointer_ = nullptr;
};

template <class T> class CoTaskMemPtr {
public:
  CoTaskMemPtr() = default;
  explicit CoTaskMemPtr(T *pointer) : pointer_(pointer) {}
  ~CoTaskMemPtr() { CoTaskMemFree(pointer_); }
  CoTaskMemPtr(const CoTaskMemPtr &) = delete;
  CoTaskMemPtr &operator=(const CoTaskMemPtr &) = delete;

  T *get() const { return pointer_; }
  T **put() {
    CoTaskMemFree(std::exchange(pointer_, nullptr));
    return &pointer_;
  }

private:
  T *pointer_ = nullptr;
};

} // namespace qv
