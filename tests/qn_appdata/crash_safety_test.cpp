// A process killed at a random moment while it saves the settings leaves
// the old or the new file, never a missing or partial one.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "appdata_support.h"
#include "file/file.h"
#include "qn_appdata/settings_manager.h"
#include "save_texts.h"

extern char** environ;

namespace {

struct Saver {
  pid_t pid = -1;
  int reports = -1;  // one byte when it starts and after each save
};

// Starts the saving helper and returns once it is about to save.
Saver startSaver() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  char path[] = QN_SAVE_HELPER;
  char* argv[] = {path, nullptr};
  pid_t pid = -1;
  int error = ::posix_spawn(&pid, path, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  char ready = 0;
  ssize_t count = error == 0 ? ::read(fds[0], &ready, 1) : -1;
  if (error != 0 || count != 1) {
    ADD_FAILURE() << "the helper did not start: " << error;
    ::close(fds[0]);
    return {};
  }
  return {pid, fds[0]};
}

// Waits until the helper has finished `saves` more saves; false when it
// stopped first.
bool waitForSaves(int reports, int saves) {
  for (int i = 0; i < saves; ++i) {
    char done = 0;
    if (::read(reports, &done, 1) != 1) {
      return false;
    }
  }
  return true;
}

TEST_F(AppDataTest, SettingsKilledWhileSavingAreAlwaysTheOldOrTheNewText) {
  OQNAppData::SettingsManager settings;
  ASSERT_TRUE(settings.save(oldSettingsText().c_str()));
  const std::string path = pathOf("settings.json");

  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  // A kill comes after zero to two finished saves and then a random wait,
  // so that it falls inside the first save, or between or inside later ones,
  // however long a save takes on a busy machine.
  std::uniform_int_distribution<int> savesBefore(0, 2);
  std::uniform_int_distribution<int> delayMicroseconds(0, 40000);
  int seenOld = 0;
  int seenNew = 0;
  int temporaryLeft = 0;
  // Up to 200 kills, for a minute once both texts were seen: a busy machine
  // starts each helper many times slower, and the kills count, not the
  // time they take.
  const auto enough = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int round = 0;
  for (; round < 200 && (std::chrono::steady_clock::now() < enough || seenOld == 0 || seenNew == 0); ++round) {
    Saver saver = startSaver();
    ASSERT_GT(saver.pid, 0);
    bool saving = waitForSaves(saver.reports, savesBefore(random));
    if (saving) {
      ::usleep(static_cast<useconds_t>(delayMicroseconds(random)));
    }
    ::kill(saver.pid, SIGKILL);
    ::close(saver.reports);
    int status = 0;
    ASSERT_EQ(::waitpid(saver.pid, &status, 0), saver.pid);
    ASSERT_TRUE(saving && WIFSIGNALED(status)) << "the helper stopped saving by itself, status " << status;

    std::string text = readFileOrMissing(path);
    if (text == oldSettingsText()) {
      ++seenOld;
    } else if (text == newSettingsText()) {
      ++seenNew;
    } else {
      FAIL() << "round " << round << " (seed " << seed << "): the file holds " << text.size()
             << " bytes that are neither text: " << text.substr(0, 80);
    }
    temporaryLeft += OFile::exists((path + ".tmp").c_str()) ? 1 : 0;
  }
  std::cout << round << " kills: old " << seenOld << ", new " << seenNew << ", killed with a temporary file " << temporaryLeft
            << " (seed " << seed << ")\n";
  // Both texts were seen, so the kills fell between and inside saves.
  EXPECT_GT(seenOld, 0);
  EXPECT_GT(seenNew, 0);
}

}  // namespace
