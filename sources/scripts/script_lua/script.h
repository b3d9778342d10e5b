#pragma once
// A script interpreter as the script block sees it: run a chunk, read and set
// its globals. Implementations are destroyed through their own classes.

#include <string>

#include "variant/variant.h"

class OScript {
 public:
  // Runs `code`; false on a load or run error, whose text goes to *error
  // when error is not null.
  virtual bool run(const std::string& code, std::string* error) = 0;
  // The global `name`; with a null name the last result of the last run
  // (null when it returned nothing). Always true.
  virtual bool getVar(const char* name, OVariant& out) = 0;
  // Sets the global `name`. Always true.
  virtual bool setVar(const char* name, const OVariant& value) = 0;

 protected:
  ~OScript() = default;
};
