#pragma once
// The parser of the functional script language: nested anonymous functions,
// calls and assignments, such as
//   (_p, _im) => { p2 = imul2(_p, int2(2, 2)); sample(_im, p2); }
// read in one pass, without a syntax tree, straight into a tree of entities:
// one per parameter, call, function, constant and array, each with a kind,
// its arguments encoded as tagged values (script_types.h) and its children.
// Calls do not nest in the tree: an argument that is itself a call or a
// function is a link to that entity's id, and the entity is an earlier
// sibling in the enclosing function's children.
//
// The parser is a template over a symbol library, which says which names are
// callable, the kind of each role, and how calls take arguments and children
// (the OParserLibrary concept below). The kernel-script library gives the
// plain language; a library whose calls have typed child slots (a block with
// a condition and a loop) makes calls with bodies, grouping what each slot
// holds.
//
// Ownership: the parser owns every entity's children array; entities handed
// out (getResult, the children of those) share it and stay valid until the
// parser is reset or destroyed. An entity's argument bytes live in the entity
// itself (24 bytes inline, more in its own heap block) together with their
// count, so a reader never reads bytes that were not written.
//
// Threads: a parser belongs to one thread at a time; the library it reads is
// read-only.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/byte_buffer.h"
#include "common/log.h"
#include "common/str_utils.h"
#include "parsers/parser_func/parse_cursor.h"
#include "parsers/parser_func/script_types.h"
#include "window/input.h"

// The roles an entity can play; the library gives each its kind. A call of a
// library name has the kind the library gives that name.
enum class OParserRole {
  Parameter = 0,
  Function = 1,  // also a reference to a library name written without a call
  Group = 2,     // several entities that fill one child slot
  ScriptCall = 3,
  Array = 4,
  Constant = 5,
};

template <class L>
concept OParserLibrary = requires(std::string_view name, int64_t kind, uint32_t count, OParserRole role) {
  { L::kindOfRole(role) } -> std::convertible_to<int64_t>;
  // The kind of a call of `name`; nothing when the name is not callable.
  { L::findKind(name) } -> std::same_as<std::optional<int64_t>>;
  // Arguments a call of `kind` takes at most; parameters of a reference.
  { L::getArgCount(kind) } -> std::convertible_to<uint32_t>;
  // The name of `kind` for messages; empty when it has none.
  { L::getName(kind) } -> std::convertible_to<std::string>;
  // Child slots of a call of `kind` (0: none).
  { L::getChildrenCount(kind) } -> std::convertible_to<uint32_t>;
  // The slots are named, one group each ("condition", "loop"), rather than
  // one slot for any number of children.
  { L::hasTypedChildren(kind) } -> std::same_as<bool>;
  // After `count` arguments, what follows belongs to the child slots.
  { L::acceptsChild(count, kind) } -> std::same_as<bool>;
  { L::kSupportsArrays } -> std::convertible_to<bool>;
};

// One parsed value of a script. See the roles for what `kind` means; the
// arguments of each kind:
//   parameter, function, group  none
//   script call                 TypeCustom (the callee's id), the arguments,
//                               then the TypeNone end marker
//   array                       the elements, then the end marker
//   constant                    one TypeLink
//   library call                one value per argument given, no end marker
struct OParserFuncEntity {
  int64_t id = 0;
  int64_t kind = 0;
  OByteBuffer args;
  const OParserFuncEntity* children = nullptr;  // owned by the parser
  uint32_t childCount = 0;
  std::size_t argsSize = 0;  // bytes of `args` in use

  OByteReader argsReader() const { return OByteReader(args.data(), args.data() + argsSize); }
  std::span<const OParserFuncEntity> childList() const { return {children, childCount}; }
};

template <OParserLibrary Library>
class OParserFunc {
 public:
  using Entity = OParserFuncEntity;

  // The kind of the root and of the empty result, in every instance.
  static constexpr int64_t kRootKind = 3;
  static constexpr std::size_t kSnippetSize = 200;

  enum State : int32_t {
    StateStatement = 0,        // statement start in a body or at top level
    StateAfterStatement = 1,   // after a statement value
    StateExpression = 2,       // a body that is one expression
    StateExpressionDone = 3,   // that expression is complete
    StateAssignment = 4,       // right side of an assignment
    StateAfterAssignment = 5,  //
    StateParameter = 6,        // a parameter name or ")" expected
    StateAfterParameter = 7,   //
    StateArgument = 8,         // call argument
    StateAfterArgument = 9,    //
    StateElement = 10,         // array element
    StateAfterElement = 11,    //
  };

  // One construct still open: the root, a function, a call or an array.
  struct Stage {
    State state = StateStatement;
    Entity val;
    uint32_t argCount = 0;      // arguments of a library call so far
    uint32_t userArgCount = 0;  // arguments of a script call so far
    bool hasScope = false;      // a function, or a call with child slots

    template <class Write>
    void appendArg(Write write) {
      OByteWriter writer(val.args, val.argsSize);
      write(writer);
      val.argsSize = writer.size();
    }
  };

  // One per function body, call with child slots, and the root.
  struct Scope {
    std::map<std::string, int64_t> symbols;
    // Bound to the next entity made in this scope: the left side of an
    // assignment, or a name standing alone that names nothing yet.
    std::string pendingName;
    std::vector<Entity> values;  // completed entities, in completion order
    uint32_t grouped = 0;        // child slots filled (calls with typed slots)
  };

  // Every message of failed parses, in order; callers may clear it.
  std::vector<std::string> errors;

  OParserFunc() { _init(); }
  OParserFunc(const OParserFunc&) = delete;
  OParserFunc& operator=(const OParserFunc&) = delete;

  // Parses a zero-terminated text. A further call goes on from the stacks as
  // this one left them (after success: more top-level statements), with ids
  // still counting.
  bool parse(const char* text);
  bool parse(const std::string& text) { return parse(text.c_str()); }

  // The last completed entity of the innermost scope (after a successful
  // parse, the last top-level one); when there is none, a new empty entity
  // of the root kind.
  Entity getResult();

  // Appends every message, each followed by a line feed.
  void joinErrors(std::string& out) const;

  // Makes `name` a visible symbol of the top level for what is parsed next,
  // replacing an earlier binding of that name.
  void bindGlobal(const std::string& name, const Entity& entity);

  // Back to a new parser's state; every entity handed out becomes invalid.
  void reset();

  std::size_t stageCount() const { return m_stages.size(); }
  std::size_t scopeCount() const { return m_scopes.size(); }

 private:
  struct Visible {
    std::size_t depth;  // the index of the scope that binds the name
    int64_t id;
  };
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };

  void _init();
  bool _act();
  bool _acceptValue(bool asStatement, State next);
  bool _closeBrace();
  bool _endExpression();
  bool _endOfArguments();
  bool _parameter();
  bool _parseArrow();
  bool _finishCall();
  bool _endCheck();

  bool _parseValue(bool asStatement);
  bool _parseName(bool asStatement);
  bool _startsNumber() const;
  bool _parseNumber();
  bool _openCall(std::string_view name, int64_t symbol, std::optional<int64_t> callable);
  bool _functionReference(int64_t kind);

  bool _endStage();
  void _closeStage();
  void _groupValues();
  void _popScope();
  void _adoptChildren(Entity& owner, std::vector<Entity>& values, std::size_t from);

  Entity _newEntity(OParserRole role) { return _newEntity(Library::kindOfRole(role)); }
  Entity _newEntity(int64_t kind) {
    Entity entity;
    entity.id = static_cast<int64_t>(m_nextId++);
    entity.kind = kind;
    return entity;
  }
  bool _isScriptCall(int64_t kind) const { return kind == Library::kindOfRole(OParserRole::ScriptCall); }
  int64_t _findSymbol(std::string_view name) const;
  bool _bindEntity(const std::string& name, int64_t id);
  bool _bindPending(int64_t id);
  bool _openStage(OParserRole role, State state);

  template <class Write>
  bool _pushArg(Write write);

  void _addError(std::string message) { errors.push_back(std::move(message)); }
  void _syntaxError(const char* at);

  uint64_t m_nextId = 2;
  std::deque<Scope> m_scopes;  // innermost last; the root first
  std::deque<Stage> m_stages;  // innermost last; the root first
  // Every children array of the tree, freed with the parser.
  std::vector<std::unique_ptr<Entity[]>> m_childArrays;
  // Each visible name and the scope that binds it. A name visible in one
  // scope cannot be bound in another, so one entry per name is enough, and
  // lookups do not walk the scopes (deep nesting stays linear).
  std::unordered_map<std::string, Visible, NameHash, std::equal_to<>> m_visible;
  OParseCursor m_cursor;
};

template <OParserLibrary Library>
void OParserFunc<Library>::_init() {
  Stage root;
  root.val.kind = kRootKind;
  root.hasScope = true;
  m_stages.push_back(std::move(root));
  m_scopes.emplace_back();
}

template <OParserLibrary Library>
void OParserFunc<Library>::reset() {
  m_stages.clear();
  m_scopes.clear();
  m_childArrays.clear();
  m_visible.clear();
  errors.clear();
  m_nextId = 2;
  _init();
}

template <OParserLibrary Library>
bool OParserFunc<Library>::parse(const char* text) {
  m_cursor.pos = text;
  if (!OParseUtils::isCode(m_cursor.current())) {
    return _endCheck();
  }
  do {
    m_cursor.skipBlanks();
    if (!_act()) {
      return false;
    }
  } while (OParseUtils::isCode(m_cursor.current()));
  return _endCheck();
}

// One step of the innermost stage on the byte under the cursor (which may be
// the terminating zero). Every path either consumes a byte, completes or
// opens something, or fails, so parsing always ends.
template <OParserLibrary Library>
bool OParserFunc<Library>::_act() {
  Stage& stage = m_stages.back();
  char c = m_cursor.current();
  switch (stage.state) {
    case StateStatement:
      return c == '}' ? _closeBrace() : _acceptValue(true, StateAfterStatement);
    case StateAfterStatement:
      if (c == ';' || c == '=') {
        stage.state = c == ';' ? StateStatement : StateAssignment;
        ++m_cursor.pos;
        return true;
      }
      break;
    case StateExpression:
      return _acceptValue(false, StateExpressionDone);
    case StateExpressionDone:
      return _endExpression();
    case StateAssignment:
      return _acceptValue(false, StateAfterAssignment);
    case StateAfterAssignment:
      if (c == ';') {
        stage.state = StateStatement;
        m_scopes.back().pendingName.clear();
        ++m_cursor.pos;
        return true;
      }
      break;
    case StateParameter:
      if (OParseUtils::isIdentifierStart(c)) {
        return _parameter();
      }
      [[fallthrough]];
    case StateAfterParameter:
      if (c == ')') {
        return _parseArrow();
      }
      if (c == ',' && stage.state == StateAfterParameter) {
        stage.state = StateParameter;
        ++m_cursor.pos;
        return true;
      }
      break;
    case StateArgument:
      return _acceptValue(false, StateAfterArgument);
    case StateAfterArgument:
      if (c == ',') {
        stage.state = StateArgument;
        ++m_cursor.pos;
        return true;
      }
      if (c == ')') {
        return _endOfArguments();
      }
      break;
    case StateElement:
      return _acceptValue(false, StateAfterElement);
    case StateAfterElement:
      if (c == ',') {
        stage.state = StateElement;
        ++m_cursor.pos;
        return true;
      }
      if (c == ']') {
        stage.state = StateElement;
        if (!_finishCall()) {
          return false;
        }
        ++m_cursor.pos;
        return true;
      }
      break;
    default:
      _addError("Unexpected state");
      return false;
  }
  _syntaxError(m_cursor.pos);
  return false;
}

// A value, after which the stage that was innermost before it (even when the
// value opened a new stage above it) takes the state `next`.
template <OParserLibrary Library>
bool OParserFunc<Library>::_acceptValue(bool asStatement, State next) {
  std::size_t before = m_stages.size() - 1;
  if (!_parseValue(asStatement)) {
    _syntaxError(m_cursor.pos);
    return false;
  }
  // A statement that opens a call with typed child slots ends with that
  // call's last "}" and needs no ";".
  bool opened = m_stages.size() > before + 1;
  if (asStatement && opened && Library::hasTypedChildren(m_stages.back().val.kind)) {
    next = StateStatement;
  }
  m_stages[before].state = next;
  return true;
}

template <OParserLibrary Library>
bool OParserFunc<Library>::_closeBrace() {
  // The root is never closed: a "}" too many is an error, and the root and
  // its scope stay whole for what the caller reads or parses next.
  if (m_stages.size() == 1) {
    _addError("Unexpected end of script");
    return false;
  }
  _endStage();
  if (m_stages.back().state == StateAfterStatement) {
    m_stages.back().state = StateStatement;  // a function statement needs no ";" after its "}"
  }
  ++m_cursor.pos;
  return true;
}

template <OParserLibrary Library>
bool OParserFunc<Library>::_endExpression() {
  if (_endStage()) {
    return true;
  }
  // A call with typed slots whose slot was one expression and that still
  // wants another: nothing here could fill it.
  _syntaxError(m_cursor.pos);
  return false;
}

template <OParserLibrary Library>
bool OParserFunc<Library>::_endOfArguments() {
  Stage& stage = m_stages.back();
  if (stage.hasScope && Library::acceptsChild(stage.argCount, stage.val.kind)) {
    // What was made inside the parentheses is the first child group; a body
    // follows, in braces or as one expression.
    _groupValues();
    ++m_cursor.pos;
    m_cursor.skipBlanks();
    if (m_cursor.current() == '{') {
      stage.state = StateStatement;
      ++m_cursor.pos;
    } else {
      stage.state = StateExpression;
    }
    return true;
  }
  if (stage.hasScope) {
    _syntaxError(m_cursor.pos);  // a call with child slots, but not all its arguments
    return false;
  }
  stage.state = StateArgument;
  if (!_finishCall()) {
    return false;
  }
  ++m_cursor.pos;
  return true;
}

template <OParserLibrary Library>
bool OParserFunc<Library>::_parameter() {
  const char* end = OParseUtils::scanIdentifier(m_cursor.pos);
  std::string name(m_cursor.pos, end);
  Entity parameter = _newEntity(OParserRole::Parameter);
  if (!_bindEntity(name, parameter.id)) {
    _addError(OStrUtils::format("Value: \"%s\" is declared before", name.c_str()));
    return false;
  }
  m_scopes.back().values.push_back(std::move(parameter));
  m_cursor.pos = end;
  m_stages.back().state = StateAfterParameter;
  return true;
}

template <OParserLibrary Library>
bool OParserFunc<Library>::_parseArrow() {
  ++m_cursor.pos;
  m_cursor.skipBlanks();
  if (m_cursor.pos[0] != '=' || m_cursor.pos[1] != '>') {
    _syntaxError(m_cursor.pos);
    return false;
  }
  m_cursor.pos += 2;
  m_cursor.skipBlanks();
  if (m_cursor.current() == '{') {
    m_stages.back().state = StateStatement;
    ++m_cursor.pos;
  } else {
    m_stages.back().state = StateExpression;
  }
  return true;
}

// The ")" of a call or the "]" of an array: the entity is complete and goes
// to the innermost scope (a call has none of its own, so that is the scope
// of the function around it).
template <OParserLibrary Library>
bool OParserFunc<Library>::_finishCall() {
  Stage& stage = m_stages.back();
  bool endMarker = stage.state == StateElement || _isScriptCall(stage.val.kind);
  if (endMarker && !_pushArg([](OByteWriter& w) { return Defs::writeEnd(w); })) {
    _addError("Cannot push end of args for array");
    return false;
  }
  m_scopes.back().values.push_back(std::move(stage.val));
  m_stages.pop_back();
  return true;
}

template <OParserLibrary Library>
bool OParserFunc<Library>::_endCheck() {
  if ((m_stages.size() > 1 || m_scopes.size() > 1) && m_stages.back().state == StateExpressionDone) {
    _endStage();
  }
  if (m_stages.size() == 1 && m_scopes.size() == 1) {
    return true;
  }
  _addError("Unexpected end of code");
  return false;
}

template <OParserLibrary Library>
bool OParserFunc<Library>::_parseValue(bool asStatement) {
  char c = m_cursor.current();
  if (OParseUtils::isIdentifierStart(c)) {
    return _parseName(asStatement);
  }
  if (_startsNumber()) {
    return _parseNumber();
  }
  if (c == '(') {
    if (!_openStage(OParserRole::Function, StateParameter)) {
      return false;
    }
    m_stages.back().hasScope = true;
    m_scopes.emplace_back();
    ++m_cursor.pos;
    return true;
  }
  if (c == '[') {
    if (!Library::kSupportsArrays) {
      _addError("Arrays are not supported");
      return false;
    }
    if (!_openStage(OParserRole::Array, StateElement)) {
      return false;
    }
    ++m_cursor.pos;
    return true;
  }
  return true;  // an empty value: nothing made, nothing consumed
}

template <OParserLibrary Library>
bool OParserFunc<Library>::_parseName(bool asStatement) {
  const char* end = OParseUtils::scanIdentifier(m_cursor.pos);
  std::string_view name(m_cursor.pos, static_cast<std::size_t>(end - m_cursor.pos));
  m_cursor.pos = end;
  m_cursor.skipBlanks();

  if (name.starts_with("Key")) {
    OKeyCode key = OInput::nameToKey(std::string(name.substr(3)));
    if (key != KeyUnknown) {
      return _pushArg([key](OByteWriter& w) { return Defs::writeInt(w, key); });
    }
  }
  // A library name wins over a symbol of that name, called or not, so the
  // symbols are only looked at for other names.
  std::optional<int64_t> callable = Library::findKind(name);
  if (callable) {
    return m_cursor.current() == '(' ? _openCall(name, 0, callable) : _functionReference(*callable);
  }
  int64_t symbol = _findSymbol(name);
  if (m_cursor.current() == '(') {
    return _openCall(name, symbol, callable);
  }
  if (symbol != 0) {
    State state = m_stages.back().state;
    if (state == StateArgument || state == StateElement) {
      return _pushArg([symbol](OByteWriter& w) { return Defs::writeLink(w, symbol); });
    }
    if (state == StateStatement || state == StateExpression) {
      Entity constant = _newEntity(OParserRole::Constant);
      OByteWriter writer(constant.args);
      Defs::writeLink(writer, symbol);
      constant.argsSize = writer.size();
      m_scopes.back().values.push_back(std::move(constant));
      return true;
    }
    _addError("Incorrect stage for non-callable symbol!");
    return false;
  }
  if (asStatement) {
    m_scopes.back().pendingName = name;
    return true;
  }
  return false;
}

// A digit, or a '-' or '.' whose next byte that is not a blank is a digit,
// or a '-' directly followed by '.' and a digit.
template <OParserLibrary Library>
bool OParserFunc<Library>::_startsNumber() const {
  const char* p = m_cursor.pos;
  if (OParseUtils::isDigit(*p)) {
    return true;
  }
  if (*p != '-' && *p != '.') {
    return false;
  }
  if (p[0] == '-' && p[1] == '.' && OParseUtils::isDigit(p[2])) {
    return true;
  }
  ++p;
  while (OParseUtils::isBlank(*p)) {
    ++p;
  }
  return OParseUtils::isDigit(*p);
}

// An optional '-', digits and at most one '.'; no exponent, no hexadecimal,
// no '+'. Read in the classic form whatever the process's locale; an integer
// beyond the 64-bit range is clamped to it, as strtoll does.
template <OParserLibrary Library>
bool OParserFunc<Library>::_parseNumber() {
  const char* begin = m_cursor.pos;
  const char* p = begin + (*begin == '-' ? 1 : 0);
  bool hasDot = false;
  for (;; ++p) {
    if (OParseUtils::isDigit(*p)) {
      continue;
    }
    if (*p != '.') {
      break;
    }
    if (hasDot) {
      m_cursor.pos = p;
      return false;
    }
    hasDot = true;
  }
  m_cursor.pos = p;
  std::string text(begin, p);
  if (hasDot) {
    double value = OStrUtils::toDouble(text.c_str());
    return _pushArg([value](OByteWriter& w) { return Defs::writeFloat(w, value); });
  }
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    value = text[0] == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return _pushArg([value](OByteWriter& w) { return Defs::writeInt(w, value); });
}

template <OParserLibrary Library>
bool OParserFunc<Library>::_openCall(std::string_view name, int64_t symbol, std::optional<int64_t> callable) {
  int64_t kind = 0;
  if (callable) {
    kind = *callable;
  } else if (symbol != 0) {
    kind = Library::kindOfRole(OParserRole::ScriptCall);
  } else {
    _addError(OStrUtils::format("Unexpected identifier: \"%.*s\"", static_cast<int>(name.size()), name.data()));
    return false;
  }
  uint32_t slots = Library::getChildrenCount(kind);
  if (slots != 0 && !Library::hasTypedChildren(kind)) {
    // Its children could not be told from the statements after it.
    _addError(OStrUtils::format("Block %s cannot be called in a script", Library::getName(kind).c_str()));
    return false;
  }
  Stage stage;
  stage.state = StateArgument;
  stage.val = _newEntity(kind);
  if (!callable) {
    OByteWriter writer(stage.val.args);
    Defs::writeCustom(writer, symbol);  // the callee, not counted as an argument
    stage.val.argsSize = writer.size();
  }
  if (!_bindPending(stage.val.id)) {
    return false;
  }
  stage.hasScope = slots != 0;
  m_stages.push_back(std::move(stage));
  if (slots != 0) {
    m_scopes.emplace_back();
  }
  ++m_cursor.pos;
  return true;
}

// A library name without a call stands for a function of as many parameters
// as the name takes, whose body calls it with them. It is bound like any
// other value: to the pending name, or as an argument of the call around it.
template <OParserLibrary Library>
bool OParserFunc<Library>::_functionReference(int64_t kind) {
  uint32_t count = Library::getArgCount(kind);
  Entity function = _newEntity(OParserRole::Function);
  std::vector<Entity> children;
  for (uint32_t i = 0; i < count; ++i) {
    children.push_back(_newEntity(OParserRole::Parameter));
  }
  Entity call = _newEntity(kind);
  {
    OByteWriter writer(call.args);
    for (uint32_t i = 0; i < count; ++i) {
      Defs::writeLink(writer, children[i].id);
    }
    call.argsSize = writer.size();
  }
  children.push_back(std::move(call));
  _adoptChildren(function, children, 0);
  if (!_bindPending(function.id)) {
    return false;
  }
  m_scopes.back().values.push_back(std::move(function));
  return true;
}

// Where a function body or a single expression ends. A stage without typed
// child slots closes at once; one with them first groups what its last slot
// holds, and closes once every slot is filled. True when it closed.
template <OParserLibrary Library>
bool OParserFunc<Library>::_endStage() {
  int64_t kind = m_stages.back().val.kind;
  if (Library::hasTypedChildren(kind)) {
    _groupValues();
    if (m_scopes.back().grouped < Library::getChildrenCount(kind)) {
      return false;
    }
  }
  _closeStage();
  return true;
}

// The values of the stage's scope become its children; the scope goes, and
// the entity joins the values of the scope around it.
template <OParserLibrary Library>
void OParserFunc<Library>::_closeStage() {
  Stage& stage = m_stages.back();
  if (!OASSERT(m_stages.size() > 1 && stage.hasScope)) {
    return;
  }
  OASSERT(!stage.val.children);
  _adoptChildren(stage.val, m_scopes.back().values, 0);
  _popScope();
  m_scopes.back().values.push_back(std::move(stage.val));
  m_stages.pop_back();
}

// The values of the innermost scope that no slot holds yet fill the next
// slot: one value stays as it is, several become one group.
template <OParserLibrary Library>
void OParserFunc<Library>::_groupValues() {
  Scope& scope = m_scopes.back();
  int64_t diff = static_cast<int64_t>(scope.values.size()) - scope.grouped;
  if (!OASSERT(diff > 0)) {
    return;
  }
  ++scope.grouped;
  if (diff == 1) {
    return;
  }
  Entity group = _newEntity(OParserRole::Group);
  _adoptChildren(group, scope.values, scope.values.size() - static_cast<std::size_t>(diff));
  scope.values.push_back(std::move(group));
}

template <OParserLibrary Library>
void OParserFunc<Library>::_popScope() {
  std::size_t depth = m_scopes.size() - 1;
  for (const auto& [name, id] : m_scopes.back().symbols) {
    auto found = m_visible.find(name);
    if (found != m_visible.end() && found->second.depth == depth) {
      m_visible.erase(found);
    }
  }
  m_scopes.pop_back();
}

// Moves values[from..] into a new children array of `owner`; none gives no
// array.
template <OParserLibrary Library>
void OParserFunc<Library>::_adoptChildren(Entity& owner, std::vector<Entity>& values, std::size_t from) {
  std::size_t count = values.size() - from;
  if (count == 0) {
    return;
  }
  auto array = std::make_unique<Entity[]>(count);
  for (std::size_t i = 0; i < count; ++i) {
    array[i] = std::move(values[from + i]);
  }
  values.resize(from);
  owner.children = array.get();
  owner.childCount = static_cast<uint32_t>(count);
  m_childArrays.push_back(std::move(array));
}

template <OParserLibrary Library>
int64_t OParserFunc<Library>::_findSymbol(std::string_view name) const {
  auto found = m_visible.find(name);
  return found == m_visible.end() ? 0 : found->second.id;
}

// A named entity enters the innermost scope's symbols; an unnamed one inside
// a call's or an array's argument list becomes an argument, unless the call
// takes it as a child (then it reaches the call through the call's scope).
template <OParserLibrary Library>
bool OParserFunc<Library>::_bindEntity(const std::string& name, int64_t id) {
  if (!name.empty()) {
    if (_findSymbol(name) != 0) {
      _addError(OStrUtils::format("Parameter %s is already used", name.c_str()));
      return false;
    }
    m_scopes.back().symbols.emplace(name, id);
    m_visible.emplace(name, Visible{m_scopes.size() - 1, id});
    return true;
  }
  const Stage& stage = m_stages.back();
  if (stage.state != StateArgument && stage.state != StateElement) {
    return true;
  }
  if (Library::acceptsChild(stage.argCount, stage.val.kind)) {
    return true;
  }
  return _pushArg([id](OByteWriter& w) { return Defs::writeLink(w, id); });
}

template <OParserLibrary Library>
bool OParserFunc<Library>::_bindPending(int64_t id) {
  std::string name = std::move(m_scopes.back().pendingName);
  m_scopes.back().pendingName.clear();
  return _bindEntity(name, id);
}

template <OParserLibrary Library>
bool OParserFunc<Library>::_openStage(OParserRole role, State state) {
  Stage stage;
  stage.state = state;
  stage.val = _newEntity(role);
  if (!_bindPending(stage.val.id)) {
    return false;
  }
  m_stages.push_back(std::move(stage));
  return true;
}

template <OParserLibrary Library>
template <class Write>
bool OParserFunc<Library>::_pushArg(Write write) {
  Stage& stage = m_stages.back();
  if (stage.state != StateArgument && stage.state != StateElement) {
    _addError(OStrUtils::format("Argument list is not expected for stage #%d", static_cast<int>(stage.state)));
    return false;
  }
  bool scriptCall = stage.state == StateArgument && _isScriptCall(stage.val.kind);
  if (stage.state == StateArgument && !scriptCall) {
    uint32_t limit = Library::getArgCount(stage.val.kind);
    if (stage.argCount >= limit) {
      _addError(OStrUtils::format("Block %s takes only %d arguments", Library::getName(stage.val.kind).c_str(),
                                  static_cast<int>(limit)));
      return false;
    }
  }
  stage.appendArg(write);
  ++(scriptCall ? stage.userArgCount : stage.argCount);
  return true;
}

template <OParserLibrary Library>
void OParserFunc<Library>::_syntaxError(const char* at) {
  std::size_t length = std::strlen(at);
  std::string message = "Syntax error: @ \"";
  if (length <= kSnippetSize) {
    message.append(at, length);
  } else {
    message.append(at, kSnippetSize);
    message += "...";
  }
  message += "\"";
  _addError(std::move(message));
}

template <OParserLibrary Library>
typename OParserFunc<Library>::Entity OParserFunc<Library>::getResult() {
  const Scope& scope = m_scopes.back();
  if (!scope.values.empty()) {
    return scope.values.back();
  }
  Entity empty;
  empty.id = static_cast<int64_t>(++m_nextId);
  empty.kind = kRootKind;
  return empty;
}

template <OParserLibrary Library>
void OParserFunc<Library>::joinErrors(std::string& out) const {
  for (const std::string& message : errors) {
    out += message;
    out += '\n';
  }
}

template <OParserLibrary Library>
void OParserFunc<Library>::bindGlobal(const std::string& name, const Entity& entity) {
  m_scopes.front().symbols[name] = entity.id;
  m_visible[name] = Visible{0, entity.id};
}
