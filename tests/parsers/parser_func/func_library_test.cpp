/*
 * Checks the function registry OFuncLibrary: every name with its id and order, names that must not
 * resolve, argument counts, typed signatures, the operator and base-type tables, and that a first
 * use from several threads yields one shared instance. kIds is the reference table for names, ids
 * and order, and both the count checks and the order check read it. The tests only query the
 * registry, through instance() and its static lookups.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "parsers/parser_func/func_library.h"

namespace {

using Defs::Type;

// Every name with its id: ids run from 10 in byte order of the names, a
// vector type takes the next id where a signature first names it, and the
// counter still advances when the walk reaches that name.
const std::vector<std::pair<std::string, int64_t>> kIds = {
      {"abs", 10}, {"abs2", 11}, {"abs3", 13}, {"abs4", 15}, {"add", 17}, {"add2", 18}, {"add3", 19}, {"add4", 20},
      {"babs", 21}, {"babs2", 22}, {"babs3", 24}, {"babs4", 26}, {"badd", 28}, {"badd2", 29}, {"badd3", 30},
      {"badd4", 31}, {"bdiv", 32}, {"bdiv2", 33}, {"bdiv3", 34}, {"bdiv4", 35}, {"bdot2", 36}, {"bdot3", 37},
      {"bdot4", 38}, {"beq", 39}, {"bgeq", 40}, {"bgreater", 41}, {"blength2", 42}, {"blength3", 43},
      {"blength4", 44}, {"bleq", 45}, {"bless", 46}, {"bmax", 47}, {"bmax2", 48}, {"bmax3", 49}, {"bmax4", 50},
      {"bmin", 51}, {"bmin2", 52}, {"bmin3", 53}, {"bmin4", 54}, {"bmul", 55}, {"bmul2", 56}, {"bmul3", 57},
      {"bmul4", 58}, {"bneq", 59}, {"bool2", 23}, {"bool3", 25}, {"bool4", 27}, {"bpermute2_1", 63},
      {"bpermute2_2", 64}, {"bpermute2_3", 65}, {"bpermute2_4", 66}, {"bpermute3_1", 67}, {"bpermute3_2", 68},
      {"bpermute3_3", 69}, {"bpermute3_4", 70}, {"bpermute4_1", 71}, {"bpermute4_2", 72}, {"bpermute4_3", 73},
      {"bpermute4_4", 74}, {"bsub", 75}, {"bsub2", 76}, {"bsub3", 77}, {"bsub4", 78}, {"convertbf", 79},
      {"convertbf2", 80}, {"convertbf3", 81}, {"convertbf4", 82}, {"convertbi", 83}, {"convertbi2", 84},
      {"convertbi3", 86}, {"convertbi4", 88}, {"convertfb", 90}, {"convertfb2", 91}, {"convertfb3", 92},
      {"convertfb4", 93}, {"convertfi", 94}, {"convertfi2", 95}, {"convertfi3", 96}, {"convertfi4", 97},
      {"convertib", 98}, {"convertib2", 99}, {"convertib3", 100}, {"convertib4", 101}, {"convertif", 102},
      {"convertif2", 103}, {"convertif3", 104}, {"convertif4", 105}, {"div", 106}, {"div2", 107}, {"div3", 108},
      {"div4", 109}, {"dot2", 110}, {"dot3", 111}, {"dot4", 112}, {"eq", 113}, {"float2", 12}, {"float3", 14},
      {"float4", 16}, {"geq", 117}, {"greater", 118}, {"iabs", 119}, {"iabs2", 120}, {"iabs3", 121},
      {"iabs4", 122}, {"iadd", 123}, {"iadd2", 124}, {"iadd3", 125}, {"iadd4", 126}, {"idiv", 127}, {"idiv2", 128},
      {"idiv3", 129}, {"idiv4", 130}, {"idot2", 131}, {"idot3", 132}, {"idot4", 133}, {"ieq", 134}, {"if", 135},
      {"igeq", 136}, {"igreater", 137}, {"ilength2", 138}, {"ilength3", 139}, {"ilength4", 140}, {"ileq", 141},
      {"iless", 142}, {"image", 143}, {"imax", 144}, {"imax2", 145}, {"imax3", 146}, {"imax4", 147}, {"imin", 148},
      {"imin2", 149}, {"imin3", 150}, {"imin4", 151}, {"imul", 152}, {"imul2", 153}, {"imul3", 154},
      {"imul4", 155}, {"ineq", 156}, {"int2", 85}, {"int3", 87}, {"int4", 89}, {"ipermute2_1", 160},
      {"ipermute2_2", 161}, {"ipermute2_3", 162}, {"ipermute2_4", 163}, {"ipermute3_1", 164}, {"ipermute3_2", 165},
      {"ipermute3_3", 166}, {"ipermute3_4", 167}, {"ipermute4_1", 168}, {"ipermute4_2", 169}, {"ipermute4_3", 170},
      {"ipermute4_4", 171}, {"isample", 172}, {"isub", 173}, {"isub2", 174}, {"isub3", 175}, {"isub4", 176},
      {"iter2", 177}, {"length2", 178}, {"length3", 179}, {"length4", 180}, {"leq", 181}, {"less", 182},
      {"max", 183}, {"max2", 184}, {"max3", 185}, {"max4", 186}, {"min", 187}, {"min2", 188}, {"min3", 189},
      {"min4", 190}, {"mul", 191}, {"mul2", 192}, {"mul3", 193}, {"mul4", 194}, {"neq", 195}, {"or", 196},
      {"permute2_1", 197}, {"permute2_2", 198}, {"permute2_3", 199}, {"permute2_4", 200}, {"permute3_1", 201},
      {"permute3_2", 202}, {"permute3_3", 203}, {"permute3_4", 204}, {"permute4_1", 205}, {"permute4_2", 206},
      {"permute4_3", 207}, {"permute4_4", 208}, {"reduce2di", 209}, {"sample", 210}, {"select", 211}, {"sub", 212},
      {"sub2", 213}, {"sub3", 214}, {"sub4", 215},
};

// Gives type dims array dimensions, each stored as 0; reduce2di's first argument is such a
// two-dimensional array of t0.
Type arrayOf(Type type, int dims) {
  type.arrayDims.assign(dims, 0);
  return type;
}

// Checks the sizes, that findId and findEntry agree both ways for every name, and that byName
// iterates in kIds' order.
TEST(FuncLibrary, EveryNameWithItsId) {
  const OFuncLibrary& library = OFuncLibrary::instance();
  // This guards the table itself, so a name added to or dropped from the library must also be
  // added to or dropped from kIds.
  ASSERT_EQ(kIds.size(), 197u);
  EXPECT_EQ(library.byName.size(), 197u);
  EXPECT_EQ(library.byId.size(), 197u);
  // The id rule traced: abs2 is 11 and its signature first names float2, which takes 12, so abs3
  // gets 13. After bneq (59) the walk reaches bool2, bool3 and bool4, which already have ids, and
  // still uses up 60 to 62, so bpermute2_1 is 63.
  for (const auto& [name, id] : kIds) {
    EXPECT_EQ(OFuncLibrary::findId(name), id) << name;
    const OFuncLibrary::Entry* entry = OFuncLibrary::findEntry(id);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->name, name);
  }
  // byName is listed in its own iteration order, which must equal the byte order of kIds;
  // uppercase or blank-suffixed names would sort differently.
  std::vector<std::string> names;
  for (const auto& [name, id] : library.byName) {
    names.push_back(name);
  }
  std::vector<std::string> expected;
  for (const auto& [name, id] : kIds) {
    expected.push_back(name);
  }
  EXPECT_EQ(names, expected);
}

// Unknown names give 0. The list covers bare base types, the empty string, conversions to the same
// type, dot without a size, permutes whose size or index is outside the supported forms, case and
// trailing blanks, and a comparison with a vector suffix.
TEST(FuncLibrary, NamesThatAreNotCallable) {
  for (const char* name : {"float", "int", "bool", "", "convertff", "convertii", "dot", "idot", "permute1_1",
                           "permute2_0", "permute2_5", "iadd5", "Iadd", "iadd ", "greater2"}) {
    EXPECT_EQ(OFuncLibrary::findId(name), 0) << name;
  }
}

// A count is the number of arguments in the signature, e.g. iter2's five, of which three are
// functions, and image's zero.
TEST(FuncLibrary, ArgumentCounts) {
  struct Case {
    const char* name;
    uint32_t count;
  } cases[] = {{"iter2", 5}, {"reduce2di", 3}, {"image", 0}, {"int2", 2},        {"bool4", 4},
               {"ipermute3_4", 5}, {"length3", 1}, {"dot2", 2}, {"convertfi4", 1}, {"if", 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(OFuncLibrary::getArgCount(OFuncLibrary::findId(c.name)), c.count) << c.name;
  }
  // 0 is not an id, and 216 is one past sub4's 215, the last id, so both give a count of 0 and an
  // empty name.
  EXPECT_EQ(OFuncLibrary::getArgCount(0), 0u);
  EXPECT_EQ(OFuncLibrary::getArgCount(216), 0u);
  EXPECT_EQ(OFuncLibrary::getName(216), "");
  EXPECT_EQ(OFuncLibrary::getName(OFuncLibrary::findId("iadd")), "iadd");
}

TEST(FuncLibrary, Signatures) {
  auto id = [](const char* name) { return OFuncLibrary::findId(name); };
  Type f = Type::plain(Defs::TypeFloat), i = Type::plain(Defs::TypeInt), b = Type::plain(Defs::TypeBool);
  // t0 and t1 are template parameters, so select takes a bool and two values of one type and
  // returns that type.
  Type t0 = Type::templateParam(0), t1 = Type::templateParam(1);
  // Image and vector types are custom types keyed by their registry id, so int2 here is custom
  // type 85.
  Type image = Type::custom(id("image")), int2 = Type::custom(id("int2"));
  struct Case {
    const char* name;
    std::vector<Type> args;
    Type result;
  } cases[] = {
      {"image", {}, image},
      {"sample", {image, int2}, Type::custom(id("float4"))},
      {"isample", {image, int2}, Type::custom(id("int4"))},
      {"iter2",
       {t0, Type::function({t0, b}), Type::function({t0, t0}), t1, Type::function({t0, t1, t1})},
       t1},
      {"reduce2di", {arrayOf(t0, 2), t1, Type::function({t1, t0, int2, t1})}, t1},
      {"greater", {f, f}, b},
      {"select", {b, t0, t0}, t0},
      {"or", {b, b}, b},
      {"if", {b, Type::function({t0}), Type::function({t0})}, t0},
      {"int3", {i, i, i}, Type::custom(id("int3"))},
      {"bmul2", {Type::custom(id("bool2")), Type::custom(id("bool2"))}, Type::custom(id("bool2"))},
      {"igeq", {i, i}, b},
      {"dot4", {Type::custom(id("float4")), Type::custom(id("float4"))}, f},
      {"blength2", {Type::custom(id("bool2"))}, b},
      {"imin", {i, i}, i},
      {"abs3", {Type::custom(id("float3"))}, Type::custom(id("float3"))},
      {"ipermute2_1", {int2, i}, i},
      {"permute4_3", {Type::custom(id("float4")), i, i, i}, Type::custom(id("float3"))},
      {"convertif", {i}, f},
      {"convertfi3", {Type::custom(id("float3"))}, Type::custom(id("int3"))},
  };
  for (const auto& c : cases) {
    const OFuncLibrary::Entry* entry = OFuncLibrary::findEntry(id(c.name));
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->argTypes, c.args) << c.name;
    EXPECT_EQ(entry->result, c.result) << c.name;
  }
}

// signatures() holds exactly one entry named "greater", with a float first argument and a bool
// result, in agreement with the registry entry checked in Signatures.
TEST(FuncLibrary, TheHandWrittenGreaterStays) {
  EXPECT_EQ(OFuncLibrary::signatures().count("greater"), 1u);
  const auto& greater = OFuncLibrary::signatures().at("greater");
  ASSERT_EQ(greater.args.size(), 2u);
  EXPECT_EQ(greater.args[0].kind, Defs::TypeFloat);
  EXPECT_EQ(greater.result.kind, Defs::TypeBool);
}

// Name, letter and prefix joined: float gives "float", 'f' and an empty prefix, int gives "int",
// 'i' and "i", which matches the names add, iadd and badd in kIds.
TEST(FuncLibrary, OperatorTablesAndBaseTypes) {
  const auto& bases = OFuncLibrary::baseTypes();
  ASSERT_EQ(bases.size(), 3u);
  EXPECT_EQ(std::string(bases[0].name) + bases[0].letter + OFuncLibrary::prefix(bases[0]), "floatf");
  EXPECT_EQ(std::string(bases[1].name) + bases[1].letter + OFuncLibrary::prefix(bases[1]), "intii");
  EXPECT_EQ(std::string(bases[2].name) + bases[2].letter + OFuncLibrary::prefix(bases[2]), "boolbb");
  EXPECT_EQ(OFuncLibrary::arithmeticOps().at("div"), '/');
  EXPECT_EQ(OFuncLibrary::comparisonOps().at("neq"), "!=");
  // The six comparisons are eq, neq, less, leq, greater and geq, each of which appears in kIds in
  // its float, int and bool forms.
  EXPECT_EQ(OFuncLibrary::comparisonOps().size(), 6u);
  EXPECT_EQ(OFuncLibrary::vectorOps().at("length"), 1);
  EXPECT_EQ(OFuncLibrary::elementOps().at("max"), 2);
}

// The first use from many threads at once builds one registry that every
// thread sees whole.
TEST(FuncLibrary, FirstUseFromManyThreads) {
  // Eight threads count down and spin until all have started, so their first calls to instance()
  // come as close together as possible.
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::vector<const OFuncLibrary*> seen(kThreads);
  std::vector<int64_t> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, so each thread writes only its own element of seen and ids.
    threads.emplace_back([&, t] {
      --waiting;
      while (waiting.load() > 0) {
      }
      seen[t] = &OFuncLibrary::instance();
      ids[t] = OFuncLibrary::findId("reduce2di");
    });
  }
  // Joining orders each thread's writes before the checks below read them.
  for (auto& thread : threads) {
    thread.join();
  }
  // Equal addresses mean a single instance, and every thread reading 209 for reduce2di shows the
  // registry was complete when it was used.
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(ids[t], 209);
  }
  EXPECT_EQ(seen[0]->byName.size(), 197u);
}

}  // namespace
