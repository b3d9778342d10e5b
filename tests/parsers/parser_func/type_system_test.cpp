/*
 * Checks OTypeSystem::resolveTypes, which matches a concrete value type against a signature type
 * and binds the signature's template parameters, and which reports each mismatch by logging the
 * failed OASSERT expression. binding(n) then yields the type bound to template n, or nothing if n
 * was never bound. A single OTypeSystem keeps its bindings across calls, so a later match can
 * widen an earlier one.
 */
#include <gtest/gtest.h>

#include <string>

#include "parsers/parser_func/type_system.h"
#include "support/log_capture.h"

namespace {

using Defs::Type;

// Takes the type by value and replaces its array dimensions, leaving the caller's type unchanged.
Type withDims(Type type, std::vector<int32_t> dims) {
  type.arrayDims = std::move(dims);
  return type;
}

TEST(TypeSystem, ResolvesAndBindsTemplates) {
  const Type t0 = Type::templateParam(0);
  const Type t1 = Type::templateParam(1);
  const Type i = Type::plain(Defs::TypeInt);
  const Type f = Type::plain(Defs::TypeFloat);
  struct Case {
    Type val;
    Type local;
    bool ok;
    const char* assertion;  // logged when it fails
    const char* why;
  };
  const Case cases[] = {
      {i, i, true, "", "equal plain types"},
      {i, f, false, "tf.val->equalsBasic(*tf.local)", "different plain types"},
      {t0, i, false, "!tf.val->isTemplate()", "a template is no concrete type"},
      {withDims(f, {3}), withDims(t0, {0, 0}), false, "tf.val->arrayDims.size() >= tf.local->arrayDims.size()",
       "fewer dimensions than the signature"},
      {Type::function({i, f}), Type::function({t0, t1}), true, "", "a function binds both templates"},
      {Type::function({i}), Type::function({t0, t1}), false, "tf.local->subTypes.size() == tf.val->subTypes.size()",
       "another number of sub-types"},
      {Type::function({i, f}), Type::function({t0, t0}), false, "ins.second || tf.val->equalsBasic(ins.first->second)",
       "one template bound to two types"},
  };
  // A fresh OTypeSystem per case keeps bindings from an earlier case from deciding a later one.
  for (const Case& c : cases) {
    LogCapture log;
    OTypeSystem ts;
    EXPECT_EQ(ts.resolveTypes(&c.val, &c.local), c.ok) << c.why;
    if (!c.ok) {
      // A mismatch is reported by logging "OASSERT failed on <expression>!" for the check that
      // failed.
      EXPECT_TRUE(log.contains(std::string("OASSERT failed on ") + c.assertion + "!")) << c.why;
    }
  }

  OTypeSystem ts;
  Type matrix = withDims(f, {3, 2});
  Type rows = withDims(t0, {0});
  ASSERT_TRUE(ts.resolveTypes(&matrix, &rows));
  ASSERT_TRUE(ts.binding(0));
  // The value has dimensions {3, 2} and the signature one; dropping the last entry, 2, leaves
  // float[3] as t0's binding.
  EXPECT_EQ(*ts.binding(0), withDims(f, {3})) << "the signature's dimensions are taken off the end";
  // Template 1 never occurs in the signature, so it has no binding.
  EXPECT_FALSE(ts.binding(1));

  // A template bound again to an array of another size: the size becomes
  // unknown (0), and the types still agree.
  OTypeSystem again;
  Type three = withDims(f, {3});
  Type four = withDims(f, {4});
  ASSERT_TRUE(again.resolveTypes(&three, &t0));
  EXPECT_TRUE(again.resolveTypes(&four, &t0));
  EXPECT_EQ(*again.binding(0), withDims(f, {0}));
}

}  // namespace
