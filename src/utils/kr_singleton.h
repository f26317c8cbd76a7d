#pragma once

namespace kr {

// A process-wide object: derive as `class Foo : public kr::Singleton<Foo>`. The object is a
// function-local static, so construction is thread-safe and destruction runs at normal exit in
// the reverse order of construction.
template <typename T>
class Singleton {
 public:
  static T* Instance() {
    static T instance;
    return &instance;
  }

 protected:
  Singleton() = default;
  ~Singleton() = default;
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;
};

}  // namespace kr
