// Where the program keeps its own data, by the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fileio/data_folder.h"

namespace quorvel::fileio {
namespace {

// Sets (or with nothing, unsets) an environment variable for one test, and
// puts it back as it was.
class ScopedVariable {
 public:
  // The old value is copied into old_ before Set runs, because a change to the environment may
  // invalidate the pointer getenv returned. An unset variable leaves old_ empty.
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  // An empty old_ makes Set remove the variable again, so one that was unset does not come back as
  // an empty string.
  ~ScopedVariable() { Set(old_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
#ifdef _WIN32
    // _putenv_s removes a variable when given an empty value, so on Windows empty and unset are
    // the same state.
    _putenv_s(name_, value ? value->c_str() : "");
#else
    // Here an empty string is a set variable, distinct from an unset one; the cases below test
    // both.
    if (value)
      setenv(name_, value->c_str(), 1);
    else
      unsetenv(name_);
#endif
  }
  // Not owned: the name must outlive this object, as the string literals in the tests do.
  const char* name_;
  std::optional<std::string> old_;
};

#ifdef _WIN32
TEST(DataFolder, IsQuorvelInTheLocalApplicationData) {
  const struct Case {
    std::optional<std::string> local;
    std::optional<std::string> profile;
    std::optional<std::string> folder;
  } cases[] = {
      {"C:\\Users\\ada\\AppData\\Local", "C:\\Users\\ada", "C:\\Users\\ada\\AppData\\Local\\Quorvel"},
      {std::nullopt, "C:\\Users\\ada", "C:\\Users\\ada\\AppData\\Local\\Quorvel"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedVariable local("LOCALAPPDATA", c.local);
    ScopedVariable profile("USERPROFILE", c.profile);
    // Both guards end with each iteration, so every case starts from the environment the test was
    // run in.
    EXPECT_EQ(DataFolder(), c.folder);
  }
  ScopedVariable local("LOCALAPPDATA", "C:\\Data");
  EXPECT_EQ(DataSubfolder("vault", "Vault"), std::optional<std::string>("C:\\Data\\Quorvel\\Vault"));
}
#else
TEST(DataFolder, FollowsXdgDataHomeOrFallsBackToHome) {
  // In xdg and home, nullopt unsets the variable; in folder it means that DataFolder finds no
  // place at all.
  const struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> folder;
  } cases[] = {
      {"/data", "/home/ada", "/data/quorvel"},
      {"/data/", "/home/ada", "/data/quorvel"},
      // Unset, empty or relative: the default under HOME.
      {std::nullopt, "/home/ada", "/home/ada/.local/share/quorvel"},
      {"", "/home/ada", "/home/ada/.local/share/quorvel"},
      {"data", "/home/ada", "/home/ada/.local/share/quorvel"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)"));
    ScopedVariable xdg("XDG_DATA_HOME", c.xdg);
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(DataFolder(), c.folder);
  }
  ScopedVariable xdg("XDG_DATA_HOME", "/data");
  // Of the two spellings passed in, the first is expected here and the second on Windows.
  EXPECT_EQ(DataSubfolder("vault", "Vault"), std::optional<std::string>("/data/quorvel/vault"));
}
#endif

}  // namespace
}  // namespace quorvel::fileio
