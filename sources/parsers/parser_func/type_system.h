#pragma once
// Template bindings of one signature while an entity is translated: which
// concrete type each template parameter ("_1", "_2", numbered 0, 1, ...)
// stands for. A fresh binding map is made for each entity.

#include <cstdint>
#include <map>

#include "parsers/parser_func/script_types.h"

class OTypeSystem {
 public:
  std::map<uint32_t, Defs::Type> bindings;

  // Checks `val`, a concrete type, against `local`, a signature type, and
  // binds the templates `local` holds. A failed check logs its assertion and
  // returns false at once; bindings made before it stay.
  bool resolveTypes(const Defs::Type* val, const Defs::Type* local);

  // The binding of template `number`; null when it is not bound.
  const Defs::Type* binding(int64_t number) const;
};
