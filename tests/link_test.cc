// Symbolic links at a bulletin's path, end to end. A link the sysop made is followed and kept,
// and the file it points to is replaced; in a sticky directory that others can write (a shared
// /tmp, an upload area), only a link of the run's own user or of the directory's owner is
// followed, as the kernel's protected_symlinks rule follows links: one that another user
// planted there would otherwise point the bulletin at whatever file that user chose.

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "tests/support/board_files.h"
#include "tests/support/config_text.h"
#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

const std::string kConfig = ConfigText{.top = "TOP SHARED/TOPG.BBS TOPA.BBS",
                                       .default_level = "10",
                                       .levels = "10 20 30",
                                       .ratios = "1 2 99"}
                                .text();

struct LinkBoard {
  TempDir dir;
  std::string users = make_users_file({{.name = "Sysop", .level = 10, .uploads = 5}});
  std::string secret = "the sysop's own file, mode 0600\n";

  // SHARED is sticky and world-writable; SHARED/TOPG.BBS links to PRIVATE.TXT.
  explicit LinkBoard(uid_t link_owner) {
    dir.write("QUORVINT.CFG", kConfig);
    dir.write("USERS.BBS", users);
    dir.write("PRIVATE.TXT", secret);
    chmod(dir.file_path("PRIVATE.TXT").c_str(), 0600);
    std::filesystem::create_directory(dir.file_path("SHARED"));
    chmod(dir.file_path("SHARED").c_str(), 01777);
    const std::string link = dir.file_path("SHARED/TOPG.BBS");
    EXPECT_EQ(symlink("../PRIVATE.TXT", link.c_str()), 0);
    EXPECT_EQ(lchown(link.c_str(), link_owner, static_cast<gid_t>(-1)), 0);
  }
};

TEST(LinkTest, ALinkOfTheRunsOwnUserInASharedDirectoryIsFollowedAndKept) {
  LinkBoard board(geteuid());
  const RunResult run = run_program(quorvint_binary(), board.dir.path(), {});
  EXPECT_EQ(run.status, 0) << run.output << run.error_output;
  std::error_code error;
  EXPECT_TRUE(std::filesystem::is_symlink(board.dir.file_path("SHARED/TOPG.BBS"), error));
  EXPECT_NE(board.dir.read("PRIVATE.TXT"), board.secret);  // the bulletin now
}

// As root, the test can plant a link of another user; a sysop's run refuses to follow it.
TEST(LinkTest, ALinkAnotherUserPlantedInASharedDirectoryIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can give a link to another user";
  }
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  LinkBoard board(nobody->pw_uid);
  const RunResult run = run_program(quorvint_binary(), board.dir.path(), {});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.output.ends_with(fatal_error_text("Error in TOP line of QUORVINT.CFG")))
      << run.output;
  EXPECT_NE(run.error_output.find("cannot replace the bulletin \"SHARED/TOPG.BBS\": it is a "
                                  "symbolic link in SHARED, a directory that others can write, "
                                  "and it belongs to user " +
                                  std::to_string(nobody->pw_uid)),
            std::string::npos)
      << run.error_output;
  EXPECT_EQ(board.dir.read("PRIVATE.TXT"), board.secret);
  EXPECT_EQ(board.dir.read("USERS.BBS"), board.users);
  EXPECT_FALSE(board.dir.exists("QUORVINT.JNL"));
  EXPECT_FALSE(board.dir.exists("PRIVATE.TXT.qvtmp"));
}

// A link on the way to a file, not only at its last name, follows the same rule. SHARED is
// sticky and world-writable; SHARED/SUB is a link to the directory ELSEWHERE, owned by
// `link_owner`, on the way to the users file, the log or a bulletin.
struct DirectoryLinkCase {
  const char* what;
  ConfigText config;
  bool log_through_the_link;  // quorvint.log is a link of ours to SHARED/SUB/quorvint.log
  const char* on_screen;
  const char* said;      // on standard error, before SHARED/SUB's refusal
  const char* lands_in;  // what a run that follows the link writes, or changes, there
};

const DirectoryLinkCase kDirectoryLinkCases[] = {
    {"bulletin",
     {.top = "TOP SHARED/SUB/TOPG.BBS TOPA.BBS"},
     false,
     "Error in TOP line of QUORVINT.CFG",
     "(the 4th directive): cannot replace the bulletin \"SHARED/SUB/TOPG.BBS\": ",
     "ELSEWHERE/TOPG.BBS"},
    {"log",
     {.mode = "AUTOLOG ON"},
     true,
     "Unable to create quorvint.log",
     "quorvint: cannot replace quorvint.log: ",
     "ELSEWHERE/quorvint.log"},
    {"users file",
     {.users = "SHARED/SUB/USERS.BBS"},
     false,
     "Unable to open USERS.BBS file specified in QUORVINT.CFG",
     "(the 1st directive) and cannot be opened: ",
     "ELSEWHERE/USERS.BBS"},
};

void plant_directory_link(const TempDir& dir, const DirectoryLinkCase& c, uid_t link_owner) {
  const std::string users =
      make_users_file({{.name = "Sysop", .level = 10, .uploads = 5, .downloads = 1}});
  dir.write("QUORVINT.CFG", c.config.text());
  dir.write("USERS.BBS", users);
  dir.write("QUORVINT.BBS", lottery_state_file(22));
  std::filesystem::create_directory(dir.file_path("ELSEWHERE"));
  dir.write("ELSEWHERE/USERS.BBS", users);
  std::filesystem::create_directory(dir.file_path("SHARED"));
  chmod(dir.file_path("SHARED").c_str(), 01777);
  const std::string link = dir.file_path("SHARED/SUB");
  EXPECT_EQ(symlink("../ELSEWHERE", link.c_str()), 0);
  EXPECT_EQ(lchown(link.c_str(), link_owner, static_cast<gid_t>(-1)), 0);
  if (c.log_through_the_link) {
    EXPECT_EQ(symlink("SHARED/SUB/quorvint.log", dir.file_path("quorvint.log").c_str()), 0);
  }
}

TEST(LinkTest, ADirectoryLinkOfTheRunsOwnUserInASharedDirectoryIsFollowed) {
  for (const DirectoryLinkCase& c : kDirectoryLinkCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    plant_directory_link(dir, c, geteuid());
    const std::optional<std::string> before = dir.read(c.lands_in);
    const RunResult run = run_program(quorvint_binary(), dir.path(), {});
    EXPECT_EQ(run.status, 0) << run.output << run.error_output;
    EXPECT_TRUE(dir.exists(c.lands_in));
    EXPECT_NE(dir.read(c.lands_in), before);
  }
}

// Whatever the kernel's protected_symlinks says, the run refuses the link itself, and says so.
TEST(LinkTest, ADirectoryLinkAnotherUserPlantedInASharedDirectoryIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can give a link to another user";
  }
  constexpr uid_t kAnotherUser = 54321;
  for (const DirectoryLinkCase& c : kDirectoryLinkCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    plant_directory_link(dir, c, kAnotherUser);
    const auto before = snapshot(dir);
    const RunResult run = run_program(quorvint_binary(), dir.path(), {});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.ends_with(fatal_error_text(c.on_screen))) << run.output;
    EXPECT_NE(run.error_output.find(std::string(c.said) +
                                    "SHARED/SUB on its path is a symbolic link in SHARED, a "
                                    "directory that others can write, and it belongs to user "
                                    "54321, who is neither this run's user nor the directory's "
                                    "owner, so it is not followed"),
              std::string::npos)
        << run.error_output;
    EXPECT_EQ(snapshot(dir), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file_path("ELSEWHERE")),
                            std::filesystem::directory_iterator()),
              1);  // only the users file there
  }
}

}  // namespace
}  // namespace qv::testing
