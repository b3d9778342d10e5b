#pragma once
// The one instance of a type, made on first use and kept until the process
// ends. C++ guarantees that two threads asking first at the same time see a
// single construction.

template <class T>
class OSingleton {
 public:
  static T& val() {
    static T instance;
    return instance;
  }
};
