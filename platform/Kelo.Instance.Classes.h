// TInstance: the holder of one application-wide object of a class (only the language's objects:
// the localizer and the language helper). Users test `Exists` and call `Initialize` before each
// use; `Finalize` frees the object.
//
// Static destruction never frees them: an object may use another one in its destructor, and the
// reverse order of static destruction would free that one first. What a program does not finalize
// ends with the process.
#pragma once

#include <memory>

namespace kelo::platform {

template <class T>
class TInstance {
 public:
  static bool Exists() { return Holder() != nullptr; }
  // Creates the object with its parameterless constructor when it does not exist yet.
  static void Initialize() {
    if (!Holder()) Holder() = std::make_unique<T>();
  }
  static void Finalize() { Holder().reset(); }
  // The object, created on first use.
  static T& Instance() {
    Initialize();
    return *Holder();
  }

 private:
  static std::unique_ptr<T>& Holder() {
    static auto* instance = new std::unique_ptr<T>();
    return *instance;
  }
};

}  // namespace kelo::platform
