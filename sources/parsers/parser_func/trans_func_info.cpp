/*
 * Supplies the text helpers that translation providers build target source from, and floatLiteral.
 * nextName draws identifiers from a counter kept in the context; typeText and argText turn types
 * and entities into text, and assignLhs, writeFunction, callArg, forHeader and writeGenericCall
 * assemble statements and functions from them. Spacing, newlines and indents come from helpers
 * that give empty text unless pretty is set, so the same calls yield compact or readable text.
 */
#include "parsers/parser_func/trans_func_info.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "common/str_utils.h"

namespace {

// Keywords and built-ins of OpenCL C that a drawn name could spell before the
// names grow longer than three characters; a variable of such a name would
// not compile, or would hide the built-in the generated text calls.
bool isTargetWord(std::string_view name) {
  static constexpr std::string_view kWords[] = {"do", "if", "for", "int", "abs", "min", "max", "dot"};
  for (std::string_view word : kWords) {
    if (word == name) {
      return true;
    }
  }
  return false;
}

// Each character after the first runs 0..9, a..z, A..Z, then carries; the first never holds a
// digit, since only a carry writes '0' and never at position 0. Examples: "z" gives "A", "b9"
// gives "ba", "aZ" gives "b0", "Z" gives "aa".
void advance(std::string& counter) {
  if (counter.empty()) {
    counter.assign(1, 'a');
    return;
  }
  for (std::size_t i = counter.size(); i-- > 0;) {
    char& c = counter[i];
    if (c == '9') {
      c = 'a';
      return;
    }
    if (c == 'z') {
      c = 'A';
      return;
    }
    if (c != 'Z') {
      ++c;
      return;
    }
    if (i == 0) {
      c = 'a';
      counter.push_back('a');
      return;
    }
    c = '0';  // carries into the character before
  }
}

}  // namespace

std::string OTransFuncTypes::Context::nextName() {
  do {
    // A skipped name is used up as well, so it is never drawn later either.
    advance(counter);
  } while (library.byName.contains(counter) || isTargetWord(counter));
  return counter;
}

std::string OTransFuncTypes::Context::paramName() {
  // Parameters draw from the same counter as every other name, so the pretty "_c" means no other
  // entity is named "c".
  std::string name(pretty ? 1 : 0, '_');
  return name.append(nextName());
}

std::string OTransFuncTypes::Context::join(const std::vector<std::string>& items) const {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out += ',';
      out += sep();
    }
    out += items[i];
  }
  return out;
}

std::string OTransFuncTypes::Context::typeText(const Defs::Type& type, std::size_t knownSizes) {
  std::string text;
  if (type.flags & Defs::Type::kCustom) {
    auto found = library.byId.find(type.id);
    if (found == library.byId.end()) {
      error += "Entity symbol \"" + std::to_string(static_cast<uint64_t>(type.id)) + "\" of argument is not defined";
      return {};
    }
    // The library's "image" always becomes OpenCL's read-only 2D image type; other names go
    // through the provider's mapping when one is set.
    text = found->second.name == "image" ? "__read_only image2d_t"
           : customTypeName              ? customTypeName(found->second.name)
                                         : std::string(found->second.name);
  } else if (type.id == Defs::TypeFunction) {
    text = "<function>";
  } else {
    switch (type.id) {
      case Defs::TypeBool:
        text = "bool";
        break;
      case Defs::TypeInt:
        text = "int";
        break;
      case Defs::TypeFloat:
        text = "float";
        break;
      case Defs::TypeString:
        text = "string";
        break;
      case Defs::TypeLink:
        text = "*";
        break;
      case Defs::TypeCustom:
        text = "struct";
        break;
      default:
        text = "???";
        break;
    }
  }
  // Example: a float with two dimensions and knownSizes 1 gives "float*", because assignLhs writes
  // the known size as brackets.
  for (std::size_t i = knownSizes; i < type.arrayDims.size(); ++i) {
    text += "*";
  }
  return text;
}

std::string OTransFuncTypes::Context::argText(const Arg& arg) { return arg.ref ? arg.ref->var.name : arg.text; }

std::vector<std::string> OTransFuncTypes::Context::argTexts(const std::vector<Arg>& args) {
  std::vector<std::string> texts;
  texts.reserve(args.size());
  for (const Arg& arg : args) {
    texts.push_back(argText(arg));
  }
  return texts;
}

std::string OTransFuncTypes::Context::assignLhs(bool isReturn, const std::string& typeText, const std::string& name,
                                                const std::vector<int32_t>& knownSizes) const {
  if (isReturn) {
    return "return ";
  }
  if (name.empty()) {
    return {};
  }
  // An empty typeText assigns to an existing name; sizes follow the name, e.g. "float a[2][3] = "
  // when pretty.
  std::string lhs = typeText.empty() ? name : typeText + " " + name;
  for (int32_t size : knownSizes) {
    lhs += '[';
    lhs += std::to_string(size);
    lhs += ']';
  }
  return lhs + sep() + "=" + sep();
}

std::string OTransFuncTypes::Context::writeFunction(int level, const std::string& resultType, const std::string& name,
                                                    const std::vector<std::string>& decls,
                                                    const std::vector<std::string>& lines) const {
  std::string text = indent(level) + resultType + " " + name + "(" + join(decls) + ")" + sep() + "{" + nl();
  for (const std::string& line : lines) {
    text += indent(level) + tab() + line + nl();
  }
  return text + indent(level) + "}" + nl();
}

// The callee's captures are appended to the given texts; a callee "b" capturing "c" and called
// with "x" gives "b(x, c)".
std::string OTransFuncTypes::Context::callArg(const Arg& function, std::vector<std::string> given) const {
  if (function.ref) {
    for (const Arg& capture : function.ref->captures) {
      given.push_back(argText(capture));
    }
  }
  return argText(function) + "(" + join(given) + ")";
}

std::string OTransFuncTypes::Context::forHeader(const std::string& init, const std::string& condition,
                                                const std::string& step, bool brace) const {
  std::string text = "for" + sep() + "(" + init + ";" + sep() + condition + ";" + sep() + step + ")";
  return brace ? text + sep() + "{" : text;
}

std::string OTransFuncTypes::Context::countedFor(const std::string& variable, const std::string& bound) const {
  return forHeader("int " + variable + sep() + "=" + sep() + "0", variable + sep() + "<" + sep() + bound,
                   "++" + variable, true);
}

std::string OTransFuncTypes::Context::writeGenericCall(bool isReturn, const Defs::Type& type, const std::string& name,
                                                       const std::string& label, const std::vector<Arg>& args) {
  // The outermost sizes come last in arrayDims and first in the brackets.
  std::vector<int32_t> sizes;
  // Fixed sizes are collected from the outermost dimension inward, stopping at the first unfixed
  // one; arrayDims [3, 2] (two rows of three) gives sizes [2, 3], so the declaration reads a[2][3]
  // with no "*".
  for (auto it = type.arrayDims.rbegin(); it != type.arrayDims.rend() && *it != 0; ++it) {
    sizes.push_back(*it);
  }
  std::string lhs = assignLhs(isReturn, typeText(type, sizes.size()), name, sizes);
  std::vector<std::string> texts = argTexts(args);
  if (label == "<constant>") {
    return lhs + (texts.empty() ? std::string() : texts[0]) + ";";
  }
  if (label == "<array>") {
    // Rows are written inline: OpenCL C initialises an array of arrays only
    // from nested braces, never from other arrays' names.
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i].ref && args[i].ref->label == "<array>") {
        // A row entity is replaced by the braced list of its own arguments, e.g. "{1, 2, 3}".
        texts[i] = "{" + join(argTexts(args[i].ref->args)) + "}";
      }
    }
    return lhs + "{" + join(texts) + "};";
  }
  return lhs + label + "(" + join(texts) + ");";
}

std::string OTransFuncTypes::floatLiteral(double value) {
  if (std::isnan(value)) {
    return "NAN";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-INFINITY" : "INFINITY";
  }
  std::string text;
  OStrUtils::appendFixed6(value, text);
  // The six fixed decimals are trimmed: 1.5 prints "1.500000" and ends as "1.5", and 2 ends as
  // "2.0" once the bare dot gets one zero back.
  while (!text.empty() && text.back() == '0') {
    text.pop_back();
  }
  if (!text.empty() && text.back() == '.') {
    text.push_back('0');
  }
  // When that text does not read back as value, e.g. 1e-7 printing as "0.0", the shortest
  // round-trip form from to_chars replaces it; a to_chars failure leaves the text empty.
  if (OStrUtils::toDouble(text.c_str()) != value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.assign(buffer, ec == std::errc() ? end : buffer);
    // With neither a dot nor an exponent, ".0" is added so that the "f" suffix follows a floating
    // constant rather than an integer.
    if (text.find_first_of(".e") == std::string::npos) {
      text += ".0";
    }
  }
  return text + "f";
}
