#pragma once

#include "variant/variant.h"

// Reads JSON text into a value, whatever the reader reports.
inline OVariant fromJson(const char* text) {
  OVariant value;
  value.assign(text, OVariant::SourceJson);
  return value;
}
