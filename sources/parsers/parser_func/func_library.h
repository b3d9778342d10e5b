#pragma once
// The registry of everything a kernel script may name: the built-in
// functions with their signatures and the named types (image and the vector
// types). A named type and the function that builds one ("int2") are one
// entry. It is built once, on the first call of instance(), from a few
// hand-written entries and families generated over the base types, and is
// read-only afterwards: any thread may read it without a lock.
//
// Ids are given from 10 up while the names are walked in byte order; a name
// met inside an earlier signature takes the next id at that moment, and the
// counter advances for every name walked, so ids are not dense. Ids belong to
// one run of the program; nothing stores them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parsers/parser_func/parser_func.h"
#include "parsers/parser_func/script_types.h"

class OFuncLibrary {
 public:
  struct BaseType {
    Defs::DataType type;
    const char* name;
    char letter;
  };

  struct Signature {
    std::vector<Defs::TypeDesc> args;
    Defs::TypeDesc result;
  };

  struct Entry {
    std::string_view name;  // the key in signatures(), which lives to the end
    std::vector<Defs::Type> argTypes;
    Defs::Type result;
  };

  static constexpr int64_t kFirstId = 10;

  std::map<int64_t, Entry> byId;
  std::map<std::string, int64_t, std::less<>> byName;

  static const OFuncLibrary& instance();

  // 0 when the name is not registered.
  static int64_t findId(std::string_view name);
  // The number of argument types; 0 when the id is not registered.
  static uint32_t getArgCount(int64_t id);
  // Null when the id is not registered.
  static const Entry* findEntry(int64_t id);

  // float, int, bool, in this order.
  static const std::vector<BaseType>& baseTypes();
  // The name prefix of a base type: nothing for float, else its letter.
  static std::string prefix(const BaseType& base);
  static const std::map<std::string, char>& arithmeticOps();
  static const std::map<std::string, std::string>& comparisonOps();
  // Name to argument count.
  static const std::map<std::string, int>& vectorOps();
  static const std::map<std::string, int>& elementOps();
  // Every signature by name; the first entry added under a name stays.
  static const std::map<std::string, Signature>& signatures();

  // What the kernel-script parser asks of its library (see parser_func.h).
  static int64_t kindOfRole(OParserRole role);
  static std::optional<int64_t> findKind(std::string_view name);
  static std::string getName(int64_t kind);
  static uint32_t getChildrenCount(int64_t) { return 0; }
  static bool hasTypedChildren(int64_t) { return false; }
  static bool acceptsChild(uint32_t, int64_t) { return false; }
  static constexpr bool kSupportsArrays = true;

 private:
  OFuncLibrary();
  OFuncLibrary(const OFuncLibrary&) = delete;
  OFuncLibrary& operator=(const OFuncLibrary&) = delete;
  void _register();
  void _index();
  int64_t _idOf(const std::string& name, int64_t& counter);
  Defs::Type _convert(const Defs::TypeDesc& desc, int64_t& counter, std::map<std::string, int64_t>& templates);

  // The same lookups as byName and byId, for the parser's every identifier:
  // a hash by name, and the entries in a list indexed by id - kFirstId.
  std::unordered_map<std::string_view, int64_t> m_idByName;
  std::vector<const Entry*> m_entryByIndex;
};

extern template class OParserFunc<OFuncLibrary>;
