#pragma once
// A private home for the settings tests, and a fixture that starts each test
// without the application data folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qn_appdata/appdata_folder.h"
#include "support/temp_dir.h"
#include "variant/variant.h"

// French is the language the system reports here.
class SettingsHome : public PrivateHome {
 public:
  void SetUp() override {
    PrivateHome::SetUp();
    ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
  }
};

class AppDataTest : public testing::Test {
 protected:
  void SetUp() override {
    for (auto kind : {OQNAppData::ProgramFolder::Settings, OQNAppData::ProgramFolder::Data,
                      OQNAppData::ProgramFolder::State}) {
      std::filesystem::remove_all(OQNAppData::getAppFolder(kind));
    }
  }

  // The settings lie in the settings folder, the rest in the state folder.
  static std::string pathOf(const char* file) {
    return OQNAppData::getAppPath(std::string(file).starts_with("settings.json") ? OQNAppData::ProgramFolder::Settings
                                                                               : OQNAppData::ProgramFolder::State,
                                  file);
  }

  // `text` read and written again, so that two trees compare as texts.
  static std::string normalJson(const char* text) {
    OVariant value;
    EXPECT_TRUE(value.assign(text, OVariant::SourceJson)) << text;
    return value.toJson();
  }
};
