/*
 * Builds one table of function signatures, sorted by name, from a few hand-written entries and
 * from families generated over the float, int and bool base types and vector sizes 2 to 4. The
 * single instance walks the table in name order and gives each name an id counted up from
 * kFirstId. It converts every argument and result into a Defs::Type: a name that has an entry
 * becomes a custom type with that entry's id, and any other name becomes a template parameter
 * numbered within its signature. Indexes by name and by id then serve the static lookups.
 */
#include "parsers/parser_func/func_library.h"

#include <utility>

using Defs::TypeDesc;

template class OParserFunc<OFuncLibrary>;

namespace {

using SignatureTable = std::map<std::string, OFuncLibrary::Signature>;

// For example float with 3 gives "float3"; the generated entries use this same string both as a
// name and as a type.
std::string vectorName(const OFuncLibrary::BaseType& base, int size) { return base.name + std::to_string(size); }

void add(SignatureTable& table, const std::string& name, std::vector<TypeDesc> args, TypeDesc result) {
  // try_emplace keeps the first signature given for a name, so a later add of the same name
  // changes nothing.
  table.try_emplace(name, OFuncLibrary::Signature{std::move(args), std::move(result)});
}

// "_1" and "_2" are template parameters: names that no entry registers.
void addHandWritten(SignatureTable& table) {
  const TypeDesc t1("_1");
  const TypeDesc t2("_2");
  add(table, "image", {}, "image");
  add(table, "sample", {"image", "int2"}, "float4");
  add(table, "isample", {"image", "int2"}, "int4");
  // Template numbers here: "_1" first appears in argument 0 and becomes 0, and "_2" first appears
  // in argument 3 and becomes 1.
  add(table, "iter2",
      {t1, TypeDesc({t1}, Defs::TypeBool), TypeDesc({t1}, t1), t2, TypeDesc({t1, t2}, t2)}, t2);
  // withArrayDims(2) makes a two-dimensional array of "_1"; after conversion it has two zero
  // dimensions.
  add(table, "reduce2di", {t1.withArrayDims(2), t2, TypeDesc({t2, t1, "int2"}, t2)}, t2);
  // This is added before the generated families, so the generated float comparison of the same
  // name is dropped.
  add(table, "greater", {Defs::TypeFloat, Defs::TypeFloat}, Defs::TypeBool);
  add(table, "select", {Defs::TypeBool, t1, t1}, t1);
  add(table, "or", {Defs::TypeBool, Defs::TypeBool}, Defs::TypeBool);
  add(table, "if", {Defs::TypeBool, TypeDesc({}, t1), TypeDesc({}, t1)}, t1);
}

// The families, in their order; B runs over the base types, n over 2, 3, 4.
void addGenerated(SignatureTable& table) {
  const auto& bases = OFuncLibrary::baseTypes();
  for (const auto& b : bases) {
    for (int n = 2; n <= 4; ++n) {
      add(table, vectorName(b, n), std::vector<TypeDesc>(n, b.type), vectorName(b, n));
    }
  }
  for (const auto& [op, symbol] : OFuncLibrary::arithmeticOps()) {
    for (const auto& b : bases) {
      // Float ops carry no prefix: "add" is for floats and "iadd" for ints, then "iadd2" to
      // "iadd4" are for int vectors.
      std::string name = OFuncLibrary::prefix(b) + op;
      add(table, name, {b.type, b.type}, b.type);
      for (int n = 2; n <= 4; ++n) {
        add(table, name + std::to_string(n), {vectorName(b, n), vectorName(b, n)}, vectorName(b, n));
      }
    }
  }
  for (const auto& [op, text] : OFuncLibrary::comparisonOps()) {
    for (const auto& b : bases) {
      add(table, OFuncLibrary::prefix(b) + op, {b.type, b.type}, Defs::TypeBool);
    }
  }
  for (const auto& [op, count] : OFuncLibrary::vectorOps()) {
    for (const auto& b : bases) {
      for (int n = 2; n <= 4; ++n) {
        // dot takes two vectors and length takes one, and both give the scalar type; for example
        // "idot3" takes two int3 and returns an int.
        add(table, OFuncLibrary::prefix(b) + op + std::to_string(n), std::vector<TypeDesc>(count, vectorName(b, n)),
            b.type);
      }
    }
  }
  for (const auto& [op, count] : OFuncLibrary::elementOps()) {
    for (const auto& b : bases) {
      std::string name = OFuncLibrary::prefix(b) + op;
      add(table, name, std::vector<TypeDesc>(count, b.type), b.type);
      for (int n = 2; n <= 4; ++n) {
        add(table, name + std::to_string(n), std::vector<TypeDesc>(count, vectorName(b, n)), vectorName(b, n));
      }
    }
  }
  for (const auto& b : bases) {
    for (int n = 2; n <= 4; ++n) {
      for (int m = 1; m <= 4; ++m) {
        std::vector<TypeDesc> args{vectorName(b, n)};
        // n is the source vector size and m the count of int indices; "ipermute3_2" takes an int3
        // and two ints and returns an int2.
        args.insert(args.end(), m, Defs::TypeInt);
        TypeDesc result = m == 1 ? TypeDesc(b.type) : TypeDesc(vectorName(b, m));
        add(table, OFuncLibrary::prefix(b) + "permute" + std::to_string(n) + "_" + std::to_string(m), std::move(args),
            result);
      }
    }
  }
  for (const auto& s : bases) {
    for (const auto& d : bases) {
      // Only pairs of different base types are made, six in all; for example "convertfi3" turns a
      // float3 into an int3.
      if (s.type == d.type) {
        continue;
      }
      std::string name = std::string("convert") + s.letter + d.letter;
      add(table, name, {s.type}, d.type);
      for (int n = 2; n <= 4; ++n) {
        add(table, name + std::to_string(n), {vectorName(s, n)}, vectorName(d, n));
      }
    }
  }
}

}  // namespace

const std::vector<OFuncLibrary::BaseType>& OFuncLibrary::baseTypes() {
  static const std::vector<BaseType> bases{
      {Defs::TypeFloat, "float", 'f'}, {Defs::TypeInt, "int", 'i'}, {Defs::TypeBool, "bool", 'b'}};
  return bases;
}

std::string OFuncLibrary::prefix(const BaseType& base) {
  // Float gets an empty prefix; int and bool get their letter.
  return base.type == Defs::TypeFloat ? std::string() : std::string(1, base.letter);
}

const std::map<std::string, char>& OFuncLibrary::arithmeticOps() {
  static const std::map<std::string, char> ops{{"add", '+'}, {"sub", '-'}, {"mul", '*'}, {"div", '/'}};
  return ops;
}

const std::map<std::string, std::string>& OFuncLibrary::comparisonOps() {
  static const std::map<std::string, std::string> ops{{"greater", ">"}, {"less", "<"}, {"eq", "=="},
                                                      {"neq", "!="},    {"geq", ">="}, {"leq", "<="}};
  return ops;
}

const std::map<std::string, int>& OFuncLibrary::vectorOps() {
  static const std::map<std::string, int> ops{{"dot", 2}, {"length", 1}};
  return ops;
}

const std::map<std::string, int>& OFuncLibrary::elementOps() {
  static const std::map<std::string, int> ops{{"abs", 1}, {"min", 2}, {"max", 2}};
  return ops;
}

const std::map<std::string, OFuncLibrary::Signature>& OFuncLibrary::signatures() {
  // The table is built once, on first use; hand-written entries go in first, so they win any name
  // that a family also generates.
  static const SignatureTable table = [] {
    SignatureTable built;
    addHandWritten(built);
    addGenerated(built);
    return built;
  }();
  return table;
}

const OFuncLibrary& OFuncLibrary::instance() {
  // A function-local static, built in place: two threads asking first still
  // build it once, and neither sees it half built.
  static const OFuncLibrary library;
  return library;
}

OFuncLibrary::OFuncLibrary() {
  _register();
  _index();
}

void OFuncLibrary::_index() {
  for (const auto& [id, entry] : byId) {
    m_idByName.emplace(entry.name, id);
    // Ids are dense from kFirstId except for skipped numbers, whose slots stay null.
    std::size_t index = static_cast<std::size_t>(id - kFirstId);
    if (m_entryByIndex.size() <= index) {
      m_entryByIndex.resize(index + 1, nullptr);
    }
    m_entryByIndex[index] = &entry;
  }
}

// Gives a name its id the first time it is seen and the same id after that; the stored name is the
// table's own key, so the name must be registered.
int64_t OFuncLibrary::_idOf(const std::string& name, int64_t& counter) {
  auto found = byName.find(name);
  if (found != byName.end()) {
    return found->second;
  }
  int64_t id = counter++;
  byName.emplace(name, id);
  byId[id].name = signatures().find(name)->first;
  return id;
}

// Sub-descriptors of a function are taken from a work stack, the last first;
// template numbers follow the order in which their names are first met.
Defs::Type OFuncLibrary::_convert(const TypeDesc& desc, int64_t& counter, std::map<std::string, int64_t>& templates) {
  Defs::Type converted;
  std::vector<std::pair<const TypeDesc*, Defs::Type*>> work{{&desc, &converted}};
  while (!work.empty()) {
    auto [from, to] = work.back();
    work.pop_back();
    if (from->kind == Defs::TypeCustom) {
      if (signatures().contains(from->name)) {
        *to = Defs::Type::custom(_idOf(from->name, counter));
      } else {
        // Template numbers follow arrival order: in "select", "_1" first appears in argument 1 and
        // gets 0, and the result reuses 0.
        auto [slot, added] = templates.try_emplace(from->name, static_cast<int64_t>(templates.size()));
        *to = Defs::Type::templateParam(slot->second);
      }
    } else {
      *to = Defs::Type::plain(from->kind);
    }
    to->arrayDims.assign(from->arrayDims, 0);
    if (from->kind == Defs::TypeFunction) {
      // Each subTypes is sized once, before the addresses of its slots go on the stack.
      to->subTypes.resize(from->subTypes.size());
      for (std::size_t i = 0; i < from->subTypes.size(); ++i) {
        work.emplace_back(&from->subTypes[i], &to->subTypes.edit(i));
      }
    }
  }
  return converted;
}

void OFuncLibrary::_register() {
  int64_t counter = kFirstId;
  for (const auto& [name, signature] : signatures()) {
    bool hadId = byName.contains(name);  // met in an earlier signature
    int64_t id = _idOf(name, counter);
    // Such a name keeps its earlier id but still costs one counter step, so that number stays
    // unused and its index slot is null.
    if (hadId) {
      ++counter;  // the counter advances for every name walked
    }
    // A fresh map for each signature, shared by its arguments and its result, so one template name
    // has one number across them.
    std::map<std::string, int64_t> templates;
    std::vector<Defs::Type> args;
    for (const TypeDesc& arg : signature.args) {
      args.push_back(_convert(arg, counter, templates));
    }
    Defs::Type result = _convert(signature.result, counter, templates);
    Entry& entry = byId[id];
    entry.argTypes = std::move(args);
    entry.result = std::move(result);
  }
}

int64_t OFuncLibrary::findId(std::string_view name) {
  const auto& names = instance().m_idByName;
  auto found = names.find(name);
  // 0 marks a name without an entry; findKind turns it into nullopt.
  return found == names.end() ? 0 : found->second;
}

const OFuncLibrary::Entry* OFuncLibrary::findEntry(int64_t id) {
  const auto& entries = instance().m_entryByIndex;
  // Ids below kFirstId, past the last id, or on a skipped number all give null.
  if (id < kFirstId || static_cast<std::size_t>(id - kFirstId) >= entries.size()) {
    return nullptr;
  }
  return entries[static_cast<std::size_t>(id - kFirstId)];
}

uint32_t OFuncLibrary::getArgCount(int64_t id) {
  const Entry* entry = findEntry(id);
  return entry ? static_cast<uint32_t>(entry->argTypes.size()) : 0;
}

int64_t OFuncLibrary::kindOfRole(OParserRole role) {
  switch (role) {
    case OParserRole::Parameter:
      return 1;
    case OParserRole::Function:
      return 2;
    case OParserRole::Group:
      return 3;
    case OParserRole::ScriptCall:
      return 4;
    case OParserRole::Array:
      return 5;
    case OParserRole::Constant:
      return 6;
  }
  return 0;
}

std::optional<int64_t> OFuncLibrary::findKind(std::string_view name) {
  int64_t id = findId(name);
  return id == 0 ? std::nullopt : std::optional<int64_t>(id);
}

std::string OFuncLibrary::getName(int64_t kind) {
  const Entry* entry = findEntry(kind);
  return entry ? std::string(entry->name) : std::string();
}
