/*
 * Checks a concrete type against a signature type and records the concrete type each template in
 * the signature stands for, walking nested function types pairwise from a work stack. Later
 * lookups read those records through binding.
 */
#include "parsers/parser_func/type_system.h"

#include <utility>
#include <vector>

#include "common/log.h"

bool OTypeSystem::resolveTypes(const Defs::Type* val, const Defs::Type* local) {
  struct Pair {
    const Defs::Type* val;
    const Defs::Type* local;
  };
  // Function types nest; a work stack keeps deep signatures off the call stack.
  std::vector<Pair> work{{val, local}};
  while (!work.empty()) {
    Pair tf = work.back();
    work.pop_back();
    // The concrete side may never be a template, and a non-template signature type must match it
    // exactly.
    if (!OASSERT(!tf.val->isTemplate())) {
      return false;
    }
    if (!tf.local->isTemplate() && !OASSERT(tf.val->equalsBasic(*tf.local))) {
      return false;
    }
    if (tf.local->isTemplate()) {
      if (!OASSERT(tf.val->arrayDims.size() >= tf.local->arrayDims.size())) {
        return false;
      }
      // The template's own array dimensions are cut from the end: concrete dims {3,4} against a
      // one-dimension template bind {3}.
      Defs::Type candidate = *tf.val;
      candidate.arrayDims.resize(candidate.arrayDims.size() - tf.local->arrayDims.size());
      auto ins = bindings.emplace(static_cast<uint32_t>(tf.local->id), candidate);
      // A repeated binding keeps only agreeing dimensions: bound {3} met with {5} becomes {0}.
      if (!ins.second) {
        auto& bound = ins.first->second.arrayDims;
        for (std::size_t i = 0; i < bound.size() && i < candidate.arrayDims.size(); ++i) {
          if (bound[i] != candidate.arrayDims[i]) {
            bound[i] = 0;
          }
        }
      }
      if (!OASSERT(ins.second || tf.val->equalsBasic(ins.first->second))) {
        return false;
      }
    }
    // Only unflagged function types descend, pairing subtypes by position, so their counts must
    // match.
    if (tf.local->flags == 0 && tf.local->id == Defs::TypeFunction) {
      if (!OASSERT(tf.local->subTypes.size() == tf.val->subTypes.size())) {
        return false;
      }
      for (std::size_t i = 0; i < tf.local->subTypes.size(); ++i) {
        work.push_back({&tf.val->subTypes[i], &tf.local->subTypes[i]});
      }
    }
  }
  return true;
}

const Defs::Type* OTypeSystem::binding(int64_t number) const {
  auto found = bindings.find(static_cast<uint32_t>(number));
  return found == bindings.end() ? nullptr : &found->second;
}
