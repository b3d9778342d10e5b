// OpenCL C for translated scripts: one statement per entity, chosen by the
// library family of its label, and the kernel entry.
//
// OpenCL C has no bool vectors, no convert_bool, no dot or length of
// integers, and abs of an int vector is an unsigned vector. So:
//   - boolN values are intN whose components are 0 or 1; every function that
//     makes one keeps them so, and bool arithmetic is the logic it stands for
//     (add: or, sub: exclusive or, mul: and);
//   - integer dot products are written out; an integer length is the floor
//     of the square root of the sum of squares (taken in 64 bits by an exact
//     helper function);
//   - conversions to bool compare with zero.
// Library names with no value at all (dividing booleans, making an image in a
// kernel) and permutations whose index is outside the source are refused with
// a message naming the function.

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/log.h"
#include "common/str_utils.h"
#include "hpu/hpu_opencl.h"
#include "parsers/parser_func/func_library.h"

using Provider = OHpuOpenCl::OclInfoProvider;

namespace {

const char* const kComponents = "xyzw";

// Exact floor of the square root, digit by digit: no float root (a float
// holds 24 bits, the sums of squares up to 64). The result fits an int
// wherever the length does.
const char* const kIsqrtName = "qn_isqrt";
const std::vector<std::string> kIsqrtLines{
    "ulong r = 0;",
    "ulong bit = (ulong)1 << 62;",
    "while (bit > s) bit >>= 2;",
    "for (; bit != 0; bit >>= 2) if (s >= r + bit) { s -= r + bit; r = (r >> 1) + bit; } else r >>= 1;",
    "return (int)r;",
};

enum class Family { Constructor, Arithmetic, Comparison, Reduction, Element, Permute, Conversion, Other };

// What a library name is made of (the families the library generates).
struct Form {
  Family family = Family::Other;
  const OFuncLibrary::BaseType* base = nullptr;    // the operands' base type (the source of a conversion)
  const OFuncLibrary::BaseType* target = nullptr;  // a conversion's target
  std::string key;                                 // the operation's key in its library table
  int width = 0;                                   // 0 for scalars
  int resultWidth = 0;                             // permutations: components taken
};

// "", or a single digit 2 to 4 (then its value in `width`).
bool widthSuffix(std::string_view rest, int& width) {
  if (rest.empty()) {
    width = 0;
    return true;
  }
  if (rest.size() == 1 && rest[0] >= '2' && rest[0] <= '4') {
    width = rest[0] - '0';
    return true;
  }
  return false;
}

const OFuncLibrary::BaseType* baseOfLetter(char letter) {
  for (const OFuncLibrary::BaseType& base : OFuncLibrary::baseTypes()) {
    if (base.letter == letter) {
      return &base;
    }
  }
  return nullptr;
}

template <class Table>
bool matchKey(const Table& table, std::string_view rest, bool scalar, bool vector, Form& form) {
  for (const auto& entry : table) {
    const std::string& key = entry.first;
    int width = 0;
    if (rest.starts_with(key) && widthSuffix(rest.substr(key.size()), width) && (width == 0 ? scalar : vector)) {
      form.key = key;
      form.width = width;
      return true;
    }
  }
  return false;
}

Form formOf(std::string_view label) {
  Form form;
  const auto& bases = OFuncLibrary::baseTypes();
  for (const OFuncLibrary::BaseType& base : bases) {
    int width = 0;
    std::string_view name(base.name);
    if (label.starts_with(name) && widthSuffix(label.substr(name.size()), width) && width > 0) {
      return Form{Family::Constructor, &base, nullptr, {}, width, 0};
    }
  }
  if (label.starts_with("convert") && label.size() >= 9) {
    const OFuncLibrary::BaseType* source = baseOfLetter(label[7]);
    const OFuncLibrary::BaseType* target = baseOfLetter(label[8]);
    int width = 0;
    if (source && target && source != target && widthSuffix(label.substr(9), width)) {
      return Form{Family::Conversion, source, target, {}, width, 0};
    }
  }
  // The int and bool prefixes first: the float prefix is empty.
  for (auto it = bases.rbegin(); it != bases.rend(); ++it) {
    std::string prefix = OFuncLibrary::prefix(*it);
    if (!label.starts_with(prefix)) {
      continue;
    }
    std::string_view rest = label.substr(prefix.size());
    form.base = &*it;
    if (matchKey(OFuncLibrary::arithmeticOps(), rest, true, true, form)) {
      form.family = Family::Arithmetic;
      return form;
    }
    if (matchKey(OFuncLibrary::comparisonOps(), rest, true, false, form)) {
      form.family = Family::Comparison;
      return form;
    }
    if (matchKey(OFuncLibrary::vectorOps(), rest, false, true, form)) {
      form.family = Family::Reduction;
      return form;
    }
    if (matchKey(OFuncLibrary::elementOps(), rest, true, true, form)) {
      form.family = Family::Element;
      return form;
    }
    if (rest.size() == 10 && rest.starts_with("permute") && rest[8] == '_') {
      int n = rest[7] - '0';
      int m = rest[9] - '0';
      if (n >= 2 && n <= 4 && m >= 1 && m <= 4) {
        return Form{Family::Permute, &*it, nullptr, {}, n, m};
      }
    }
  }
  return Form{};
}

// The OpenCL type of a value of `base` and `width` components (0: scalar).
std::string clType(const OFuncLibrary::BaseType& base, int width) {
  if (width == 0) {
    return base.name;
  }
  return (base.type == Defs::TypeBool ? std::string("int") : std::string(base.name)) + std::to_string(width);
}

std::string zeroOf(const OFuncLibrary::BaseType& base) { return base.type == Defs::TypeFloat ? "0.0f" : "0"; }

}  // namespace

std::string Provider::customTypeName(std::string_view libraryName) {
  // boolN is intN of 0 and 1: OpenCL C has no bool vectors.
  if (libraryName.size() == 5 && libraryName.starts_with("bool")) {
    return "int" + std::string(libraryName.substr(4));
  }
  return std::string(libraryName);
}

void Provider::_needHelper(Context& ctx, const std::string& name, const std::string& resultType,
                           const std::vector<std::string>& decls, const std::vector<std::string>& lines) {
  for (const std::string& have : m_helperNames) {
    if (have == name) {
      return;
    }
  }
  m_helperNames.push_back(name);
  m_helpers += ctx.writeFunction(0, resultType, name, decls, lines);
}

std::string Provider::writeKernel(Context& ctx, int depth, const std::string& resultType, const std::string& name,
                                  const std::vector<std::string>& decls, const std::vector<std::string>& lines) {
  std::string text = ctx.writeFunction(0, resultType, name, decls, lines);
  if (depth != 0) {
    return text;
  }
  if (!OASSERT(m_imageCount > 0)) {
    ctx.writeFailed = true;
    return {};
  }
  std::vector<std::string> kernelParams;
  std::vector<std::string> callArgs;
  std::vector<std::string> images;
  for (int i = 0; i < m_imageCount; ++i) {
    images.push_back(ctx.paramName());
    kernelParams.push_back("__read_only image2d_t " + images.back());
  }
  std::string position = ctx.nextName();
  std::string output = ctx.paramName();
  kernelParams.push_back("__write_only image2d_t " + output);
  callArgs.push_back(position);
  callArgs.insert(callArgs.end(), images.begin(), images.end());
  bool isFloat = !resultType.empty() && resultType[0] == 'f';
  std::string value = name + "(" + ctx.join(callArgs) + ")";
  // Image writes take four components: fewer are padded with zeros (a
  // one- or two-channel image keeps only the first ones).
  int width = 1;
  if (!resultType.empty() && resultType.back() >= '2' && resultType.back() <= '4') {
    width = resultType.back() - '0';
  }
  if (width < 4) {
    std::string padded = (isFloat ? "(float4)(" : "(int4)(") + value;
    for (int i = width; i < 4; ++i) {
      padded += ',';
      padded += ctx.sep();
      padded += isFloat ? "0.0f" : "0";
    }
    value = padded + ")";
  }
  if (!isFloat) {
    value = "convert_uint4(" + value + ")";
  }
  std::vector<std::string> body{
      "int2 " + position + ctx.sep() + "=" + ctx.sep() + "(int2)(get_global_id(0), get_global_id(1));",
      std::string("write_image") + (isFloat ? "f" : "ui") + "(" + ctx.join({output, position, value}) + ");"};
  return text + ctx.writeFunction(0, "__kernel void", "myKernel", kernelParams, body);
}

void Provider::writeCall(Context& ctx, bool isReturn, const Defs::Type& type, const std::string& name,
                         const std::string& label, const std::vector<Arg>& args, const std::vector<std::string>&,
                         std::vector<std::string>& lines) {
  const std::string typeText = ctx.typeText(type, 0);
  const std::string lhs = ctx.assignLhs(isReturn, typeText, name, {});
  const std::vector<std::string> sargs = Context::argTexts(args);
  const std::string sep = ctx.sep();
  // A form whose argument count does not fit writes nothing; the
  // translation then fails rather than hand the compiler a broken kernel.
  auto countFits = [&](bool fits) {
    if (!fits) {
      ctx.writeFailed = true;
    }
    return fits;
  };
  auto refuse = [&](const std::string& why) { ctx.error += "\"" + label + "\": " + why; };
  auto binary = [&](const std::string& op) { return sargs[0] + sep + op + sep + sargs[1]; };

  // Script functions, constants and arrays: their labels are drawn names,
  // which never equal a library name.
  if (!ctx.library.byName.contains(label)) {
    lines.push_back(ctx.writeGenericCall(isReturn, type, name, label, args));
    return;
  }
  const Form form = formOf(label);
  const bool isBool = form.base && form.base->type == Defs::TypeBool;
  const bool isInt = form.base && form.base->type == Defs::TypeInt;
  switch (form.family) {
    case Family::Constructor:
      lines.push_back(ctx.writeGenericCall(isReturn, type, name, "(" + clType(*form.base, form.width) + ")", args));
      return;
    case Family::Arithmetic: {
      if (!countFits(OASSERT(sargs.size() == 2))) {
        return;
      }
      std::string op(1, OFuncLibrary::arithmeticOps().at(form.key));
      if (isBool) {
        if (form.key == "div") {
          refuse("booleans have no division (nothing can be divided by false)");
          return;
        }
        op = form.key == "add" ? "|" : form.key == "sub" ? "^" : "&";
      }
      lines.push_back(lhs + binary(op) + ";");
      return;
    }
    case Family::Comparison:
      if (countFits(OASSERT(sargs.size() == 2))) {
        lines.push_back(lhs + binary(OFuncLibrary::comparisonOps().at(form.key)) + ";");
      }
      return;
    case Family::Reduction: {
      bool isDot = form.key == "dot";
      if (!countFits(OASSERT(sargs.size() == (isDot ? 2u : 1u)))) {
        return;
      }
      if (!isInt && !isBool) {
        lines.push_back(ctx.writeGenericCall(isReturn, type, name, form.key, args));
        return;
      }
      // Written out component by component: a.x * b.x + a.y * b.y ... (for
      // bools: some pair set in both; a length: some component set).
      std::string sum;
      for (int i = 0; i < form.width; ++i) {
        std::string x = sargs[0] + "." + kComponents[i];
        std::string term;
        if (isDot) {
          std::string product = x + sep + (isBool ? "&" : "*") + sep + sargs[1] + "." + kComponents[i];
          term = isBool ? "(" + product + ")" : product;
        } else {
          // The squares are summed in 64 bits: a length that fits an int
          // can have squares that do not.
          term = isBool ? x : "(ulong)((long)" + x + sep + "*" + sep + x + ")";
        }
        sum += (i > 0 ? sep + (isBool ? "|" : "+") + sep : std::string()) + term;
      }
      if (isInt && !isDot) {
        _needHelper(ctx, kIsqrtName, "int", {"ulong s"}, kIsqrtLines);
        sum = std::string(kIsqrtName) + "(" + sum + ")";
      }
      lines.push_back(lhs + sum + ";");
      return;
    }
    case Family::Element: {
      int count = OFuncLibrary::elementOps().at(form.key);
      if (!countFits(OASSERT(sargs.size() == static_cast<std::size_t>(count)))) {
        return;
      }
      if (isBool) {
        // abs is the value itself; min and max of 0 and 1 are and, or.
        lines.push_back(lhs + (form.key == "abs" ? sargs[0] : binary(form.key == "min" ? "&" : "|")) + ";");
        return;
      }
      if (form.key != "abs") {
        lines.push_back(ctx.writeGenericCall(isReturn, type, name, form.key, args));
        return;
      }
      if (!isInt) {
        lines.push_back(ctx.writeGenericCall(isReturn, type, name, "fabs", args));
        return;
      }
      // abs of ints is unsigned; vectors do not convert back by themselves.
      lines.push_back(form.width == 0 ? lhs + "abs(" + sargs[0] + ");"
                                      : lhs + "convert_" + clType(*form.base, form.width) + "(abs(" + sargs[0] + "));");
      return;
    }
    case Family::Permute: {
      if (!countFits(OASSERT(sargs.size() > 1)) ||
          !countFits(OASSERT(sargs.size() == static_cast<std::size_t>(1 + form.resultWidth)))) {
        return;
      }
      std::vector<std::string> parts;
      bool literal = true;
      for (std::size_t i = 1; i < sargs.size(); ++i) {
        if (args[i].ref) {
          literal = false;
          // An index known only when the kernel runs: the component it
          // names, 0 when it names none.
          std::string chain;
          for (int c = 0; c < form.width; ++c) {
            chain += sargs[i] + sep + "==" + sep + std::to_string(c) + sep + "?" + sep + sargs[0] + "." +
                     kComponents[c] + sep + ":" + sep;
          }
          parts.push_back("(" + chain + zeroOf(*form.base) + ")");
          continue;
        }
        int64_t index = OStrUtils::toInt64(sargs[i].c_str());
        if (index < 0 || index >= form.width || sargs[i].empty()) {
          refuse("component index " + sargs[i] + " is outside 0 to " + std::to_string(form.width - 1));
          return;
        }
        parts.push_back(std::string(1, kComponents[index]));
      }
      if (literal) {
        std::string letters;
        for (const std::string& part : parts) {
          letters += part;
        }
        lines.push_back(lhs + sargs[0] + "." + letters + ";");
        return;
      }
      if (form.resultWidth == 1) {
        lines.push_back(lhs + parts[0] + ";");
        return;
      }
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].size() == 1) {
          parts[i] = sargs[0] + "." + parts[i];
        }
      }
      lines.push_back(lhs + "(" + clType(*form.base, form.resultWidth) + ")(" + ctx.join(parts) + ");");
      return;
    }
    case Family::Conversion: {
      if (!countFits(OASSERT(sargs.size() == 1))) {
        return;
      }
      const std::string& x = sargs[0];
      if (form.target->type == Defs::TypeBool) {
        // Any value but zero is true; a bool vector holds 1 for true.
        std::string test = x + sep + "!=" + sep + zeroOf(*form.base);
        lines.push_back(lhs + (form.width == 0 ? test : "-(" + test + ")") + ";");
        return;
      }
      if (form.base->type == Defs::TypeBool && form.width == 0) {
        lines.push_back(lhs + "(" + form.target->name + ")(" + x + ");");
        return;
      }
      lines.push_back(lhs + "convert_" + clType(*form.target, form.width) + "(" + x + ");");
      return;
    }
    case Family::Other:
      break;
  }

  if (label == "or") {
    if (countFits(OASSERT(sargs.size() == 2))) {
      lines.push_back(lhs + binary("||") + ";");
    }
    return;
  }
  if (label == "image") {
    refuse("a kernel cannot make an image");
    return;
  }
  if (label == "select") {
    if (countFits(OASSERT(sargs.size() == 3))) {
      lines.push_back(lhs + sargs[0] + sep + "?" + sep + sargs[1] + sep + ":" + sep + sargs[2] + ";");
    }
    return;
  }
  if (label == "sample" || label == "isample") {
    if (!countFits(OASSERT(sargs.size() == 2))) {
      return;
    }
    std::string sampler = ctx.nextName();
    lines.push_back("sampler_t " + sampler +
                    " = CLK_NORMALIZED_COORDS_FALSE|CLK_ADDRESS_CLAMP_TO_EDGE|CLK_FILTER_NEAREST;");
    if (label == "sample") {
      lines.push_back(ctx.writeGenericCall(isReturn, type, name, "read_imagef", {args[0], Arg{sampler}, args[1]}));
      return;
    }
    // The channels' 8-bit values. Captured frames are normalised images, a
    // script's integer result is an integer image, and reading either the
    // other's way gives values that mean nothing: the image tells which.
    std::string read = "(" + ctx.join({sargs[0], sampler, sargs[1]}) + ")";
    lines.push_back(lhs + "get_image_channel_data_type(" + sargs[0] + ")" + sep + "==" + sep + "CLK_UNSIGNED_INT8" +
                    sep + "?" + sep + "convert_int4(read_imageui" + read + ")" + sep + ":" + sep +
                    "convert_int4_rte(read_imagef" + read + sep + "*" + sep + "255.0f);");
    return;
  }
  if (label == "reduce2di") {
    if (!countFits(OASSERT(sargs.size() == 3))) {
      return;
    }
    // The loops run over the array's own rows and columns.
    const std::vector<int32_t> none;
    const std::vector<int32_t>& dims = args[0].ref ? args[0].ref->var.type.arrayDims : none;
    if (dims.size() != 2 || dims[0] <= 0 || dims[1] <= 0) {
      refuse("the first argument must be an array of rows of one length");
      return;
    }
    std::string w = name.empty() ? ctx.nextName() : name;
    std::string r = ctx.nextName();
    std::string c = ctx.nextName();
    lines.push_back(typeText + " " + w + sep + "=" + sep + sargs[1] + ";");
    lines.push_back(ctx.countedFor(r, std::to_string(dims[1])));
    lines.push_back(ctx.tab() + ctx.countedFor(c, std::to_string(dims[0])));
    lines.push_back(ctx.indent(2) +
                    ctx.assign(w, ctx.callArg(args[2], {w, sargs[0] + "[" + r + "][" + c + "]",
                                                        "(int2)(" + r + "," + sep + c + ")"})) +
                    ";");
    lines.push_back(ctx.tab() + "}");
    lines.push_back("}");
    if (isReturn) {
      lines.push_back("return " + w + ";");
    }
    return;
  }
  if (label == "iter2") {
    if (!countFits(OASSERT(sargs.size() == 5))) {
      return;
    }
    std::string i = ctx.nextName();
    std::string w = name.empty() ? ctx.nextName() : name;
    // A literal start index has no entity of its own; the condition's
    // parameter has the type the index takes.
    const EntityInfo* condition = args[1].ref;
    Defs::Type indexType = args[0].ref ? args[0].ref->var.type
                           : condition && !condition->var.type.subTypes.empty()
                               ? condition->var.type.subTypes[0]
                               : Defs::Type::none();
    std::string t = ctx.typeText(indexType, 0);
    lines.push_back(typeText + " " + w + sep + "=" + sep + sargs[3] + ";");
    lines.push_back(ctx.forHeader(t + " " + i + sep + "=" + sep + sargs[0], ctx.callArg(args[1], {i}),
                                  ctx.assign(i, ctx.callArg(args[2], {i})), false));
    lines.push_back(ctx.tab() + ctx.assign(w, ctx.callArg(args[4], {i, w})) + ";");
    if (isReturn) {
      lines.push_back("return " + w + ";");
    }
    return;
  }
  if (label == "if") {
    if (countFits(OASSERT(sargs.size() == 3))) {
      lines.push_back(lhs + sargs[0] + sep + "?" + sep + ctx.callArg(args[1], {}) + sep + ":" + sep +
                      ctx.callArg(args[2], {}) + ";");
    }
    return;
  }
  lines.push_back(ctx.writeGenericCall(isReturn, type, name, label, args));
}
