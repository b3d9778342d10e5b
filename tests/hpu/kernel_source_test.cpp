// Kernel source written for scripts: names, types, statement forms, closures
// and the kernel entry. No device is needed.

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/byte_buffer.h"
#include "hpu/hpu_opencl.h"
#include "parsers/parser_func/func_library.h"
#include "support/log_capture.h"

namespace {

// Result of one translation. text is empty when parsing or translation fails, error holds the
// message, and format is the result pixel format the translator chose.
struct Translation {
  std::string text;
  std::string error;
  OHpuBase::ImageFormat format{};
};

// A script that does not parse counts as a test failure here, since every case is meant to parse.
// It returns empty text and the parser's errors.
Translation translate(const std::string& script, int imageCount, bool pretty = true) {
  OParserFunc<OFuncLibrary> parser;
  Translation out;
  if (!parser.parse(script)) {
    parser.joinErrors(out.error);
    ADD_FAILURE() << "does not parse: " << script << "\n" << out.error;
    return out;
  }
  OHpuOpenCl hpu;
  out.text = hpu.translate(parser.getResult(), out.error, pretty, imageCount, out.format);
  return out;
}

TEST(KernelSource, WorkedExampleOfTwoImages) {
  Translation t = translate("(_pos, _img1, _img2) => mul4(sample(_img1, _pos), sample(_img2, _pos))", 2);
  EXPECT_EQ(t.error, "");
  // h is the script function. Its parameters _a.._c keep the underscore, d and e hold the samples,
  // and f and g are their samplers. myKernel continues the same name sequence: k is the pixel
  // position from the global ids, and h's float4 is written to the output image _l.
  EXPECT_EQ(t.text,
            "float4 h(int2 _a, __read_only image2d_t _b, __read_only image2d_t _c) {\n"
            "\tsampler_t f = CLK_NORMALIZED_COORDS_FALSE|CLK_ADDRESS_CLAMP_TO_EDGE|CLK_FILTER_NEAREST;\n"
            "\tfloat4 d = read_imagef(_b, f, _a);\n"
            "\tsampler_t g = CLK_NORMALIZED_COORDS_FALSE|CLK_ADDRESS_CLAMP_TO_EDGE|CLK_FILTER_NEAREST;\n"
            "\tfloat4 e = read_imagef(_c, g, _a);\n"
            "\treturn d * e;\n"
            "}\n"
            "__kernel void myKernel(__read_only image2d_t _i, __read_only image2d_t _j, __write_only image2d_t _l) {\n"
            "\tint2 k = (int2)(get_global_id(0), get_global_id(1));\n"
            "\twrite_imagef(_l, k, h(k, _i, _j));\n"
            "}\n");
  EXPECT_EQ(t.format.channelType, Defs::TypeFloat);
  // channels counts from zero, so 3 means four channels, matching the float4 that the script
  // returns.
  EXPECT_EQ(t.format.channels, 3);
}

TEST(KernelSource, WorkedExampleOfNestedFunctions) {
  // The parser wants the ";" that ends the last statement before "}".
  Translation t = translate(
      "(_pos, _img) => { c = sample(_img, _pos); if(greater(1.0, 0.5), () => c, () => c); }", 1);
  EXPECT_EQ(t.error, "");
  // Each branch function becomes its own function (c and f) that receives the sample it captures,
  // e, as a parameter. The if becomes a ternary that picks which one to call.
  EXPECT_EQ(t.text,
            "float4 c(float4 e) {\n"
            "\treturn e;\n"
            "}\n"
            "float4 f(float4 e) {\n"
            "\treturn e;\n"
            "}\n"
            "float4 j(int2 _a, __read_only image2d_t _b) {\n"
            "\tsampler_t i = CLK_NORMALIZED_COORDS_FALSE|CLK_ADDRESS_CLAMP_TO_EDGE|CLK_FILTER_NEAREST;\n"
            "\tfloat4 e = read_imagef(_b, i, _a);\n"
            "\tbool h = 1.0f > 0.5f;\n"
            "\treturn h ? c(e) : f(e);\n"
            "}\n"
            "__kernel void myKernel(__read_only image2d_t _k, __write_only image2d_t _m) {\n"
            "\tint2 l = (int2)(get_global_id(0), get_global_id(1));\n"
            "\twrite_imagef(_m, l, j(l, _k));\n"
            "}\n");
}

TEST(KernelSource, WithoutPrettyTheSameStatementsStandTight) {
  Translation t = translate("(_pos, _img1, _img2) => mul4(sample(_img1, _pos), sample(_img2, _pos))", 2, false);
  const std::string sampler = "CLK_NORMALIZED_COORDS_FALSE|CLK_ADDRESS_CLAMP_TO_EDGE|CLK_FILTER_NEAREST;";
  // Without pretty, parameters lose their underscore and tabs, newlines and most spaces go. The
  // sampler and the get_global_id pair keep their fixed text.
  EXPECT_EQ(t.text,
            "float4 h(int2 a,__read_only image2d_t b,__read_only image2d_t c){"
            "sampler_t f = " + sampler + "float4 d=read_imagef(b,f,a);"
            "sampler_t g = " + sampler + "float4 e=read_imagef(c,g,a);"
            "return d*e;}"
            "__kernel void myKernel(__read_only image2d_t i,__read_only image2d_t j,__write_only image2d_t l){"
            "int2 k=(int2)(get_global_id(0), get_global_id(1));"
            "write_imagef(l,k,h(k,i,j));}");
}

TEST(KernelSource, NamesSkipReservedWordsAndNeverRepeat) {
  std::string error;
  OTransFuncTypes::Context ctx(OFuncLibrary::instance(), true, error);
  std::vector<std::string> names;
  // 4000 names reach well past the 52 one-letter ones, so the two-letter sequence and its skips
  // are exercised.
  for (int i = 0; i < 4000; ++i) {
    names.push_back(ctx.nextName());
  }
  EXPECT_EQ(names[0], "a");
  EXPECT_EQ(names[25], "z");
  EXPECT_EQ(names[26], "A");
  EXPECT_EQ(names[51], "Z");
  // One-letter names run a-z and then A-Z; two-letter names start at "aa".
  EXPECT_EQ(names[52], "aa");
  auto after = [&](const std::string& name) {
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() || it + 1 == names.end() ? std::string("<none>") : *(it + 1);
  };
  EXPECT_EQ(after("az"), "aA");
  EXPECT_EQ(after("aZ"), "b0");
  // A name that equals a library function or a kernel-language keyword is skipped, so the sequence
  // goes straight past it.
  EXPECT_EQ(after("ie"), "ig") << "\"if\" is a library name";
  EXPECT_EQ(after("oq"), "os") << "\"or\" is a library name";
  EXPECT_EQ(after("dn"), "dp") << "\"do\" is a keyword of the kernel language";
  std::set<std::string> unique(names.begin(), names.end());
  // No name repeats among the 4000, and none collides with a library name.
  EXPECT_EQ(unique.size(), names.size());
  for (const std::string& name : names) {
    EXPECT_FALSE(OFuncLibrary::instance().byName.contains(name)) << name;
  }
  OTransFuncTypes::Context fresh(OFuncLibrary::instance(), true, error);
  // A fresh context starts again, and its first parameter name is the first plain name with an
  // underscore.
  EXPECT_EQ(fresh.paramName(), "_a");
}

TEST(KernelSource, FloatLiteralsKeepTheirValueInAnyLocale) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {3.0, "3.0f"},     {0.5, "0.5f"},         {10.25, "10.25f"},       {2.0, "2.0f"},
      {-2.5, "-2.5f"},   {0.1, "0.1f"},         {1e-7, "1e-07f"},        {123456.789, "123456.789f"},
      {0.1234567, "0.1234567f"},                 {-1e-9, "-1e-09f"},
  };
  // de_DE writes a comma as its decimal separator, so every literal must come out the same in both
  // locales.
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    std::setlocale(LC_ALL, locale);
    for (const Case& c : cases) {
      EXPECT_EQ(OTransFuncTypes::floatLiteral(c.value), c.text) << locale;
    }
  }
  // Restores the C locale so that the tests after this one run as before.
  std::setlocale(LC_ALL, "C");
}

// A nested function of one parameter, f = (_x) => <expression>, called as
// f(<argument>): its names are always "c" and "_d", so the statement its body
// becomes can be written out.
TEST(KernelSource, StatementFormsByLabel) {
  struct Case {
    const char* expression;
    const char* argument;
    const char* line;
  };
  // Rows worth noting: bool vectors are written as int vectors; a run-time component index becomes
  // a chain of ternaries; ilength2 widens each square to long before adding, since 46341 squared
  // already exceeds INT_MAX.
  const Case cases[] = {
      {"iadd2(_x, _x)", "_p", "return _d + _d;"},
      {"isub(_x, _x)", "1", "return _d - _d;"},
      {"ineq(_x, 4)", "1", "return _d != 4;"},
      {"or(_x, _x)", "ieq(1, 2)", "return _d || _d;"},
      {"ipermute2_1(_x, 1)", "_p", "return _d.y;"},
      {"ipermute4_2(_x, 3, 0)", "int4(1, 2, 3, 4)", "return _d.wx;"},
      {"ipermute2_1(int2(3, 4), _x)", "1", "return (_d == 0 ? e.x : _d == 1 ? e.y : 0);"},  // index known at run time
      {"convertfi4(_x)", "float4(1.0, 2.0, 3.0, 4.0)", "return convert_int4(_d);"},
      {"convertif(_x)", "1", "return convert_float(_d);"},
      {"div(1, _x)", "2.0", "return 1.0f / _d;"},  // a whole number where a float is due
      {"abs(_x)", "-3", "return fabs(_d);"},
      {"abs4(_x)", "float4(1.0, 2.0, 3.0, 4.0)", "return fabs(_d);"},
      {"iabs(_x)", "1", "return abs(_d);"},
      {"dot4(_x, _x)", "float4(1.0, 2.0, 3.0, 4.0)", "return dot(_d, _d);"},
      {"imin(_x, _x)", "1", "return min(_d, _d);"},
      {"int2(_x, _x)", "1", "return (int2)(_d, _d);"},
      {"select(_x, 1, 2)", "ieq(1, 2)", "return _d ? 1 : 2;"},
      // OpenCL C has no bool vectors, no convert_bool, no integer dot or length.
      {"beq(_x, _x)", "ieq(1, 2)", "return _d == _d;"},
      {"badd(_x, _x)", "ieq(1, 2)", "return _d | _d;"},
      {"bsub2(_x, _x)", "bool2(ieq(1, 2), ieq(1, 1))", "return _d ^ _d;"},
      {"bmul3(_x, _x)", "bool3(ieq(1, 2), ieq(1, 1), ieq(2, 2))", "return _d & _d;"},
      {"bmax2(_x, _x)", "bool2(ieq(1, 2), ieq(1, 1))", "return _d | _d;"},
      {"babs(_x)", "ieq(1, 2)", "return _d;"},
      {"bool2(_x, _x)", "ieq(1, 2)", "return (int2)(_d, _d);"},
      {"bool2(_x, 2)", "ieq(1, 2)", "return (int2)(_d, 1);"},  // a number where a bool is due: true unless 0
      {"beq(_x, 0.0)", "ieq(1, 2)", "return _d == 0;"},
      {"bpermute2_1(_x, 1)", "bool2(ieq(1, 2), ieq(1, 1))", "return _d.y;"},
      {"bdot2(_x, _x)", "bool2(ieq(1, 2), ieq(1, 1))", "return (_d.x & _d.x) | (_d.y & _d.y);"},
      {"blength3(_x)", "bool3(ieq(1, 2), ieq(1, 1), ieq(2, 2))", "return _d.x | _d.y | _d.z;"},
      {"idot2(_x, _x)", "int2(1, 2)", "return _d.x * _d.x + _d.y * _d.y;"},
      {"ilength2(_x)", "int2(3, 4)", "return qn_isqrt((ulong)((long)_d.x * _d.x) + (ulong)((long)_d.y * _d.y));"},
      {"iabs2(_x)", "int2(-1, 2)", "return convert_int2(abs(_d));"},
      {"convertib(_x)", "1", "return _d != 0;"},
      {"convertfb2(_x)", "float2(1.0, 0.0)", "return -(_d != 0.0f);"},
      {"convertbf(_x)", "ieq(1, 2)", "return (float)(_d);"},
      {"convertbi3(_x)", "bool3(ieq(1, 2), ieq(1, 1), ieq(2, 2))", "return convert_int3(_d);"},
  };
  for (const Case& c : cases) {
    // The script becomes "(_p, _im) => { f = (_x) => expr; f(arg); }". The expected line is
    // searched for with its tab and newline, so it must be a whole statement of its own.
    std::string script = std::string("(_p, _im) => { f = (_x) => ") + c.expression + "; f(" + c.argument + "); }";
    Translation t = translate(script, 1);
    EXPECT_NE(t.text.find(std::string("\t") + c.line + "\n"), std::string::npos) << script << "\n" << t.text;
  }
}

TEST(KernelSource, ResultPixelFormats) {
  struct Case {
    const char* script;
    uint32_t channelType;
    int channels;
    const char* write;
  };
  // A float3 result becomes four channels, because devices hold no 8-bit three-channel images.
  // Integer and bool results are written through write_imageui after convert_uint4, and fewer than
  // four components are padded with zeros.
  const Case cases[] = {
      {"(_p, _im) => sample(_im, _p)", Defs::TypeFloat, 4, "write_imagef("},
      {"(_p, _im) => int4(1, 2, 3, 4)", Defs::TypeInt, 4, "write_imageui(_f, e, convert_uint4(c(e, _d)));"},
      {"(_p, _im) => imul2(_p, int2(1, 1))", Defs::TypeInt, 2, "write_imageui("},
      {"(_p, _im) => ieq(1, 2)", Defs::TypeBool, 1, "write_imageui(_f, e, convert_uint4((int4)(c(e, _d), 0, 0, 0)));"},
      // Image writes take four components; fewer are padded with zeros.
      {"(_p, _im) => iadd(1, 2)", Defs::TypeInt, 1, "write_imageui(_f, e, convert_uint4((int4)(c(e, _d), 0, 0, 0)));"},
      {"(_p, _im) => add(1.0, 2.0)", Defs::TypeFloat, 1, "write_imagef(_f, e, (float4)(c(e, _d), 0.0f, 0.0f, 0.0f));"},
      {"(_p, _im) => float2(0.5, 0.25)", Defs::TypeFloat, 2, "write_imagef(_f, e, (float4)(c(e, _d), 0.0f, 0.0f));"},
      // No device holds 8-bit three-channel images.
      {"(_p, _im) => float3(0.5, 0.25, 1.0)", Defs::TypeFloat, 4, "write_imagef(_f, e, (float4)(c(e, _d), 0.0f));"},
      {"(_p, _im) => bool2(ieq(1, 2), ieq(1, 1))", Defs::TypeBool, 2,
       "write_imageui(_h, g, convert_uint4((int4)(e(g, _f), 0, 0)));"},
  };
  for (const Case& c : cases) {
    Translation t = translate(c.script, 1);
    EXPECT_EQ(t.error, "") << c.script;
    EXPECT_EQ(t.format.channelType, c.channelType) << c.script;
    EXPECT_EQ(t.format.channelCount(), c.channels) << c.script;
    EXPECT_NE(t.text.find(c.write), std::string::npos) << c.script << "\n" << t.text;
  }
}

TEST(KernelSource, ParametersNothingUsesStillGetTheirTypes) {
  Translation image = translate("(_p, _im1, _im2) => sample(_im1, _p)", 2);
  // The second image is never sampled, yet it is still declared as an image, so the kernel's
  // arguments keep their places.
  EXPECT_NE(image.text.find("(int2 _a, __read_only image2d_t _b, __read_only image2d_t _c)"), std::string::npos)
      << image.text;

  Translation called = translate("(_p, _im) => { f = (_x, _y) => iadd(_x, 1); f(2, 3); sample(_im, _p); }", 1);
  // _y is never used; it takes int from the argument 3 at the call.
  EXPECT_NE(called.text.find("int c(int _d, int _e)"), std::string::npos) << called.text;

  // The body function ignores its index; the loop's signature gives it one.
  Translation loop = translate(
      "(_p, _im) => iter2(0, (_i) => ineq(_i, 4), (_i) => iadd(_i, 1), 0, (_i, _acc) => iadd(_acc, 1))", 1);
  EXPECT_EQ(loop.error, "");
  EXPECT_EQ(loop.text.find("???"), std::string::npos) << loop.text;
  EXPECT_NE(loop.text.find("for (int "), std::string::npos) << "a literal start index: " << loop.text;
}

TEST(KernelSource, ArrayLiterals) {
  Translation floats = translate("(_p, _im) => { a = [1.0, 2.0, 3.0]; sample(_im, _p); }", 1);
  EXPECT_NE(floats.text.find("float c[3] = {1.0f, 2.0f, 3.0f};"), std::string::npos) << floats.text;

  LogCapture log;
  Translation mixed = translate("(_p, _im) => { a = [1.0, 2, 3.0]; sample(_im, _p); }", 1);
  // The mixed literal still translates, with 2 kept as written, and the library's assertion
  // message is logged.
  EXPECT_NE(mixed.text.find("float c[3] = {1.0f, 2, 3.0f};"), std::string::npos) << mixed.text;
  EXPECT_TRUE(log.contains("OASSERT failed on ins.second || tf.val->equalsBasic(ins.first->second)!"));

  // An array of rows is initialised from nested braces; the loops of
  // reduce2di run over its own rows and columns.
  Translation rows = translate(
      "(_p, _im) => reduce2di([[1.0, 2.0, 1.0], [2.0, 4.0, 2.0]], 0.0, (_acc, _w, _q) => add(_acc, _w))", 1);
  EXPECT_EQ(rows.error, "");
  EXPECT_NE(rows.text.find("float e[2][3] = {{1.0f, 2.0f, 1.0f}, {2.0f, 4.0f, 2.0f}};"), std::string::npos)
      << rows.text;
  // The loops of reduce2di take their bounds, 2 and 3, from the dimensions of the array literal.
  EXPECT_NE(rows.text.find("for (int k = 0; k < 2; ++k) {\n\t\tfor (int l = 0; l < 3; ++l) {"), std::string::npos)
      << rows.text;
}

TEST(KernelSource, ArraysThatCannotBeWrittenAreRefused) {
  struct Case {
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"(_p, _im) => { a = [[[1.0]]]; sample(_im, _p); }", "an array literal has at most 2 dimensions, this one 3"},
      {"(_p, _im) => { a = [[1.0, 2.0], [1.0]]; sample(_im, _p); }", "the rows of an array literal differ in length"},
      {"(_p, _im) => reduce2di(3.0, 0.0, (_acc, _w, _q) => add(_acc, _w))",
       "\"reduce2di\": the first argument must be an array of rows of one length"},
  };
  // Each refusal must leave the text empty and put the named reason into the error.
  for (const Case& c : cases) {
    LogCapture log;
    Translation t = translate(c.script, 1);
    EXPECT_EQ(t.text, "") << c.script;
    EXPECT_NE(t.error.find(c.error), std::string::npos) << c.script << ": " << t.error;
  }
}

// Entities as no parser writes them: the translation must still end with
// its message and an empty result.
struct Crafted {
  // Entities are built directly, with no parser, so the translator meets trees that no script
  // could produce.
  std::vector<OParserFuncEntity> children;
  OParserFuncEntity root;

  template <class Write>
  void add(int64_t id, int64_t kind, Write write) {
    OParserFuncEntity entity;
    entity.id = id;
    entity.kind = kind;
    // Arguments are written into entity.args from offset 0, and argsSize records how many bytes
    // were written.
    OByteWriter writer(entity.args, 0);
    write(writer);
    entity.argsSize = writer.size();
    children.push_back(std::move(entity));
  }
  void add(int64_t id, int64_t kind) {
    add(id, kind, [](OByteWriter&) {});
  }
  const OParserFuncEntity& finish() {
    // The root points into the vector's storage, so add must not be called after finish: a
    // push_back could move the elements.
    root.children = children.data();
    root.childCount = static_cast<uint32_t>(children.size());
    return root;
  }
};

TEST(KernelSource, ErrorsEndTheTranslationWithTheirMessage) {
  struct Case {
    const char* script;
    const char* error;
  };
  // Errors that come from scripts that parse: wrong call arity, an untyped parameter, image
  // creation in a kernel, boolean division, permute indices out of range, and a body without a
  // result pixel.
  const Case cases[] = {
      {"(_p, _im) => { f = (_a) => iadd(_a, 1); f(1, 2); }", "(\"c\"): too many arguments provided"},
      {"(_p, _im) => { f = (_a, _b) => iadd(_a, _b); f(1); }", "(\"c\"): too few arguments provided"},
      {"(_p, _x) => _x", "constant type must always be defined"},
      {"(_p, _im) => image()", "\"image\": a kernel cannot make an image"},
      {"(_p, _im) => { c = image(); sample(_im, _p); }", "\"image\": a kernel cannot make an image"},
      {"(_p, _im) => bdiv(greater(1.0, 0.5), greater(1.0, 0.5))", "\"bdiv\": booleans have no division"},
      {"(_p, _im) => ipermute2_1(_p, 2)", "\"ipermute2_1\": component index 2 is outside 0 to 1"},
      {"(_p, _im) => permute4_2(sample(_im, _p), 0, -1)", "\"permute4_2\": component index -1 is outside 0 to 3"},
      {"(_p, _im) => { a = [1.0, 2.0]; }", "Failed to get retval pixel"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Translation t = translate(c.script, 1);
    EXPECT_EQ(t.text, "") << c.script;
    EXPECT_NE(t.error.find(c.error), std::string::npos) << c.script << ": " << t.error;
  }

  // iadd's real id is looked up, so the crafted entities name a function the library knows.
  const int64_t iadd = OFuncLibrary::findId("iadd");
  OHpuOpenCl hpu;
  OHpuBase::ImageFormat format;
  struct CraftedCase {
    std::function<void(Crafted&)> make;
    const char* error;
  };
  // The crafted cases are an empty root, an unknown kind, iadd with one argument, a link to an id
  // that does not exist, a custom call of an undefined function, and a call of entity 2, which is
  // a value, not a function.
  const CraftedCase crafted[] = {
      {[](Crafted&) {}, "Top function cannot be empty"},
      {[](Crafted& c) { c.add(2, 9999); }, "Unknown block type ID: 9999"},
      {[&](Crafted& c) { c.add(2, iadd, [](OByteWriter& w) { Defs::writeInt(w, 1); }); },
       "Entity #2(\"iadd\"): too few arguments provided"},
      {[&](Crafted& c) {
         // && stops writing after the first failed write, so a failed link write never writes the
         // integer after it.
         c.add(2, iadd, [](OByteWriter& w) { Defs::writeLink(w, 999) && Defs::writeInt(w, 1); });
       },
       "Unknown link ID: 999"},
      {[](Crafted& c) { c.add(2, 4, [](OByteWriter& w) { Defs::writeCustom(w, 77) && Defs::writeEnd(w); }); },
       "Undefined function ID#: 77"},
      {[&](Crafted& c) {
         c.add(2, iadd, [](OByteWriter& w) { Defs::writeInt(w, 1) && Defs::writeInt(w, 2); });
         c.add(3, 4, [](OByteWriter& w) { Defs::writeCustom(w, 2) && Defs::writeEnd(w); });
       },
       "Entity #2(\"\") is not callable"},
  };
  for (const CraftedCase& c : crafted) {
    Crafted tree;
    c.make(tree);
    std::string error;
    LogCapture log;
    EXPECT_EQ(hpu.translate(tree.finish(), error, true, 1, format), "") << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.error << " / " << error;
  }
}

}  // namespace

namespace {

std::string repeated(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += piece;
  }
  return out;
}

// (p0) => (p1) => ... => iadd(p0, p<depth-1>)
std::string expressionChain(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) {
    out += "(p" + std::to_string(i) + ") => ";
  }
  // Depth 3 gives "(p0) => (p1) => (p2) => iadd(p0, p2)".
  return out + "iadd(p0, p" + std::to_string(depth - 1) + ")";
}

// Each function's body holds the next function, then a call of its own.
std::string statementChain(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) {
    out += "(p" + std::to_string(i) + ") => { ";
  }
  out += "iadd(p0, p" + std::to_string(depth - 1) + "); ";
  for (int i = depth - 1; i >= 0; --i) {
    // Depth 2 gives "(p0) => { (p1) => { iadd(p0, p1); } iadd(p0, 1); } ".
    out += i > 0 ? "} iadd(p" + std::to_string(i - 1) + ", 1); " : "} ";
  }
  return out;
}

// Nesting never deepens the call stack (these run under the sanitizers),
// and the text stays in proportion to the script: types are shared between
// levels, not copied per level.
TEST(KernelSource, DeepNestingTranslatesOrIsRefusedAtANamedDepth) {
  // These depths are far beyond what a recursive walk could survive on the call stack, so the
  // translation must not recurse per level.
  constexpr int kFunctions = 16000;
  constexpr int kArrays = 10000;
  struct Case {
    std::string script;
    std::string error;  // empty: it translates
  };
  // The function chains are refused: at top level, and when bound to f. The statement chain must
  // translate. 10000 brackets around 1.0 are refused as 3 dimensions, so the check stops at the
  // first level too many. Empty brackets nested as deep must translate.
  const Case cases[] = {
      {expressionChain(kFunctions) + ";", "deep, returns a function: kernel functions return values only"},
      {"(_p, _im) => { f = " + expressionChain(kFunctions) + "; sample(_im, _p); }", "Function \""},
      {"(_p, _im) => { " + statementChain(kFunctions) + "sample(_im, _p); }", ""},
      {"(_p, _im) => { a = " + repeated("[", kArrays) + "1.0" + repeated("]", kArrays) + "; sample(_im, _p); }",
       "an array literal has at most 2 dimensions, this one 3"},
      {"(_p, _im) => { a = " + repeated("[", kArrays) + repeated("]", kArrays) + "; sample(_im, _p); }", ""},
  };
  for (const Case& c : cases) {
    LogCapture log;
    OParserFunc<OFuncLibrary> parser;
    ASSERT_TRUE(parser.parse(c.script)) << c.script.substr(0, 100);
    OHpuOpenCl hpu;
    std::string error;
    OHpuBase::ImageFormat format;
    std::string text = hpu.translate(parser.getResult(), error, true, 1, format);
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.script.substr(0, 100);
      EXPECT_FALSE(text.empty()) << c.script.substr(0, 100);
      // The text must stay under 20 times the script's length, which shared types keep linear.
      EXPECT_LT(text.size(), c.script.size() * 20) << c.script.substr(0, 100);
    } else {
      EXPECT_EQ(text, "") << c.script.substr(0, 100);
      EXPECT_NE(error.find(c.error), std::string::npos) << c.script.substr(0, 100) << ": " << error;
    }
  }
  // The refusal names the depth of the function that returns a function.
  OParserFunc<OFuncLibrary> parser;
  ASSERT_TRUE(parser.parse(expressionChain(3) + ";"));
  std::string error;
  OHpuBase::ImageFormat format;
  LogCapture log;
  EXPECT_EQ(OHpuOpenCl().translate(parser.getResult(), error, true, 1, format), "");
  // In a depth-3 chain the refusal names function "b", one level deep.
  EXPECT_EQ(error, "Function \"b\", nested 1 deep, returns a function: kernel functions return values only");
}

}  // namespace
