#pragma once
// Shared by the store's tests: documents from JSON text.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <string>

#include "qn_pdb/qn_pdb.h"

inline OVariant json(const std::string& text) {
  OVariant value;
  EXPECT_TRUE(value.assign(text.c_str(), OVariant::SourceJson)) << text;
  return value;
}

struct Loaded {
  std::unique_ptr<OQNBlocks::BlockBase> root;
  OQNPdb::LoadError error;
};

inline Loaded loadText(OQNPdb& pdb, const std::string& text) {
  Loaded loaded;
  loaded.root = pdb.load(json(text), loaded.error);
  return loaded;
}

template <class Block>
Block& as(OQNBlocks::BlockBase* block) {
  auto* typed = dynamic_cast<Block*>(block);
  if (!typed) {
    // GoogleTest reports the exception as this test's failure.
    throw std::runtime_error(std::string("block is not a ") + typeid(Block).name());
  }
  return *typed;
}
