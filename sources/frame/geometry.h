#pragma once
// The small geometry values shared by drawing, capture and window code.

template <class T>
struct OPointBase {
  T x{};
  T y{};
};

template <class T>
struct ORectBase {
  T left{};
  T top{};
  T right{};
  T bottom{};
};
