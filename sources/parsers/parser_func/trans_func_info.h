#pragma once
// Translation of a parsed kernel script (the entity tree of OParserFunc over
// OFuncLibrary) into the source text of a target language. The walk gives
// every entity a resolved type (from literals, library signatures and
// template bindings), names the entities that need one, turns values that a
// nested function uses from around it into extra trailing parameters
// (closure conversion), and hands every statement and every function to a
// provider that writes the target text:
//
//   class MyProvider : public OTransFuncInfo<MyProvider> {
//     virtual std::string writeKernel(Context&, int depth, const std::string& resultType,
//                                     const std::string& name, const std::vector<std::string>& decls,
//                                     const std::vector<std::string>& lines);
//     void writeCall(Context&, bool isReturn, const Defs::Type& type, const std::string& name,
//                    const std::string& label, const std::vector<Arg>& args,
//                    const std::vector<std::string>& bodyLines, std::vector<std::string>& lines);
//   };
//
// The walk is iterative (an explicit frame stack), so nesting depth never
// deepens the call stack. A translation keeps all its state in its own
// objects and only reads the library: any thread may translate.
//
// Errors: every message goes to the caller's error text. A translation that
// produced any message fails (empty result), so nothing that is known to be
// wrong reaches the device compiler.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/byte_buffer.h"
#include "common/log.h"
#include "parsers/parser_func/func_library.h"
#include "parsers/parser_func/parser_func.h"
#include "parsers/parser_func/script_types.h"
#include "parsers/parser_func/type_system.h"

class OTransFuncTypes {
 public:
  // Entity kinds the walk reads; any other kind (10 and up) is the id of the
  // library function it calls.
  static constexpr int64_t kParameter = 1;
  static constexpr int64_t kFunction = 2;
  static constexpr int64_t kScriptCall = 4;
  static constexpr int64_t kArray = 5;
  static constexpr int64_t kConstant = 6;
  // Array literals nest at most this deep (an array of rows).
  static constexpr std::size_t kMaxArrayDims = 2;

  struct EntityInfo;

  // One argument of a statement: literal target text, or the entity whose
  // name stands for it (text then empty). Both empty: nothing could be read.
  struct Arg {
    std::string text;
    EntityInfo* ref = nullptr;
  };

  struct Var {
    Defs::Type type = Defs::Type::none();
    std::string name;
  };

  // One per entity. The label is the callee's name for a call, "<lambda>",
  // "<constant>", "<array>", or empty for a parameter (empty marks one).
  // paramNames, bodyLines and captures are filled for functions only, when
  // their own frame closes.
  struct EntityInfo {
    Var var;
    std::string label;
    std::vector<Arg> args;
    std::vector<std::string> paramNames;
    std::vector<std::string> bodyLines;
    std::vector<Arg> captures;
  };

  struct Context {
    Context(const OFuncLibrary& library, bool pretty, std::string& error)
        : library(library), pretty(pretty), error(error) {}

    const OFuncLibrary& library;
    std::string counter;  // the last name drawn
    bool pretty;
    // Every entity walked so far: its kind and record.
    std::unordered_map<int64_t, std::pair<int64_t, EntityInfo*>> entities;
    std::string& error;
    // Set by a writer that could not write a statement.
    bool writeFailed = false;
    // The target's name for a named type of the library, when it is not the
    // library's own (a provider's static customTypeName, when it has one).
    std::string (*customTypeName)(std::string_view libraryName) = nullptr;

    // Names run "a".."z", "A".."Z", "aa".."aZ", "b0".."bZ", ...; names the
    // library or the target language reserve are skipped.
    std::string nextName();
    // "_" and the next name when pretty, else the next name.
    std::string paramName();
    std::string indent(int level) const { return pretty ? std::string(static_cast<std::size_t>(level), '\t') : ""; }
    std::string sep() const { return pretty ? " " : ""; }
    std::string nl() const { return pretty ? "\n" : ""; }
    std::string tab() const { return pretty ? "\t" : ""; }
    std::string join(const std::vector<std::string>& items) const;

    // The target name of a type; one "*" per array dimension beyond the
    // first `knownSizes`. A custom id the library lacks appends a message
    // and gives an empty text.
    std::string typeText(const Defs::Type& type, std::size_t knownSizes);

    // The name of the referred entity, or the literal text.
    static std::string argText(const Arg& arg);
    static std::vector<std::string> argTexts(const std::vector<Arg>& args);

    std::string assignLhs(bool isReturn, const std::string& typeText, const std::string& name,
                          const std::vector<int32_t>& knownSizes) const;
    std::string assign(const std::string& a, const std::string& b) const { return a + sep() + "=" + sep() + b; }
    std::string writeFunction(int level, const std::string& resultType, const std::string& name,
                              const std::vector<std::string>& decls, const std::vector<std::string>& lines) const;
    // A call of the function an argument refers to, with the given
    // arguments followed by that function's captures.
    std::string callArg(const Arg& function, std::vector<std::string> given) const;
    std::string forHeader(const std::string& init, const std::string& condition, const std::string& step,
                          bool brace) const;
    std::string countedFor(const std::string& variable, const std::string& bound) const;
    // The statement of a call by name, an array literal or a constant.
    std::string writeGenericCall(bool isReturn, const Defs::Type& type, const std::string& name,
                                 const std::string& label, const std::vector<Arg>& args);
  };

  // Literal texts of the target language. Floats keep the "%f" look
  // (1.5f, 2.0f) when that reads back as the same value, and otherwise take
  // the shortest text that does; both ignore the process locale.
  static std::string floatLiteral(double value);

 protected:
  // One function being walked (or the root's).
  struct Frame {
    const OParserFuncEntity* entity = nullptr;
    std::vector<EntityInfo*> infos;
    std::size_t next = 0;
  };

  // Owns every record of one translation, so references into closed frames
  // stay valid until the translation ends.
  struct Records {
    std::deque<EntityInfo> all;
    EntityInfo* add() { return &all.emplace_back(); }
  };
};

template <class Provider>
class OTransFuncInfo : public OTransFuncTypes {
 public:
  // Translates `root` (its children are the top function's parameters and
  // body; its own kind is not looked at). On success: the text of every
  // nested function, then the top function's; `signature` receives the top
  // function's parameter types and its result type. Any error leaves the
  // result empty with the messages appended to `error`.
  std::string translate(const OFuncLibrary& library, const OParserFuncEntity& root, std::string& error, bool pretty,
                        std::vector<Defs::Type>& signature);

 private:
  enum class Step { Continue, Done, Stop };

  Provider& _provider() { return static_cast<Provider&>(*this); }

  Step _handleChild(Context& ctx, std::deque<Frame>& frames, Records& records);
  bool _handleScriptCall(Context& ctx, const OParserFuncEntity& child, EntityInfo& info, OTypeSystem& ts);
  bool _handleLibraryCall(Context& ctx, const OParserFuncEntity& child, EntityInfo& info, OTypeSystem& ts,
                          bool isLast);
  Step _closeFrame(Context& ctx, std::deque<Frame>& frames, std::string& nested, std::string& result,
                   std::vector<Defs::Type>& signature);
  // `valueType`, when given, receives the type the argument turned out to have.
  Arg _resolveArg(Context& ctx, const Defs::ArgValue& value, const Defs::Type& definedType, OTypeSystem& ts,
                  Defs::Type* valueType = nullptr);
  static std::string _entityPrefix(int64_t id, const std::string& name);
  static void _stop(Context& ctx, const std::string& message) { ctx.error += message; }
};

// ---------------------------------------------------------------------------

template <class Provider>
std::string OTransFuncInfo<Provider>::translate(const OFuncLibrary& library, const OParserFuncEntity& root,
                                                std::string& error, bool pretty, std::vector<Defs::Type>& signature) {
  std::string errorBefore = error;
  error.clear();
  Context ctx(library, pretty, error);
  if constexpr (requires { Provider::customTypeName(std::string_view()); }) {
    ctx.customTypeName = &Provider::customTypeName;
  }
  Records records;
  std::deque<Frame> frames;
  frames.push_back(Frame{&root, {}, 0});
  std::string nested;
  std::string result;
  Step step = Step::Continue;
  while (step == Step::Continue) {
    Frame& top = frames.back();
    step = top.next < top.entity->childCount ? _handleChild(ctx, frames, records)
                                             : _closeFrame(ctx, frames, nested, result, signature);
  }
  bool failed = step == Step::Stop || !error.empty() || ctx.writeFailed;
  error = errorBefore + error;
  if (failed) {
    signature.clear();
    return {};
  }
  return result;
}

template <class Provider>
std::string OTransFuncInfo<Provider>::_entityPrefix(int64_t id, const std::string& name) {
  return "Entity #" + std::to_string(static_cast<uint64_t>(id)) + "(\"" + name;
}

template <class Provider>
typename OTransFuncInfo<Provider>::Step OTransFuncInfo<Provider>::_handleChild(Context& ctx, std::deque<Frame>& frames,
                                                                               Records& records) {
  Frame& frame = frames.back();
  const OParserFuncEntity& child = frame.entity->children[frame.next];
  bool isLast = frame.next + 1 == frame.entity->childCount;
  ++frame.next;
  EntityInfo* info = records.add();
  frame.infos.push_back(info);
  ctx.entities[child.id] = {child.kind, info};
  OTypeSystem ts;
  switch (child.kind) {
    case kParameter:
      info->var.name = ctx.paramName();
      return Step::Continue;
    case kFunction:
      info->var.name = ctx.nextName();
      info->var.type = Defs::Type::plain(Defs::TypeFunction);
      info->label = "<lambda>";
      frames.push_back(Frame{&child, {}, 0});  // walked before the next sibling
      return Step::Continue;
    case kScriptCall:
      return _handleScriptCall(ctx, child, *info, ts) ? Step::Continue : Step::Stop;
    case kArray:
    case kConstant: {
      const Defs::Type any = Defs::Type::templateParam(0);
      OByteReader reader = child.argsReader();
      Defs::ArgValue value;
      if (child.kind == kConstant) {
        info->var.name = ctx.nextName();
        info->label = "<constant>";
        if (Defs::readArg(reader, value)) {
          info->args.push_back(_resolveArg(ctx, value, any, ts));
        }
        const Defs::Type* bound = ts.binding(0);
        if (!bound) {
          OASSERT(!"Constant type must always be defined");
          _stop(ctx, _entityPrefix(child.id, info->var.name) + "\"): constant type must always be defined");
          return Step::Stop;
        }
        info->var.type = *bound;
        return Step::Continue;
      }
      int32_t count = 0;
      while (Defs::readArg(reader, value) && value.tag != Defs::TypeNone) {
        info->args.push_back(_resolveArg(ctx, value, any, ts));
        ++count;
      }
      info->var.name = ctx.nextName();
      info->label = "<array>";
      if (const Defs::Type* bound = ts.binding(0)) {
        info->var.type = *bound;
        info->var.type.arrayDims.push_back(count);
      }
      // Rows are written inline into their array's initialiser, and no
      // function reads more than two dimensions; deeper literals would only
      // make the text grow with the square of their depth.
      const std::vector<int32_t>& dims = info->var.type.arrayDims;
      if (dims.size() > kMaxArrayDims) {
        _stop(ctx, _entityPrefix(child.id, info->var.name) + "\"): an array literal has at most " +
                       std::to_string(kMaxArrayDims) + " dimensions, this one " + std::to_string(dims.size()));
        return Step::Stop;
      }
      if (dims.size() > 1 && std::find(dims.begin(), dims.end(), 0) != dims.end()) {
        _stop(ctx, _entityPrefix(child.id, info->var.name) + "\"): the rows of an array literal differ in length");
        return Step::Stop;
      }
      return Step::Continue;
    }
    default:
      return _handleLibraryCall(ctx, child, *info, ts, isLast) ? Step::Continue : Step::Stop;
  }
}

template <class Provider>
bool OTransFuncInfo<Provider>::_handleScriptCall(Context& ctx, const OParserFuncEntity& child, EntityInfo& info,
                                                 OTypeSystem& ts) {
  OByteReader reader = child.argsReader();
  Defs::ArgValue value;
  Defs::readArg(reader, value);
  Defs::DataType dt = value.tag;
  OASSERT(dt == Defs::TypeCustom);
  int64_t calleeId = value.integer;
  auto found = ctx.entities.find(calleeId);
  if (found == ctx.entities.end()) {
    _stop(ctx, "Undefined function ID#: " + std::to_string(static_cast<uint64_t>(calleeId)));
    return false;
  }
  EntityInfo& callee = *found->second.second;
  std::vector<Defs::Type> argTypes;
  Defs::Type resultType;
  if (!callee.var.type.splitFunction(argTypes, resultType)) {
    _stop(ctx, _entityPrefix(calleeId, callee.var.name) + "\") is not callable");
    return false;
  }
  auto typeIt = argTypes.begin();
  while (Defs::readArg(reader, value) && value.tag != Defs::TypeNone) {
    if (typeIt == argTypes.end()) {
      _stop(ctx, _entityPrefix(calleeId, callee.var.name) + "\"): too many arguments provided");
      return false;
    }
    if (!OASSERT(!typeIt->isTemplate())) {
      _stop(ctx, "DEV: resolve template in function by call if fires");
      return false;
    }
    Defs::Type given;
    info.args.push_back(_resolveArg(ctx, value, *typeIt, ts, &given));
    if (typeIt->isNone() && !given.isNone() && !given.isTemplate()) {
      // A parameter the function never used takes the type it is given.
      callee.var.type.subTypes.edit(static_cast<std::size_t>(typeIt - argTypes.begin())) = given;
    }
    ++typeIt;
  }
  if (typeIt != argTypes.end()) {
    _stop(ctx, _entityPrefix(calleeId, callee.var.name) + "\"): too few arguments provided");
    return false;
  }
  for (const Arg& capture : callee.captures) {
    info.args.push_back(Arg{{}, capture.ref});
  }
  info.var.type = resultType;
  info.var.name = ctx.nextName();
  info.label = callee.var.name;
  return true;
}

template <class Provider>
bool OTransFuncInfo<Provider>::_handleLibraryCall(Context& ctx, const OParserFuncEntity& child, EntityInfo& info,
                                                  OTypeSystem& ts, bool isLast) {
  auto found = ctx.library.byId.find(child.kind);
  if (found == ctx.library.byId.end()) {
    _stop(ctx, "Unknown block type ID: " + std::to_string(static_cast<uint64_t>(child.kind)));
    return false;
  }
  const OFuncLibrary::Entry& function = found->second;
  info.label = std::string(function.name);
  OByteReader reader = child.argsReader();
  for (const Defs::Type& argType : function.argTypes) {
    Defs::ArgValue value;
    if (!Defs::readArg(reader, value) || value.tag == Defs::TypeNone) {
      _stop(ctx, _entityPrefix(child.id, info.label) + "\"): too few arguments provided");
      return false;
    }
    info.args.push_back(_resolveArg(ctx, value, argType, ts));
  }
  if (function.result.isTemplate()) {
    if (const Defs::Type* bound = ts.binding(function.result.id)) {
      info.var.type = *bound;
    } else {
      OASSERT(!"Return type template must depend on input templates");
    }
  }
  if (isLast && info.var.type.isNone()) {
    info.var.type = function.result;
  }
  return true;
}

// A function value whose parameter nothing used has no type for it; it takes
// the type the expected signature gives that position (through the bindings
// made so far), so its declaration is complete.
inline void fillUnusedParameters(Defs::Type& function, const Defs::Type& expected, const OTypeSystem& ts) {
  bool bothFunctions = function.flags == 0 && function.id == Defs::TypeFunction && expected.flags == 0 &&
                       expected.id == Defs::TypeFunction;
  if (!bothFunctions || function.subTypes.size() != expected.subTypes.size()) {
    return;
  }
  for (std::size_t i = 0; i + 1 < function.subTypes.size(); ++i) {
    if (!function.subTypes[i].isNone()) {
      continue;
    }
    const Defs::Type* given = &expected.subTypes[i];
    if (given->isTemplate()) {
      given = ts.binding(given->id);
    }
    if (given && !given->isNone() && !given->isTemplate()) {
      function.subTypes.edit(i) = *given;
    }
  }
}

template <class Provider>
typename OTransFuncInfo<Provider>::Arg OTransFuncInfo<Provider>::_resolveArg(Context& ctx,
                                                                             const Defs::ArgValue& value,
                                                                             const Defs::Type& _definedType,
                                                                             OTypeSystem& ts,
                                                                             Defs::Type* valueType) {
  Arg arg;
  Defs::Type ctp;
  if ((value.tag == Defs::TypeInt || value.tag == Defs::TypeFloat) &&
      _definedType == Defs::Type::plain(Defs::TypeBool)) {
    // The scripts write bools as numbers. Any number but zero is true, as
    // every conversion to bool reads it; written as it stands, a 2 would sit
    // in a bool vector that holds 0 and 1 only, and 2 == 1 would compare two
    // trues as different.
    arg.text = (value.tag == Defs::TypeInt ? value.integer != 0 : value.real != 0.0) ? "1" : "0";
    if (valueType) {
      *valueType = _definedType;
    }
    return arg;
  }
  switch (value.tag) {
    case Defs::TypeBool:
      arg.text = value.boolean ? "1" : "0";
      ctp = Defs::Type::plain(Defs::TypeBool);
      break;
    case Defs::TypeInt:
      if (_definedType == Defs::Type::plain(Defs::TypeFloat)) {
        // A whole number where a float is due is that float: 1 / 2 in the
        // target language would be integer division, fabs(1) ambiguous.
        arg.text = floatLiteral(static_cast<double>(value.integer));
        ctp = Defs::Type::plain(Defs::TypeFloat);
        break;
      }
      arg.text = std::to_string(value.integer);
      ctp = Defs::Type::plain(Defs::TypeInt);
      break;
    case Defs::TypeFloat:
      arg.text = floatLiteral(value.real);
      ctp = Defs::Type::plain(Defs::TypeFloat);
      break;
    case Defs::TypeString:
      arg.text = "\"" + value.text + "\"";
      ctp = Defs::Type::plain(Defs::TypeString);
      break;
    case Defs::TypeLink: {
      auto itLink = ctx.entities.find(value.integer);
      if (itLink == ctx.entities.end()) {
        ctx.error += "Unknown link ID: " + std::to_string(static_cast<uint64_t>(value.integer));
        return {};
      }
      EntityInfo& target = *itLink->second.second;
      if (target.var.name.empty()) {
        target.var.name = ctx.nextName();  // a library call gets its name when it is used
      }
      Defs::Type& type = target.var.type;
      if (type.isNone()) {
        const OFuncLibrary::Entry* function = OFuncLibrary::findEntry(itLink->second.first);
        if (function) {
          type = function->result;
          OCHECK(ts.resolveTypes(&itLink->second.second->var.type, &_definedType));
        } else if (!_definedType.isNone() && !_definedType.isTemplate()) {
          type = _definedType;
        }
      } else {
        fillUnusedParameters(type, _definedType, ts);
        OCHECK(ts.resolveTypes(&itLink->second.second->var.type, &_definedType));
      }
      arg.ref = &target;
      if (valueType) {
        *valueType = type;
      }
      return arg;
    }
    case Defs::TypeCustom:
      OASSERT(!"Not implemented!");
      return {};
    default:
      return {};
  }
  if (_definedType.isTemplate()) {
    OCHECK(ts.resolveTypes(&ctp, &_definedType));
  }
  if (valueType) {
    *valueType = ctp;
  }
  return arg;
}

template <class Provider>
typename OTransFuncInfo<Provider>::Step OTransFuncInfo<Provider>::_closeFrame(Context& ctx, std::deque<Frame>& frames,
                                                                              std::string& nested, std::string& result,
                                                                              std::vector<Defs::Type>& signature) {
  Frame& frame = frames.back();
  bool isRoot = frames.size() == 1;
  EntityInfo* owner = isRoot ? nullptr : frames[frames.size() - 2].infos.back();
  std::vector<std::string> paramNames;
  std::vector<EntityInfo*> params;
  std::vector<std::string> lines;
  std::string resultTypeText;
  std::unordered_set<std::string> seen;  // names met so far in this frame
  auto capture = [&](const Arg& arg) {
    if (!owner || !arg.ref || !seen.insert(arg.ref->var.name).second) {
      return;
    }
    owner->captures.push_back(Arg{{}, arg.ref});
  };
  for (std::size_t i = 0; i < frame.infos.size(); ++i) {
    EntityInfo& entry = *frame.infos[i];
    bool isLastEntry = i + 1 == frame.infos.size();
    if (entry.label.empty()) {
      params.push_back(&entry);
      paramNames.push_back(entry.var.name);
      if (owner) {
        owner->var.type.subTypes.push_back(entry.var.type);
      }
    } else {
      if (isLastEntry && entry.label == "<lambda>") {
        // A function's value is a function: no target function returns one.
        std::string function = owner ? "Function \"" + owner->var.name + "\"" : std::string("The top function");
        _stop(ctx, function + ", nested " + std::to_string(frames.size() - 1) +
                       " deep, returns a function: kernel functions return values only");
        return Step::Stop;
      }
      if (isLastEntry) {
        resultTypeText = ctx.typeText(entry.var.type, 0);
        if (owner) {
          owner->var.type.subTypes.push_back(entry.var.type);
        }
      }
      for (const Arg& arg : entry.args) {
        capture(arg);
      }
      for (const Arg& arg : entry.captures) {
        capture(arg);
      }
      if (entry.label != "<lambda>") {
        _provider().writeCall(ctx, isLastEntry, entry.var.type, entry.var.name, entry.label, entry.args,
                              entry.bodyLines, lines);
      } else {
        std::vector<Defs::Type> argTypes;
        Defs::Type resultType;
        if (!entry.var.type.splitFunction(argTypes, resultType)) {
          OASSERT(!"Unexpected");
        } else {
          std::vector<std::string> decls;
          for (std::size_t p = 0; p < argTypes.size() && p < entry.paramNames.size(); ++p) {
            decls.push_back(ctx.typeText(argTypes[p], 0) + " " + entry.paramNames[p]);
          }
          for (const Arg& c : entry.captures) {
            decls.push_back(ctx.typeText(c.ref->var.type, 0) + " " + c.ref->var.name);
          }
          nested += _provider().writeKernel(ctx, static_cast<int>(frames.size()), ctx.typeText(resultType, 0),
                                            entry.var.name, decls, entry.bodyLines);
        }
      }
    }
    if (owner) {
      seen.insert(entry.var.name);
    }
  }
  if (!isRoot) {
    owner->paramNames = std::move(paramNames);
    owner->bodyLines = std::move(lines);
    frames.pop_back();
    return Step::Continue;
  }
  std::vector<std::string> decls;
  for (std::size_t p = 0; p < params.size(); ++p) {
    Defs::Type& type = params[p]->var.type;
    if (type.isNone()) {
      // The kernel entry passes the position, then the images, whether the
      // script reads them or not.
      type = Defs::Type::custom(OFuncLibrary::findId(p == 0 ? "int2" : "image"));
    }
    signature.push_back(type);
    decls.push_back(ctx.typeText(type, 0) + " " + params[p]->var.name);
  }
  if (frame.infos.empty()) {
    _stop(ctx, "Top function cannot be empty");
    return Step::Stop;
  }
  signature.push_back(frame.infos.back()->var.type);
  frames.pop_back();
  std::string name = ctx.nextName();
  result = nested + _provider().writeKernel(ctx, 0, resultTypeText, name, decls, lines);
  return Step::Done;
}
