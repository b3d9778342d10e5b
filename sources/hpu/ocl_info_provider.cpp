// OpenCL C for translated scripts: one statement per entity, chosen by the
// form of its label (the first form that matches wins), and the kernel entry.

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "common/log.h"
#include "common/str_utils.h"
#include "hpu/hpu_opencl.h"
#include "parsers/parser_func/func_library.h"

using Provider = OHpuOpenCl::OclInfoProvider;

namespace {

bool isVectorWidth(std::string_view rest) { return rest.size() == 1 && rest[0] >= '2' && rest[0] <= '4'; }

std::string_view dropLeadingI(std::string_view label) {
  return !label.empty() && label[0] == 'i' ? label.substr(1) : label;
}

// "int2".."float4".
bool isVectorConstructor(std::string_view label) {
  for (std::string_view base : {"int", "float"}) {
    if (label.starts_with(base) && isVectorWidth(label.substr(base.size()))) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> operatorOf(std::string_view label) {
  if (label == "or") {
    return "||";
  }
  if (label == "and") {
    return "&&";
  }
  std::string_view l = dropLeadingI(label);
  for (const auto& [key, symbol] : OFuncLibrary::arithmeticOps()) {
    std::string_view rest = l.substr(std::min(l.size(), key.size()));
    if (l.starts_with(key) && (rest.empty() || isVectorWidth(rest))) {
      return std::string(1, symbol);
    }
  }
  for (const auto& [key, symbol] : OFuncLibrary::comparisonOps()) {
    if (l.starts_with(key)) {
      return symbol;
    }
  }
  return std::nullopt;
}

struct Swizzle {
  int sourceWidth;
  int resultWidth;
};

// "permute<n>_<m>" after one leading 'i'.
std::optional<Swizzle> swizzleOf(std::string_view label) {
  std::string_view l = dropLeadingI(label);
  if (!l.starts_with("permute") || l.size() != 10 || l[8] != '_') {
    return std::nullopt;
  }
  int n = l[7] - '0';
  int m = l[9] - '0';
  if (n < 2 || n > 4 || m < 1 || m > 4) {
    return std::nullopt;
  }
  return Swizzle{n, m};
}

// "convert", a source letter, a target letter and an optional width.
std::optional<std::string> conversionOf(std::string_view label) {
  if (!label.starts_with("convert") || label.size() < 9) {
    return std::nullopt;
  }
  std::string_view width = label.substr(9);
  if (!width.empty() && !isVectorWidth(width)) {
    return std::nullopt;
  }
  for (const OFuncLibrary::BaseType& base : OFuncLibrary::baseTypes()) {
    if (base.letter == label[8]) {
      return "convert_" + std::string(base.name) + std::string(width);
    }
  }
  return std::nullopt;
}

struct MathFunction {
  std::string name;
  int argCount;
};

std::optional<MathFunction> mathOf(std::string_view label) {
  std::string_view l = dropLeadingI(label);
  while (!l.empty() && std::isdigit(static_cast<unsigned char>(l.back()))) {
    l.remove_suffix(1);
  }
  std::string key(l);
  for (const auto* table : {&OFuncLibrary::elementOps(), &OFuncLibrary::vectorOps()}) {
    auto found = table->find(key);
    if (found != table->end()) {
      bool floatAbs = key == "abs" && !label.starts_with("i");
      return MathFunction{floatAbs ? "fabs" : key, found->second};
    }
  }
  return std::nullopt;
}

}  // namespace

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

  if (isVectorConstructor(label)) {
    lines.push_back(ctx.writeGenericCall(isReturn, type, name, "(" + label + ")", args));
    return;
  }
  if (auto op = operatorOf(label)) {
    std::string text = lhs;
    for (std::size_t i = 0; i < sargs.size(); ++i) {
      text += (i > 0 ? sep + *op + sep : std::string()) + sargs[i];
    }
    lines.push_back(text + ";");
    return;
  }
  if (auto swizzle = swizzleOf(label)) {
    if (!countFits(OASSERT(sargs.size() > 1))) {
      return;
    }
    std::string letters;
    bool valid = static_cast<int>(sargs.size()) == 1 + swizzle->resultWidth;
    for (std::size_t i = 1; valid && i < sargs.size(); ++i) {
      int64_t index = OStrUtils::toInt64(sargs[i].c_str());
      valid = index >= 0 && index < swizzle->sourceWidth;
      letters += valid ? "xyzw"[index] : '?';
    }
    if (valid) {
      lines.push_back(lhs + sargs[0] + "." + letters + ";");
      return;
    }
  }
  if (auto conversion = conversionOf(label)) {
    if (countFits(OASSERT(sargs.size() == 1))) {
      lines.push_back(lhs + *conversion + "(" + sargs[0] + ");");
    }
    return;
  }
  if (auto afi = mathOf(label)) {
    if (countFits(OASSERT(sargs.size() == static_cast<std::size_t>(afi->argCount)))) {
      lines.push_back(ctx.writeGenericCall(isReturn, type, name, afi->name, args));
    }
    return;
  }
  if (label == "select") {
    if (countFits(OASSERT(sargs.size() == 3))) {
      lines.push_back(lhs + sargs[0] + sep + "?" + sep + sargs[1] + sep + ":" + sep + sargs[2] + ";");
    }
    return;
  }
  if (label == "sample") {
    if (countFits(OASSERT(sargs.size() == 2))) {
      std::string sampler = ctx.nextName();
      lines.push_back("sampler_t " + sampler +
                      " = CLK_NORMALIZED_COORDS_FALSE|CLK_ADDRESS_CLAMP_TO_EDGE|CLK_FILTER_NEAREST;");
      lines.push_back(ctx.writeGenericCall(isReturn, type, name, "read_imagef", {args[0], Arg{sampler}, args[1]}));
    }
    return;
  }
  if (label == "reduce2di") {
    if (!countFits(OASSERT(sargs.size() == 3))) {
      return;
    }
    std::string w = name.empty() ? ctx.nextName() : name;
    std::string r = ctx.nextName();
    std::string c = ctx.nextName();
    lines.push_back(typeText + " " + w + sep + "=" + sep + sargs[1] + ";");
    lines.push_back(ctx.countedFor(r, "3"));
    lines.push_back(ctx.tab() + ctx.countedFor(c, "3"));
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
