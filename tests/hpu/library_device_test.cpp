// Every name of the script library, translated, built on the machine's
// OpenCL device (PoCL in the test environment) and applied to a small frame:
// its pixels must equal the same formula computed here. Names that have no
// value (no meaning on the device) must be refused by name instead.
//
// Each script is a single call of the name under test; its arguments are
// made from the frame's pixel (sample, isample and permutations). The
// translated kernels run in batches (see runBatch), with one failure message
// per name.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hpu/frame_hpu.h"
#include "hpu_support.h"
#include "parsers/parser_func/func_library.h"
#include "support/log_capture.h"

namespace {

[[maybe_unused]] auto* const kShutdown = ::testing::AddGlobalTestEnvironment(new DeviceShutdown);

constexpr int kWidth = 4;
constexpr int kHeight = 2;
using Pixel = std::array<uint8_t, 4>;  // the input frame's bytes of one pixel

// A value of the script language: base 'f', 'i' or 'b', width 0 for a scalar.
struct Value {
  char base = 'f';
  int width = 0;
  std::array<double, 4> c{};

  int count() const { return width == 0 ? 1 : width; }
};

// An argument: its script text and its value at a pixel (the pixel's
// position and the frame's pixels for the few that look around).
struct Context {
  int x;
  int y;
  const std::vector<Pixel>* pixels;
  const Pixel& at(int px, int py) const {
    px = std::clamp(px, 0, kWidth - 1);
    py = std::clamp(py, 0, kHeight - 1);
    return (*pixels)[static_cast<std::size_t>(py * kWidth + px)];
  }
  const Pixel& here() const { return at(x, y); }
};
using Eval = std::function<Value(const Context&)>;
struct Operand {
  std::string text;
  Eval value;
};

struct Case {
  std::string name;
  std::string script;
  Eval expected;  // null: the translator must refuse the name
};

float f32(double v) { return static_cast<float>(v); }
int32_t i32(double v) { return static_cast<int32_t>(v); }

std::string prefixOf(char base) { return base == 'f' ? "" : std::string(1, base); }
std::string typeName(char base) { return base == 'f' ? "float" : base == 'i' ? "int" : "bool"; }
std::string width(int n) { return n == 0 ? "" : std::to_string(n); }

std::string joinTexts(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    out += (i ? ", " : "") + texts[i];
  }
  return out;
}

// Components (j + k) % 4 of a 4-vector script expression, as an n-vector
// (n 0: one component as a scalar).
std::string pick(const std::string& prefix, const std::string& vector4, int n, int k) {
  std::vector<std::string> indices;
  for (int j = 0; j < std::max(n, 1); ++j) {
    indices.push_back(std::to_string((j + k) % 4));
  }
  return prefix + "permute4_" + std::to_string(std::max(n, 1)) + "(" + vector4 + ", " + joinTexts(indices) + ")";
}

std::string splat(char base, int n, const std::string& scalar) {
  if (n == 0) {
    return scalar;
  }
  return typeName(base) + width(n) + "(" + joinTexts(std::vector<std::string>(static_cast<std::size_t>(n), scalar)) +
         ")";
}

// Operand k of a base and width. Floats: the pixel's channels, normalised.
// Ints: k 0 gives channel / 16 - 7 (-7 to 8), k 1 channel / 32 + 1 (1 to 8,
// never 0: a divisor). Bools: channel > 127.
Operand operand(char base, int n, int k) {
  Operand op;
  if (base == 'f') {
    op.text = pick("", "sample(_im, _p)", n, k);
    op.value = [n, k](const Context& ctx) {
      Value v{'f', n, {}};
      for (int j = 0; j < v.count(); ++j) {
        v.c[j] = f32(ctx.here()[(j + k) % 4] / 255.0f);
      }
      return v;
    };
    return op;
  }
  if (base == 'i') {
    std::string p = prefixOf('i');
    std::string channels = pick("i", "isample(_im, _p)", n, k);
    op.text = k == 0 ? p + "sub" + width(n) + "(" + p + "div" + width(n) + "(" + channels + ", " + splat('i', n, "16") +
                           "), " + splat('i', n, "7") + ")"
                     : p + "add" + width(n) + "(" + p + "div" + width(n) + "(" + channels + ", " + splat('i', n, "32") +
                           "), " + splat('i', n, "1") + ")";
    op.value = [n, k](const Context& ctx) {
      Value v{'i', n, {}};
      for (int j = 0; j < v.count(); ++j) {
        int channel = ctx.here()[(j + k) % 4];
        v.c[j] = k == 0 ? channel / 16 - 7 : channel / 32 + 1;
      }
      return v;
    };
    return op;
  }
  std::vector<std::string> scalars;
  for (int j = 0; j < std::max(n, 1); ++j) {
    scalars.push_back("igreater(ipermute4_1(isample(_im, _p), " + std::to_string((j + k) % 4) + "), 127)");
  }
  op.text = n == 0 ? scalars[0] : "bool" + width(n) + "(" + joinTexts(scalars) + ")";
  op.value = [n, k](const Context& ctx) {
    Value v{'b', n, {}};
    for (int j = 0; j < v.count(); ++j) {
      v.c[j] = ctx.here()[(j + k) % 4] > 127;
    }
    return v;
  };
  return op;
}

Case call(const std::string& name, const std::vector<Operand>& args, std::function<Value(std::vector<Value>)> fn) {
  std::vector<std::string> texts;
  for (const Operand& a : args) {
    texts.push_back(a.text);
  }
  std::vector<Eval> evals;
  for (const Operand& a : args) {
    evals.push_back(a.value);
  }
  return Case{name, "(_p, _im) => " + name + "(" + joinTexts(texts) + ")", [evals, fn](const Context& ctx) {
                std::vector<Value> values;
                for (const Eval& e : evals) {
                  values.push_back(e(ctx));
                }
                return fn(values);
              }};
}

// Applies a scalar operation to each component.
Value map2(char resultBase, const Value& a, const Value& b, const std::function<double(double, double)>& op) {
  Value r{resultBase, a.width, {}};
  for (int j = 0; j < a.count(); ++j) {
    r.c[j] = op(a.c[j], b.c[j]);
  }
  return r;
}
Value map1(char resultBase, const Value& a, const std::function<double(double)>& op) {
  return map2(resultBase, a, a, [&](double x, double) { return op(x); });
}

std::function<double(double, double)> arithmetic(char base, const std::string& op) {
  if (base == 'f') {
    if (op == "add") return [](double a, double b) { return f32(f32(a) + f32(b)); };
    if (op == "sub") return [](double a, double b) { return f32(f32(a) - f32(b)); };
    if (op == "mul") return [](double a, double b) { return f32(f32(a) * f32(b)); };
    return [](double a, double b) { return f32(f32(a) / f32(b)); };
  }
  if (base == 'i') {
    if (op == "add") return [](double a, double b) { return i32(a) + i32(b); };
    if (op == "sub") return [](double a, double b) { return i32(a) - i32(b); };
    if (op == "mul") return [](double a, double b) { return i32(a) * i32(b); };
    return [](double a, double b) { return i32(a) / i32(b); };
  }
  // Booleans: the value of the integer operation, as a bool.
  if (op == "add") return [](double a, double b) { return (a + b) != 0 ? 1.0 : 0.0; };
  if (op == "sub") return [](double a, double b) { return (a - b) != 0 ? 1.0 : 0.0; };
  return [](double a, double b) { return (a * b) != 0 ? 1.0 : 0.0; };
}

std::function<double(double, double)> comparison(const std::string& op) {
  if (op == "greater") return [](double a, double b) { return a > b ? 1.0 : 0.0; };
  if (op == "less") return [](double a, double b) { return a < b ? 1.0 : 0.0; };
  if (op == "eq") return [](double a, double b) { return a == b ? 1.0 : 0.0; };
  if (op == "neq") return [](double a, double b) { return a != b ? 1.0 : 0.0; };
  if (op == "geq") return [](double a, double b) { return a >= b ? 1.0 : 0.0; };
  return [](double a, double b) { return a <= b ? 1.0 : 0.0; };
}

double convertTo(char target, char source, double v) {
  if (target == 'b') {
    return v != 0 ? 1.0 : 0.0;
  }
  if (target == 'i') {
    return source == 'f' ? static_cast<double>(static_cast<int32_t>(f32(v))) : v;
  }
  return f32(v);
}

std::vector<Case> libraryCases() {
  std::vector<Case> cases;
  const char bases[] = {'f', 'i', 'b'};
  for (char b : bases) {
    for (int n = 2; n <= 4; ++n) {
      std::vector<Operand> args;
      for (int k = 0; k < n; ++k) {
        args.push_back(operand(b, 0, k));
      }
      cases.push_back(call(typeName(b) + width(n), args, [b, n](std::vector<Value> v) {
        Value r{b, n, {}};
        for (int j = 0; j < n; ++j) {
          r.c[j] = v[j].c[0];
        }
        return r;
      }));
    }
  }
  for (const char* op : {"add", "sub", "mul", "div"}) {
    for (char b : bases) {
      for (int n : {0, 2, 3, 4}) {
        std::string name = prefixOf(b) + op + width(n);
        if (b == 'b' && std::string(op) == "div") {
          cases.push_back(Case{name, "(_p, _im) => " + name + "(" + operand(b, n, 0).text + ", " +
                                         operand(b, n, 1).text + ")",
                               nullptr});
          continue;
        }
        auto fn = arithmetic(b, op);
        cases.push_back(call(name, {operand(b, n, 0), operand(b, n, 1)},
                             [b, fn](std::vector<Value> v) { return map2(b, v[0], v[1], fn); }));
      }
    }
  }
  for (const char* op : {"greater", "less", "eq", "neq", "geq", "leq"}) {
    for (char b : bases) {
      // Equal operands now and then: operand 0 against itself shifted.
      auto fn = comparison(op);
      cases.push_back(call(prefixOf(b) + op, {operand(b, 0, 0), operand(b, 0, b == 'f' ? 1 : 2)},
                           [fn](std::vector<Value> v) { return map2('b', v[0], v[1], fn); }));
    }
  }
  for (char b : bases) {
    for (int n = 2; n <= 4; ++n) {
      cases.push_back(call(prefixOf(b) + "dot" + width(n), {operand(b, n, 0), operand(b, n, 1)},
                           [b, n](std::vector<Value> v) {
                             Value r{b, 0, {}};
                             if (b == 'f') {
                               float sum = 0;
                               for (int j = 0; j < n; ++j) sum += f32(v[0].c[j]) * f32(v[1].c[j]);
                               r.c[0] = sum;
                             } else {
                               int32_t sum = 0;
                               for (int j = 0; j < n; ++j) sum += i32(v[0].c[j]) * i32(v[1].c[j]);
                               r.c[0] = b == 'b' ? (sum != 0) : sum;
                             }
                             return r;
                           }));
      cases.push_back(call(prefixOf(b) + "length" + width(n), {operand(b, n, 0)}, [b, n](std::vector<Value> v) {
        Value r{b, 0, {}};
        double sum = 0;
        for (int j = 0; j < n; ++j) sum += v[0].c[j] * v[0].c[j];
        r.c[0] = b == 'f' ? f32(std::sqrt(sum)) : b == 'i' ? std::floor(std::sqrt(sum)) : (sum != 0);
        return r;
      }));
    }
  }
  for (const char* op : {"abs", "min", "max"}) {
    for (char b : bases) {
      for (int n : {0, 2, 3, 4}) {
        std::string key = op;
        std::vector<Operand> args{operand(b, n, 0)};
        if (key != "abs") {
          args.push_back(operand(b, n, 1));
        }
        cases.push_back(call(prefixOf(b) + op + width(n), args, [b, key](std::vector<Value> v) {
          if (key == "abs") return map1(b, v[0], [](double x) { return std::fabs(x); });
          if (key == "min") return map2(b, v[0], v[1], [](double x, double y) { return std::min(x, y); });
          return map2(b, v[0], v[1], [](double x, double y) { return std::max(x, y); });
        }));
      }
    }
  }
  for (char b : bases) {
    for (int n = 2; n <= 4; ++n) {
      for (int m = 1; m <= 4; ++m) {
        // Indices n-1, n-2, ... (repeating): a permutation, not a copy.
        std::vector<int> indices;
        std::vector<Operand> args{operand(b, n, 0)};
        for (int j = 0; j < m; ++j) {
          indices.push_back(n - 1 - j % n);
          args.push_back(Operand{std::to_string(indices.back()), nullptr});
        }
        std::string name = prefixOf(b) + "permute" + std::to_string(n) + "_" + std::to_string(m);
        Operand source = args[0];
        Case c = call(name, {source}, nullptr);
        std::vector<std::string> texts{source.text};
        for (int index : indices) {
          texts.push_back(std::to_string(index));
        }
        c.script = "(_p, _im) => " + name + "(" + joinTexts(texts) + ")";
        c.expected = [source, indices, b, m](const Context& ctx) {
          Value s = source.value(ctx);
          Value r{b, m == 1 ? 0 : m, {}};
          for (int j = 0; j < m; ++j) {
            r.c[j] = s.c[indices[j]];
          }
          return r;
        };
        cases.push_back(c);
      }
    }
  }
  for (char s : bases) {
    for (char d : bases) {
      if (s == d) {
        continue;
      }
      for (int n : {0, 2, 3, 4}) {
        Operand source = operand(s, n, 0);
        if (s == 'f' && d == 'i') {
          // Spread over -2 to 2, so that truncation shows.
          source.text = "sub" + width(n) + "(mul" + width(n) + "(" + source.text + ", " + splat('f', n, "4.0") +
                        "), " + splat('f', n, "2.0") + ")";
          Eval inner = source.value;
          source.value = [inner](const Context& ctx) {
            return map1('f', inner(ctx), [](double x) { return f32(f32(f32(x) * 4.0f) - 2.0f); });
          };
        } else if (s == 'f') {
          // Zeros now and then: whole numbers from the ints.
          Operand ints = operand('i', n, 0);
          source.text = "convertif" + width(n) + "(" + ints.text + ")";
          source.value = [ints](const Context& ctx) { return map1('f', ints.value(ctx), f32); };
        }
        cases.push_back(call(std::string("convert") + s + d + width(n), {source}, [d, s](std::vector<Value> v) {
          return map1(d, v[0], [d, s](double x) { return convertTo(d, s, x); });
        }));
      }
    }
  }

  // The hand-written entries.
  cases.push_back(Case{"image", "(_p, _im) => image()", nullptr});
  cases.push_back(Case{"sample", "(_p, _im) => sample(_im, _p)", [](const Context& ctx) {
                         Value r{'f', 4, {}};
                         for (int j = 0; j < 4; ++j) r.c[j] = f32(ctx.here()[j] / 255.0f);
                         return r;
                       }});
  cases.push_back(Case{"isample", "(_p, _im) => isample(_im, _p)", [](const Context& ctx) {
                         Value r{'i', 4, {}};
                         for (int j = 0; j < 4; ++j) r.c[j] = ctx.here()[j];
                         return r;
                       }});
  cases.push_back(call("or", {operand('b', 0, 0), operand('b', 0, 1)}, [](std::vector<Value> v) {
    return map2('b', v[0], v[1], [](double a, double b) { return (a != 0 || b != 0) ? 1.0 : 0.0; });
  }));
  cases.push_back(call("select", {operand('b', 0, 0), operand('f', 2, 0), operand('f', 2, 1)},
                       [](std::vector<Value> v) { return v[0].c[0] != 0 ? v[1] : v[2]; }));
  {
    Operand cond = operand('b', 0, 1);
    Operand yes = operand('i', 3, 0);
    Operand no = operand('i', 3, 1);
    cases.push_back(Case{"if", "(_p, _im) => if(" + cond.text + ", () => " + yes.text + ", () => " + no.text + ")",
                         [=](const Context& ctx) { return cond.value(ctx).c[0] != 0 ? yes.value(ctx) : no.value(ctx); }});
  }
  // Sums channel / 8 over the four channels; the loop index picks the
  // channel, so the permutation's index is known only when it runs.
  cases.push_back(Case{"iter2",
                       "(_p, _im) => iter2(0, (_i) => iless(_i, 4), (_i) => iadd(_i, 1), 0, "
                       "(_i, _acc) => iadd(_acc, idiv(ipermute4_1(isample(_im, _p), _i), 8)))",
                       [](const Context& ctx) {
                         Value r{'i', 0, {}};
                         for (int j = 0; j < 4; ++j) r.c[0] += ctx.here()[j] / 8;
                         return r;
                       }});
  // A 3 x 3 weighting of channel 0 at offsets (row, column) from the pixel.
  cases.push_back(Case{"reduce2di",
                       "(_p, _im) => reduce2di([[1.0, 2.0, 1.0], [2.0, 4.0, 2.0], [1.0, 2.0, 1.0]], 0.0, "
                       "(_acc, _w, _q) => add(_acc, mul(_w, mul(permute4_1(sample(_im, iadd2(_p, _q)), 0), 0.0625))))",
                       [](const Context& ctx) {
                         const float weights[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
                         float acc = 0.0f;
                         for (int r = 0; r < 3; ++r) {
                           for (int c = 0; c < 3; ++c) {
                             float channel = ctx.at(ctx.x + r, ctx.y + c)[0] / 255.0f;
                             acc = acc + weights[r][c] * (channel * 0.0625f);
                           }
                         }
                         return Value{'f', 0, {acc}};
                       }});
  return cases;
}

// Bytes 3 to 252, none a multiple of 51 (where a scaled float sits on a
// whole number and one rounding step would change its truncation).
std::vector<Pixel> inputPixels() {
  std::vector<Pixel> pixels(kWidth * kHeight);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    for (std::size_t c = 0; c < 4; ++c) {
      int v = static_cast<int>((i * 4 + c) * 97 + 41) % 250 + 3;
      pixels[i][c] = static_cast<uint8_t>(v % 51 == 0 ? v + 1 : v);
    }
  }
  return pixels;
}

// The input pixels' bytes, in order.
std::vector<uint8_t> bytesOf(const std::vector<Pixel>& pixels) {
  std::vector<uint8_t> bytes;
  for (const Pixel& p : pixels) {
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  return bytes;
}

// What the result image holds for one channel of a value: floats are
// normalised (clamped, times 255, to nearest), ints saturate as unsigned,
// bools are 0 or 1.
double channelOf(const Value& v, int j) {
  if (v.base == 'f') {
    return std::clamp(static_cast<double>(f32(v.c[j]) * 255.0f), 0.0, 255.0);
  }
  if (v.base == 'i') {
    return std::min<uint32_t>(static_cast<uint32_t>(i32(v.c[j])), 255u);
  }
  return v.c[j] != 0 ? 1 : 0;
}

// The pixels of a result image against the case's formula; empty when
// they agree.
std::string comparePixels(const Case& c, OFrame& result, const std::vector<Pixel>& pixels) {
  std::vector<uint8_t> bytes = readAll(result);
  std::size_t elementSize = 0;
  clGetImageInfo(reinterpret_cast<cl_mem>(result.getDataHandle()), CL_IMAGE_ELEMENT_SIZE, sizeof elementSize,
                 &elementSize, nullptr);
  if (bytes.size() != static_cast<std::size_t>(kWidth * kHeight * 4) || elementSize == 0 || elementSize > 4) {
    return "reads back " + std::to_string(bytes.size()) + " bytes of " + std::to_string(elementSize) + " a pixel";
  }
  std::string mismatches;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      Value expected = c.expected(Context{x, y, &pixels});
      for (std::size_t j = 0; j < elementSize; ++j) {
        // Channels beyond the value's components are padding, 0.
        bool padding = static_cast<int>(j) >= expected.count();
        double want = padding ? 0.0 : channelOf(expected, static_cast<int>(j));
        uint8_t got = bytes[(static_cast<std::size_t>(y * kWidth + x)) * elementSize + j];
        // Floats: the device's rounding of a value that sits on .5 may go
        // either way.
        bool equal = expected.base == 'f' && !padding ? std::fabs(got - want) <= 0.5 + 1e-3 : got == want;
        if (!equal) {
          mismatches += " (" + std::to_string(x) + "," + std::to_string(y) + ")[" + std::to_string(j) +
                        "]: " + std::to_string(got) + " want " + std::to_string(want);
        }
      }
    }
  }
  return mismatches.empty() ? std::string() : "differs:" + mismatches;
}

struct Translated {
  const Case* c;
  std::string text;
  OHpuBase::ImageFormat format{};
};

// The names of the functions a kernel text defines (lines that open one at
// the left margin).
std::vector<std::string> topLevelNames(const std::string& text) {
  std::vector<std::string> names;
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t end = text.find('\n', line);
    end = end == std::string::npos ? text.size() : end;
    std::string_view l(text.data() + line, end - line);
    std::size_t paren = l.find('(');
    if (!l.empty() && l[0] != '\t' && l.ends_with("{") && paren != std::string_view::npos) {
      std::size_t begin = l.rfind(' ', paren);
      names.emplace_back(l.substr(begin + 1, paren - begin - 1));
    }
    line = end + 1;
  }
  return names;
}

// `text` with every identifier of `names` given `suffix`, except where it
// names a vector component (after a '.').
std::string renamed(const std::string& text, const std::vector<std::string>& names, const std::string& suffix) {
  auto isIdentifier = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!isIdentifier(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && isIdentifier(text[end])) {
      ++end;
    }
    std::string word = text.substr(i, end - i);
    bool component = i > 0 && text[i - 1] == '.';
    out += word;
    if (!component && std::find(names.begin(), names.end(), word) != names.end()) {
      out += suffix;
    }
    i = end;
  }
  return out;
}

// Several translated kernels in one program: PoCL compiles each kernel it
// runs for the first time, and that dominates the cost, so one kernel runs
// them all. Each text keeps its own names (renamed per text by the
// suffix), its kernel entry becomes a plain function, and the kernel
// calls each entry with the input image and that case's output image.
// Failures, per case name; a batch that does not build is tried case by case
// so that each failure names its case.
std::map<std::string, std::string> runBatch(const std::vector<Translated>& batch, const std::shared_ptr<OFrame>& input,
                                            const std::vector<Pixel>& pixels) {
  std::map<std::string, std::string> failures;
  std::string program;
  std::string kernelParams = "__read_only image2d_t qn_in";
  std::string kernelBody;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    std::string text = batch[i].text;
    std::size_t entry = text.find("__kernel void myKernel(");
    text.erase(entry, std::string("__kernel ").size());
    text = renamed(text, topLevelNames(text), "_q" + std::to_string(i));
    program += text;
    kernelParams += ", __write_only image2d_t qn_out" + std::to_string(i);
    kernelBody += "\tmyKernel_q" + std::to_string(i) + "(qn_in, qn_out" + std::to_string(i) + ");\n";
  }
  program += "__kernel void myKernel(" + kernelParams + ") {\n" + kernelBody + "}\n";

  OHpuOpenCl& hpu = OSingleton<OHpuOpenCl>::val();
  LogCapture log;
  uint64_t pid = hpu.getProgram(program);
  if (!pid) {
    if (batch.size() == 1) {
      std::string logged;
      for (const std::string& line : log.messages()) {
        logged += line.substr(0, 600) + "\n";
      }
      failures[batch[0].c->name] = "does not build: " + batch[0].c->script + "\n" + logged;
      return failures;
    }
    for (const Translated& t : batch) {
      auto one = runBatch({t}, input, pixels);
      failures.insert(one.begin(), one.end());
    }
    return failures;
  }
  std::vector<std::shared_ptr<OFrameHpu>> outputs;
  bool ready = hpu.setKernelBuffer(pid, 0, static_cast<uint64_t>(input->getDataHandle()));
  for (std::size_t i = 0; i < batch.size(); ++i) {
    outputs.push_back(std::make_shared<OFrameHpu>(kWidth, kHeight, 0, OFrame::TypeHpu, OFrame::FormatBgra8,
                                                  &batch[i].format));
    ready = ready && outputs.back()->getDataHandle() &&
            hpu.setKernelBuffer(pid, static_cast<uint32_t>(i + 1), static_cast<uint64_t>(outputs.back()->getDataHandle()));
  }
  if (!ready || !hpu.exec2D(pid, kWidth, kHeight)) {
    for (const Translated& t : batch) {
      failures[t.c->name] = "does not run: " + t.c->script;
    }
    return failures;
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    std::string failure = comparePixels(*batch[i].c, *outputs[i], pixels);
    if (!failure.empty()) {
      failures[batch[i].c->name] = failure + "\n" + batch[i].c->script + "\n" + batch[i].text;
    }
  }
  return failures;
}

TEST(LibraryOnDevice, EveryNameBuildsAndComputesItsFormulaOrIsRefused) {
  std::vector<Pixel> pixels = inputPixels();
  auto frame = OFrame::toHpu(cpuFrame(kWidth, kHeight, bytesOf(pixels)));
  ASSERT_TRUE(frame);

  const std::vector<Case> cases = libraryCases();
  std::set<std::string> covered;
  std::vector<Translated> toRun;
  for (const Case& c : cases) {
    covered.insert(c.name);
    Translated t{&c, {}, {}};
    std::string error;
    LogCapture log;
    t.text = parseAndTranslate(c.script, 1, t.format, error);
    if (!c.expected) {
      EXPECT_EQ(t.text, "") << c.name << " is not refused";
      EXPECT_NE(error.find("\"" + c.name + "\": "), std::string::npos) << c.name << " is refused by: " << error;
      continue;
    }
    if (t.text.empty()) {
      ADD_FAILURE() << c.name << " does not translate: " << error << "\n" << c.script;
      continue;
    }
    toRun.push_back(t);
  }
  constexpr std::size_t kBatch = 16;
  for (std::size_t first = 0; first < toRun.size(); first += kBatch) {
    std::vector<Translated> batch(toRun.begin() + static_cast<std::ptrdiff_t>(first),
                                  toRun.begin() + static_cast<std::ptrdiff_t>(std::min(first + kBatch, toRun.size())));
    for (const auto& [name, failure] : runBatch(batch, frame, pixels)) {
      ADD_FAILURE() << name << " " << failure;
    }
  }
  std::set<std::string> names;
  for (const auto& [name, id] : OFuncLibrary::instance().byName) {
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 197u);
  EXPECT_EQ(covered, names) << "every library name has its case";
}

// Values at the edges of what a name takes: literals where a bool is due
// are bools (true when not zero), and an integer length is exact wherever it
// fits an int, however large the squares summed on the way.
TEST(LibraryOnDevice, EdgeValuesKeepTheirMeaning) {
  // The largest r with r * r <= s.
  auto isqrt = [](int64_t s) {
    auto r = static_cast<int64_t>(std::sqrt(static_cast<double>(s)));
    while (r * r > s) --r;
    while ((r + 1) * (r + 1) <= s) ++r;
    return r;
  };
  auto truth = [](bool value) { return [value](const Context&) { return Value{'b', 0, {value ? 1.0 : 0.0}}; }; };
  // Named by their scripts: several cases try one name.
  auto scripted = [](const std::string& body, Eval expected) {
    std::string script = "(_p, _im) => " + body;
    return Case{script, script, std::move(expected)};
  };
  auto lengthIs = [&](const std::string& name, const std::string& vector, int64_t squares) {
    return scripted("ieq(" + name + "(" + vector + "), " + std::to_string(isqrt(squares)) + ")", truth(true));
  };
  const std::vector<Case> cases = {
      // Two trues are equal, and neither is greater.
      scripted("beq(2, 1)", truth(true)),
      scripted("bgreater(2, 1)", truth(false)),
      scripted("bneq(0.5, 1)", truth(false)),
      scripted("convertbi2(bmul2(bool2(2, 1), bool2(1, 0.5)))", [](const Context&) { return Value{'i', 2, {1, 1}}; }),
      scripted("beq(bpermute2_1(bool2(-3, 0), 0), bpermute2_1(bool2(1, 0), 0))", truth(true)),
      lengthIs("ilength2", "int2(3, 4)", 25),
      lengthIs("ilength2", "int2(40000, 40000)", 2LL * 40000 * 40000),
      lengthIs("ilength3", "int3(46341, -46341, 46341)", 3LL * 46341 * 46341),
      lengthIs("ilength4", "int4(-2147483647, 0, 0, 0)", 2147483647LL * 2147483647LL),
      lengthIs("ilength2", "int2(1518500249, 1518500249)", 2LL * 1518500249 * 1518500249),
      lengthIs("ilength4", "int4(65535, 65535, 65535, 65535)", 4LL * 65535 * 65535),
      lengthIs("ilength4", "int4(65535, 65535, 65535, 65534)", 3LL * 65535 * 65535 + 65534LL * 65534),
  };
  std::vector<Pixel> pixels = inputPixels();
  auto frame = OFrame::toHpu(cpuFrame(kWidth, kHeight, bytesOf(pixels)));
  ASSERT_TRUE(frame);
  std::vector<Translated> toRun;
  for (const Case& c : cases) {
    Translated t{&c, {}, {}};
    std::string error;
    LogCapture log;
    t.text = parseAndTranslate(c.script, 1, t.format, error);
    if (t.text.empty()) {
      ADD_FAILURE() << c.script << " does not translate: " << error;
      continue;
    }
    toRun.push_back(t);
  }
  for (const auto& [name, failure] : runBatch(toRun, frame, pixels)) {
    ADD_FAILURE() << failure;
  }
}

// A script's integer result is an integer image; isample must read such a
// frame's values as it reads a captured frame's bytes.
TEST(LibraryOnDevice, IsampleReadsTheIntegerImagesOfEarlierScripts) {
  const std::vector<uint8_t> bytes = bytesOf(inputPixels());
  auto frame = OFrame::toHpu(cpuFrame(kWidth, kHeight, bytes));
  ASSERT_TRUE(frame);
  const char* const copy = "(_p, _im) => isample(_im, _p)";
  std::shared_ptr<OFrame> integers = frame->applyScript({}, copy, {-1, -1});
  ASSERT_TRUE(integers);
  EXPECT_EQ(readAll(*integers), bytes) << "read from the captured frame";
  std::shared_ptr<OFrame> again = integers->applyScript({}, copy, {-1, -1});
  ASSERT_TRUE(again);
  EXPECT_EQ(readAll(*again), bytes) << "read from the integer image";
}

}  // namespace
