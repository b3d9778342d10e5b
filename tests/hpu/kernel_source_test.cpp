// Kernel source written for scripts: names, types, statement forms, closures
// and the kernel entry. No device is needed.

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "hpu/hpu_opencl.h"
#include "parsers/parser_func/func_library.h"
#include "support/log_capture.h"

namespace {

struct Translation {
  std::string text;
  std::string error;
  OHpuBase::ImageFormat format{};
};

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
  EXPECT_EQ(t.format.channels, 3);
}

TEST(KernelSource, WorkedExampleOfNestedFunctions) {
  // The parser wants the ";" that ends the last statement before "}".
  Translation t = translate(
      "(_pos, _img) => { c = sample(_img, _pos); if(greater(1.0, 0.5), () => c, () => c); }", 1);
  EXPECT_EQ(t.error, "");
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

}  // namespace
