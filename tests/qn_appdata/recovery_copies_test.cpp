// The copies of unsaved documents between programs: a copy a living program
// holds is nobody else's, however that program ends later.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "appdata_support.h"
#include "qn_appdata/recovery_copies.h"

namespace {

using OQNAppData::RecoveryCopies;

// A program that keeps a copy of `path` and then waits to be killed.
pid_t holdCopyInChild(const std::string& folder, const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) {
    return -1;
  }
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    RecoveryCopies copies(folder);
    char kept = copies.keep(path, "{}") ? 'y' : 'n';
    (void)::write(ready[1], &kept, 1);
    for (;;) {
      ::pause();
    }
  }
  ::close(ready[1]);
  char kept = 0;
  bool said = child > 0 && ::read(ready[0], &kept, 1) == 1 && kept == 'y';
  ::close(ready[0]);
  if (child > 0 && !said) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
  }
  return child;
}

TEST_F(AppDataTest, ACopyIsLeftAloneWhileItsProgramLivesAndAdoptedOnceItIsKilled) {
  const std::string folder = OQNAppData::getAppDataPath("recovery");
  pid_t child = holdCopyInChild(folder, "/d/a.qnsc");
  ASSERT_GT(child, 0);
  RecoveryCopies copies(folder);
  EXPECT_FALSE(copies.adoptLeftBehind().has_value()) << "its program lives";

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  std::optional<RecoveryCopies::Copy> left = copies.adoptLeftBehind();
  ASSERT_TRUE(left.has_value()) << "the kernel let go of its lock";
  EXPECT_EQ(left->path, "/d/a.qnsc");
  EXPECT_EQ(left->text, "{}");
  // Adopted, it is this program's: another one leaves it alone.
  RecoveryCopies other(folder);
  EXPECT_FALSE(other.adoptLeftBehind().has_value());
  // Dropped, nothing of it stays, its lock neither.
  copies.drop();
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
