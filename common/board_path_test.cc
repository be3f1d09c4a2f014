/*
 * Checks which stored name resolve_board_path finds for a written path, and which failure it gives
 * when it cannot decide. Tables of cases run through check, which calls resolved and compares the
 * path, the changed flag, the errno value and the message. The first tests look names up in a tree
 * held in memory, where names that differ only in case can stand side by side on any system. The
 * fixture at the end repeats the main rules on a real temporary directory. Drive settings come
 * from a map handed to the resolver as a function.
 */
#include "common/board_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/program_runner.h"

namespace qv {
namespace {

// A tree of files and directories in memory. Paths are taken as the system takes them: from
// `current_directory` when relative, with empty names and "." skipped and ".." going up.
class TreeNameLookup final : public NameLookup {
 public:
  // Each entry is an absolute path; one that ends in "/" is a directory. Parents are implied.
  TreeNameLookup(std::initializer_list<std::string> entries) {
    // The root has to be entered here: joined gives "/" for an empty list of names, and walk asks
    // whether that is a directory before it takes the first name.
    is_directory_["/"] = true;
    for (std::string entry : entries) {
      // The kind is read before the slash goes, because the map's keys carry no trailing slash:
      // "/srv/dos/c/Ra/" is kept as "/srv/dos/c/Ra" with the value true.
      const bool directory = entry.back() == '/';
      if (directory) entry.pop_back();
      add(entry, directory);
    }
  }

  // Gives 0 for a file and a directory alike, otherwise the errno value that walk met.
  int probe(const std::string& path) override {
    std::string found;
    return walk(path, found);
  }

  // Appends the direct children of `dir` without clearing `names`, and leaves `names` alone on an
  // error. The children come in byte order because the map is sorted.
  int list(const std::string& dir, std::vector<std::string>& names) override {
    std::string found;
    if (const int error = walk(dir, found); error != 0) return error;
    if (!is_directory(found)) return ENOTDIR;
    // The root already ends in a slash; a second one would make a prefix that no key begins with.
    const std::string prefix = found == "/" ? "/" : found + "/";
    for (const auto& [path, directory] : is_directory_) {
      // A child has something after the prefix and no further slash. Under "/srv/dos/c/", the key
      // "/srv/dos/c/BBS" gives "BBS", while "/srv/dos/c/BBS/users.bbs" lies a level deeper and is
      // passed over.
      if (path.size() > prefix.size() && path.starts_with(prefix) &&
          path.find('/', prefix.size()) == std::string::npos) {
        names.push_back(path.substr(prefix.size()));
      }
    }
    return 0;
  }

 private:
  // Enters the parents before the path itself: "/bbs/users.bbs" enters "/bbs" as a directory, then
  // the file. The recursion ends at a slash in position 0, since the constructor has entered the
  // root. A parent shared by several entries is simply set to true again.
  void add(const std::string& path, bool directory) {
    const std::size_t slash = path.rfind('/');
    if (slash > 0) add(path.substr(0, slash), true);
    is_directory_[path] = directory;
  }

  // Follows the path name by name and stops at the first that fails. `found` is set only on
  // success, to an absolute path without dots or doubled slashes: in board_tree, "./Sub/../Data"
  // gives "/home/bbs/Data".
  int walk(const std::string& path, std::string& found) {
    if (path.empty()) return ENOENT;
    std::vector<std::string> names;
    std::string rest = path.front() == '/' ? path : current_directory + "/" + path;
    std::size_t begin = 0;
    while (begin <= rest.size()) {
      // After the last name find gives npos, which min cuts to the length; `begin` then becomes
      // size + 1 and ends the loop.
      const std::size_t end = std::min(rest.find('/', begin), rest.size());
      const std::string name = rest.substr(begin, end - begin);
      if (name == "..") {
        // Going up from the root stays at the root.
        if (!names.empty()) names.pop_back();
      } else if (!name.empty() && name != ".") {
        // The parent's kind is checked before the child is looked for, so "USERS.BBS/TOP.ANS"
        // gives ENOTDIR and not ENOENT.
        if (!is_directory(joined(names))) return ENOTDIR;
        names.push_back(name);
        if (!is_directory_.contains(joined(names))) return ENOENT;
      }
      begin = end + 1;
    }
    found = joined(names);
    return 0;
  }

  // False for a path that is not in the tree as well as for a file.
  bool is_directory(const std::string& path) const {
    const auto found = is_directory_.find(path);
    return found != is_directory_.end() && found->second;
  }

  static std::string joined(const std::vector<std::string>& names) {
    std::string path;
    for (const std::string& name : names)
      path += "/" + name;
    return path.empty() ? "/" : path;
  }

  const std::string current_directory = "/home/bbs";
  std::map<std::string, bool> is_directory_;
};

// Holds three spellings of one directory, two users files inside one of them, and names with
// brackets or a byte above 0x7F to show where case folding must stop. The literal with \x81 is in
// two parts because a hex escape takes in every hex digit after it, and the "be" of "ber" would be
// two more.
TreeNameLookup board_tree() {
  return {
      "/srv/dos/c/AUTOEXEC.BAT",
      "/srv/dos/c/BBS/users.bbs",
      "/srv/dos/c/BBS/txt/Top.ans",
      "/srv/dos/c/RA/USERS.BBS",
      "/srv/dos/c/RA/users.bbs",
      "/srv/dos/c/Ra/",
      "/srv/dos/c/ra/",
      "/home/bbs/USERS.BBS",
      "/home/bbs/Data/Users.Bbs",
      "/home/bbs/back\\slash.txt",
      "/home/bbs/Sub/",
      "/home/bbs/\x81"
      "ber.txt",
      "/home/bbs/\xE1.txt",
      "/home/bbs/[x].txt",
  };
}

// The returned function owns the map. An unset name gives nullopt and a name set to "" gives an
// empty string, so a caller can tell the two apart. std::less<> lets find take the string_view
// without building a string.
std::function<std::optional<std::string>(std::string_view)> environment(
    std::map<std::string, std::string, std::less<>> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

const auto kDriveC = environment({{"QUORVINT_DRIVE_C", "/srv/dos/c"}});

// What a resolution gave, the path or the failure, in one value for the tables.
struct Got {
  std::string path;
  bool changed = false;
  int error = 0;
  std::string problem;
};

// Fills one side of Got and leaves the other at its defaults: after a failure `path` is empty and
// `changed` false, after a success `error` is 0 and `problem` empty.
Got resolved(NameLookup& names, std::string_view written, PathUse use,
             const std::function<std::optional<std::string>(std::string_view)>& env) {
  ResolvedPath path;
  Got got;
  if (auto failure = resolve_board_path(names, written, use, env, &path)) {
    got.error = failure->error;
    got.problem = failure->what;
  } else {
    got.path = path.path;
    got.changed = path.changed;
  }
  return got;
}

struct Case {
  const char* what;
  const char* written;
  PathUse use;
  const char* path;  // the resolved path, or nullptr when resolution must fail
  int error = 0;
  const char* problem = "";
};

void check(NameLookup& names, const Case& c,
           const std::function<std::optional<std::string>(std::string_view)>& env) {
  // Every row fails on the same lines below, so the case's own words are what tells the rows apart
  // in a failure message.
  SCOPED_TRACE(c.what);
  const Got got = resolved(names, c.written, c.use, env);
  if (c.path != nullptr) {
    EXPECT_EQ(got.error, 0) << got.problem;
    EXPECT_EQ(got.path, c.path);
    // The flag must say exactly whether the result differs from what was written: "users.bbs"
    // resolved to "USERS.BBS" is a change, "back\slash.txt" found as it stands is not.
    EXPECT_EQ(got.changed, got.path != c.written);
    EXPECT_EQ(got.problem, "");
  } else {
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.problem, c.problem);
    EXPECT_EQ(got.path, "");
    EXPECT_FALSE(got.changed);
  }
}

constexpr PathUse kMust = PathUse::must_exist;
constexpr PathUse kMay = PathUse::may_create;

// A path that exists exactly as written wins even when other spellings stand beside it. Otherwise
// each name is matched without regard to ASCII case, and dots and doubled separators stay in the
// result. With kMay the last name may be missing and is then kept as written: "C:\BBS\TXT\NEW.ASC"
// gives "/srv/dos/c/BBS/txt/NEW.ASC", with only the directories corrected.
TEST(BoardPathTest, FindsTheStoredName) {
  const Case cases[] = {
      {"the configuration's users file", "C:\\BBS\\USERS.BBS", kMust, "/srv/dos/c/BBS/users.bbs"},
      {"the configuration's bulletin", "C:\\BBS\\TXT\\TOP.ANS", kMay, "/srv/dos/c/BBS/txt/Top.ans"},
      {"a lower-case drive and names", "c:\\bbs\\txt\\top.ans", kMust,
       "/srv/dos/c/BBS/txt/Top.ans"},
      {"a drive without a separator", "C:AUTOEXEC.BAT", kMust, "/srv/dos/c/AUTOEXEC.BAT"},
      {"a drive with forward slashes", "C:/bbs/USERS.BBS", kMust, "/srv/dos/c/BBS/users.bbs"},
      {"the drive's root", "C:\\", kMust, "/srv/dos/c/"},
      {"an exact path, while another case exists", "/srv/dos/c/RA/users.bbs", kMust,
       "/srv/dos/c/RA/users.bbs"},
      {"an exact directory, while other cases exist", "/srv/dos/c/RA/USERS.BBS", kMust,
       "/srv/dos/c/RA/USERS.BBS"},
      {"case matched at every level", "/SRV/DOS/C/BBS/TXT/TOP.ANS", kMust,
       "/srv/dos/c/BBS/txt/Top.ans"},
      {"relative", "users.bbs", kMust, "USERS.BBS"},
      {"relative with backslashes", "DATA\\USERS.BBS", kMust, "Data/Users.Bbs"},
      {"rooted backslashes", "\\HOME\\BBS\\DATA\\USERS.BBS", kMust, "/home/bbs/Data/Users.Bbs"},
      {"a backslash in a name, as written", "back\\slash.txt", kMust, "back\\slash.txt"},
      {"a backslash in a name beside a slash", "./BACK\\SLASH.TXT", kMust, "./back\\slash.txt"},
      {"a new name beside a slash keeps its backslash", "sub/new\\name", kMay, "Sub/new\\name"},
      {"a new bulletin", "C:\\BBS\\TXT\\NEW.ASC", kMay, "/srv/dos/c/BBS/txt/NEW.ASC"},
      {"dots and doubled separators kept", "C:\\BBS\\..\\bbs\\\\TXT\\.\\TOP.ANS", kMust,
       "/srv/dos/c/BBS/../BBS//txt/./Top.ans"},
      {"bytes above 0x7F compared exactly",
       "\x81"
       "BER.TXT",
       kMust,
       "\x81"
       "ber.txt"},
  };
  TreeNameLookup tree = board_tree();
  for (const Case& c : cases)
    check(tree, c, kDriveC);
}

// Two matches are refused with EEXIST even for kMay, and kMay excuses only a missing last name,
// not a missing directory above it. The folding rows use characters 0x20 apart, the distance
// between ASCII cases: 0xC1 and 0xE1, "[" and "{". A fold that just flipped that bit would wrongly
// match them.
TEST(BoardPathTest, RefusesWhatItCannotDecide) {
  const Case cases[] = {
      {"two directories", "C:\\rA\\USERS.BBS", kMust, nullptr, EEXIST,
       "\"RA\" and \"Ra\" both match \"rA\" in /srv/dos/c"},
      {"two files", "C:\\RA\\Users.Bbs", kMay, nullptr, EEXIST,
       "\"USERS.BBS\" and \"users.bbs\" both match \"Users.Bbs\" in /srv/dos/c/RA"},
      {"a missing directory", "C:\\NOPE\\USERS.BBS", kMust, nullptr, ENOENT,
       "no \"NOPE\" in /srv/dos/c (case ignored)"},
      {"a missing directory of a new file", "C:\\BBS\\ANS\\TOP.ANS", kMay, nullptr, ENOENT,
       "no \"ANS\" in /srv/dos/c/BBS (case ignored)"},
      {"a missing users file", "C:\\BBS\\USER.BBS", kMust, nullptr, ENOENT,
       "no \"USER.BBS\" in /srv/dos/c/BBS (case ignored)"},
      {"a missing relative file", "NOPE.BBS", kMust, nullptr, ENOENT,
       "no \"NOPE.BBS\" in the current directory (case ignored)"},
      {"no folding of bytes above 0x7F", "\xC1.TXT", kMust, nullptr, ENOENT,
       "no \"\xC1.TXT\" in the current directory (case ignored)"},
      {"no folding of punctuation", "{X}.TXT", kMust, nullptr, ENOENT,
       "no \"{X}.TXT\" in the current directory (case ignored)"},
      {"a file taken for a directory", "USERS.BBS/TOP.ANS", kMay, nullptr, ENOTDIR,
       "cannot look up \"TOP.ANS\" in USERS.BBS"},
      {"a drive nobody mounted", "D:\\BBS\\USERS.BBS", kMust, nullptr, ENOENT,
       "set QUORVINT_DRIVE_D to the directory the emulator mounts as drive D:"},
      {"a lower-case drive nobody mounted", "d:users.bbs", kMust, nullptr, ENOENT,
       "set QUORVINT_DRIVE_D to the directory the emulator mounts as drive D:"},
      {"an empty drive variable", "E:\\USERS.BBS", kMust, nullptr, ENOENT,
       "set QUORVINT_DRIVE_E to the directory the emulator mounts as drive E:"},
      {"a drive mounted from nowhere", "F:\\USERS.BBS", kMust, nullptr, ENOENT,
       "cannot read /srv/dos/f, the directory QUORVINT_DRIVE_F names"},
      {"an empty path", "", kMay, nullptr, ENOENT, "the path is empty"},
  };
  // Drive C ends in a slash here, yet the messages must name "/srv/dos/c" without it. E is set but
  // empty and must read like an unset drive, while F names a directory that the tree does not have
  // and gets a message of its own.
  const auto env = environment({{"QUORVINT_DRIVE_C", "/srv/dos/c/"},
                                {"QUORVINT_DRIVE_E", ""},
                                {"QUORVINT_DRIVE_F", "/srv/dos/f"}});
  TreeNameLookup tree = board_tree();
  for (const Case& c : cases)
    check(tree, c, env);
}

// All three names match, and the message must give the first two by byte value: "USERS.bbs" comes
// before "Users.BBS" because "S" is 0x53 and "s" is 0x73. The order of the entries below does not
// matter, since the tree sorts them.
TEST(BoardPathTest, NamesTheFirstTwoMatchesInByteOrder) {
  TreeNameLookup tree = {"/bbs/users.bbs", "/bbs/USERS.bbs", "/bbs/Users.BBS"};
  check(tree,
        {"three files", "/bbs/USERS.BBS", kMust, nullptr, EEXIST,
         "\"USERS.bbs\" and \"Users.BBS\" both match \"USERS.BBS\" in /bbs"},
        kDriveC);
}

TEST(BoardPathTest, WrittenPathThatExistsIsNotTranslated) {
  // On a Linux board "C:\RA" may be an ordinary file name in the current directory.
  TreeNameLookup tree = {"/home/bbs/C:\\RA"};
  // No drive variable is set, so reading "C:" as a drive could only fail; success shows that the
  // name was taken as it stands.
  check(tree, {"a file named like a drive path", "C:\\RA", kMust, "C:\\RA"}, environment({}));
}

TEST(BoardPathTest, DriveVariableIsNamedInUpperCase) {
  EXPECT_EQ(drive_variable_name('c'), "QUORVINT_DRIVE_C");
  EXPECT_EQ(drive_variable_name('Z'), "QUORVINT_DRIVE_Z");
}

// The same rules on a real directory, through lstat and readdir.
class SystemBoardPathTest : public ::testing::Test {
 protected:
  // The directories must be there before the files are written into them. "Two" and "two" become
  // separate directories only where the file system tells case apart, which the ambiguous case
  // below needs.
  void SetUp() override {
    std::filesystem::create_directories(dir_.file_path("BBS/txt"));
    std::filesystem::create_directories(dir_.file_path("Two"));
    std::filesystem::create_directories(dir_.file_path("two"));
    dir_.write("BBS/users.bbs", "x");
    dir_.write("BBS/txt/Top.ans", "x");
  }

  // Resolves against the disk, with drive C standing for the temporary directory.
  Got resolve(std::string_view written, PathUse use) {
    FileOpsNames names(system_file_ops());
    return resolved(names, written, use, environment({{"QUORVINT_DRIVE_C", root()}}));
  }

  const std::string& root() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
};

TEST_F(SystemBoardPathTest, MatchesCaseOnDisk) {
  const Got users = resolve("C:\\BBS\\USERS.BBS", kMust);
  EXPECT_EQ(users.error, 0) << users.problem;
  EXPECT_EQ(users.path, root() + "/BBS/users.bbs");
  EXPECT_TRUE(users.changed);

  const Got bulletin = resolve("C:\\BBS\\TXT\\TOP.ANS", kMay);
  EXPECT_EQ(bulletin.path, root() + "/BBS/txt/Top.ans");

  // This path holds the temporary directory's own name and exists as written, so it must come back
  // untouched.
  const Got exact = resolve(root() + "/BBS/users.bbs", kMust);
  EXPECT_EQ(exact.path, root() + "/BBS/users.bbs");
  EXPECT_FALSE(exact.changed);
}

TEST_F(SystemBoardPathTest, ReportsWhatTheDiskDoesNotSettle) {
  // X does not exist, which kMay would allow, but the directory above it has two candidates and
  // that decides the outcome.
  const Got twice = resolve("C:\\TWO\\X", kMay);
  EXPECT_EQ(twice.error, EEXIST);
  // readdir promises no order, so a fixed message needs the matches put in byte order: "T" is 0x54
  // and "t" is 0x74.
  EXPECT_EQ(twice.problem, "\"Two\" and \"two\" both match \"TWO\" in " + root());

  const Got missing = resolve("C:\\BBS\\NONE.BBS", kMust);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_EQ(missing.problem, "no \"NONE.BBS\" in " + root() + "/BBS (case ignored)");

  // USERS.BBS matches the stored file users.bbs, and a file has no names to look X up in.
  const Got not_a_directory = resolve("C:\\BBS\\USERS.BBS\\X", kMay);
  EXPECT_EQ(not_a_directory.error, ENOTDIR);

  std::vector<std::string> names;
  FileOpsNames lookup(system_file_ops());
  // The lookup must pass on the system's errno value for a directory that cannot be opened, not
  // report an empty list.
  EXPECT_EQ(lookup.list(root() + "/none", names), ENOENT);
}

}  // namespace
}  // namespace qv
