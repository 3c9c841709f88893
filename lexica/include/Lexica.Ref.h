// The one reference-counting pointer of Lexica's objects, for the library itself and for its
// clients: TComPtr<T>(p) takes a new reference, TComPtr<T>::Attach(p) takes over one the caller
// holds (what a member hands out through an out parameter), Out() receives one.
#pragma once

#include <utility>

namespace kelo::lexica {

// An owning reference.
template <class T>
class TComPtr {
 public:
  TComPtr() = default;
  TComPtr(T* p) : FP(p) {  // NOLINT: takes a new reference
    if (FP) FP->AddRef();
  }
  TComPtr(const TComPtr& o) : TComPtr(o.FP) {}
  TComPtr(TComPtr&& o) noexcept : FP(std::exchange(o.FP, nullptr)) {}
  ~TComPtr() { Reset(); }
  TComPtr& operator=(TComPtr o) noexcept {
    std::swap(FP, o.FP);
    return *this;
  }
  // Takes over a reference the caller already holds.
  static TComPtr Attach(T* p) {
    TComPtr r;
    r.FP = p;
    return r;
  }
  T* Detach() { return std::exchange(FP, nullptr); }
  void Reset() {
    if (T* p = std::exchange(FP, nullptr)) p->Release();
  }
  T* Get() const { return FP; }
  T* operator->() const { return FP; }
  T& operator*() const { return *FP; }
  explicit operator bool() const { return FP != nullptr; }
  T** Out() {
    Reset();
    return &FP;
  }

 private:
  T* FP = nullptr;
};

}  // namespace kelo::lexica
