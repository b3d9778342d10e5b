#pragma once
// One small JSON file of the user's, held in memory as an OVariant tree:
// read on first use, written back only on request, always atomically.

#include <string>

#include "frame/geometry.h"
#include "qn_appdata/appdata_folder.h"
#include "variant/variant.h"

namespace OQNAppData {

class AppdataManager {
 public:
  // `name` is the file name without folder and ".json", which lies in the
  // program's folder of the kind `folder`.
  explicit AppdataManager(std::string name = "", ProgramFolder folder = ProgramFolder::State)
      : m_name(std::move(name)), m_folder(folder) {}

  // Fills `value` from the file. A missing or empty file reads as an empty
  // object; so does one that is not a JSON object, which is logged. Derived
  // managers then add their defaults.
  virtual void load(OVariant& value);

  // With `json`, that text becomes the data and is written exactly as it
  // came; text that is not a JSON object changes neither the data nor the
  // file and gives false. Without it, the data are written as JSON. A file
  // that cannot be written gives false with one line naming it and why.
  [[nodiscard]] bool save(const char* json = nullptr);

  // Left, top, right, bottom from the array under `key`; zeros when missing.
  ORectBase<int> getRect(const char* key);
  // Stores the rectangle under `key` as an array of four integers; does not
  // save.
  void setRect(const char* key, const ORectBase<int>& rect);

  // The data, loaded first when still null.
  OVariant& data();

  const std::string& name() const { return m_name; }
  void setName(std::string name) { m_name = std::move(name); }

 private:
  std::string getPath() const;

  OVariant m_data;
  std::string m_name;
  ProgramFolder m_folder;
};

}  // namespace OQNAppData
