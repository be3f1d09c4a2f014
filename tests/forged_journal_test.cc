// Journals that quorvint did not write, end to end. Anyone who may write the board's directory
// can put a QUORVINT.JNL or a QUORVINT.LST there, with checksums as good as the run's own, that
// names any file as the users file, as a new file to rename into place, or as a file to remove
// or put back. A run acts on a journal only when it is its own user's or root's and no one else
// may write it, and on a file a journal names only when it is the very file the journal
// recorded; anything else ends with exit status 1 and nothing touched, or is left and named.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/file_ops.h"
#include "quorvint/journal.h"
#include "quorvint/pending_journal.h"
#include "tests/support/board_files.h"
#include "tests/support/config_text.h"
#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

constexpr uid_t kAnotherUser = 54321;  // no one's: the test gives files to it as root

const std::string kConfig =
    ConfigText{.default_level = "10", .levels = "10 20 30", .ratios = "1 2 99"}.text();

// A file a forger wants changed: a user database of the system, as long as a few records.
const std::string kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
    "sysop:x:1000:1000:Sysop,,,:/home/sysop:/bin/bash\n"
    "caller:x:1001:1001:A caller,,,:/home/caller:/bin/sh\n"
    "backup:x:34:34:backup:/var/backups:/usr/sbin/nologin\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";

void put_file(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
  ASSERT_TRUE(file.good()) << path;
}

// As root, the test gives files to a user that is no one's; as anyone else it cannot.
void give_to_another_user(const std::string& path) {
  ASSERT_EQ(chown(path.c_str(), kAnotherUser, static_cast<gid_t>(-1)), 0) << path;
}

std::optional<FileIdentity> identity(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size)};
}

// Every name under `root` (itself included) with its owner, mode and bytes.
std::map<std::string, std::string> everything_in(const std::string& root) {
  std::map<std::string, std::string> seen;
  const auto add = [&](const std::filesystem::path& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    seen[path.string()] = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) + " " +
                          (S_ISREG(st.st_mode) ? read_file(path.string()).value_or("") : "");
  };
  add(root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    add(entry.path());
  return seen;
}

// An output record as a journal holds one, without the checksum of the new file.
JournalOutput output_record(OutputKind kind, const std::string& target,
                            std::optional<FileIdentity> new_file,
                            std::optional<FileIdentity> old_file) {
  return {kind, target, new_file, old_file, std::nullopt};
}

// What a forger writes, with the run's own writer.
struct ForgedJournal {
  JournalKind kind = JournalKind::run;
  std::string users_path = "USERS.BBS";
  bool users_identity_wrong = false;  // the header names another inode than the file's
  std::vector<ChangeEntry> changes = {};
  std::vector<JournalOutput> outputs = {};
  bool committed = true;
};

// Writes `forged` as QUORVINT.JNL in `board`, then gives it `name`, `owner` and `mode`.
void write_forged_journal(const TempDir& board, const ForgedJournal& forged,
                          const std::string& name, uid_t owner, mode_t mode) {
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(board.path());
  FileOps& ops = system_file_ops();
  FileInfo users;
  ASSERT_EQ(ops.stat_path(forged.users_path, &users, /*follow_links=*/true), 0);
  if (forged.users_identity_wrong) ++users.inode;
  JournalHeader header;
  ASSERT_EQ(journal_header_here(ops, forged.kind, forged.users_path, users, &header), std::nullopt);
  header.run_time = 1798020000;
  header.undone_time = 1797933600;
  JournalWriter writer(ops);
  ASSERT_EQ(writer.create(header), std::nullopt);
  for (const JournalOutput& output : forged.outputs) {
    ASSERT_EQ(writer.add_output(output), std::nullopt);
    ASSERT_EQ(writer.finish_output(output.new_file, output.old_file), std::nullopt);
  }
  for (const ChangeEntry& change : forged.changes)
    ASSERT_EQ(writer.add_change(change), std::nullopt);
  if (forged.committed) {
    ASSERT_EQ(writer.commit(), std::nullopt);
  }
  writer.close();
  std::filesystem::current_path(here);
  if (name != kJournalFileName) {
    std::filesystem::rename(board.file_path(kJournalFileName), board.file_path(name));
  }
  ASSERT_EQ(chown(board.file_path(name).c_str(), owner, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chmod(board.file_path(name).c_str(), mode), 0);
}

// The change a forger asks of record 0 of `file`: the bytes where a users file keeps the
// level, whatever they hold, to "00".
ChangeEntry change_to_record_zero(const std::string& file) {
  UserRecord record;
  for (std::size_t i = 0; i < record.bytes.size(); ++i)
    record.bytes[i] = static_cast<std::uint8_t>(file[i]);
  ChangeEntry change;
  change.fingerprint = user_fingerprint(record);
  change.counts = counts_fingerprint(record);
  change.before = LevelAndFlags::of(record);
  change.after = LevelAndFlags::of(record);
  change.after.level = 0x3030;
  return change;
}

struct Forgery {
  const char* name;
  bool another_owner;      // the journal is another user's; otherwise it is the run's own user's
  bool needs_root = true;  // files are given to another user
  std::string journal = kJournalFileName;
  std::vector<std::string> arguments = {};
  // Puts the forger's files under `outside` and says what the journal holds.
  std::function<ForgedJournal(const TempDir& board, const std::string& outside)> forge;
  int status = 1;
  std::string said = {};  // in standard error
};

void PrintTo(const Forgery& c, std::ostream* os) {
  *os << c.name;
}

class ForgedJournalTest : public ::testing::TestWithParam<Forgery> {};

// Nothing outside the board changes, whatever the journal says; a refused journal leaves the
// board as it was too.
TEST_P(ForgedJournalTest, ChangesNoByteOutsideTheBoard) {
  const Forgery& c = GetParam();
  if (c.needs_root && geteuid() != 0) {
    GTEST_SKIP() << "only root can give files to another user";
  }
  TempDir board;
  TempDir outside;
  write_board(board, {{"QUORVINT.CFG", kConfig},
                      {"USERS.BBS", make_users_file({{.name = "Sysop", .level = 10}})},
                      {"QUORVINT.BBS", lottery_state_file(22)}});
  const ForgedJournal forged = c.forge(board, outside.path());
  write_forged_journal(board, forged, c.journal, c.another_owner ? kAnotherUser : geteuid(), 0600);
  const auto outside_before = everything_in(outside.path());
  const auto board_before = snapshot(board);

  const RunResult run = run_program(quorvint_binary(), board.path(), c.arguments);
  EXPECT_EQ(run.status, c.status) << run.output << run.error_output;
  EXPECT_NE(run.error_output.find(c.said), std::string::npos) << run.error_output;
  EXPECT_EQ(everything_in(outside.path()), outside_before);
  if (c.status == 1) {
    EXPECT_EQ(snapshot(board), board_before);
  }
}

std::string another_users(const std::string& journal) {
  return "quorvint: " + journal + " is owned by uid " + std::to_string(kAnotherUser) +
         " and has mode 0600: quorvint acts only on a journal of its own user (uid " +
         std::to_string(geteuid()) +
         ") or root that no group or other may write; check who "
         "wrote it\n";
}

// A system file as the users file.
ForgedJournal rewrites_passwd(const std::string& outside, bool identity_wrong) {
  const std::string passwd = outside + "/passwd";
  put_file(passwd, kPasswd);
  return {.users_path = passwd,
          .users_identity_wrong = identity_wrong,
          .changes = {change_to_record_zero(kPasswd)}};
}

// A sticky directory that everyone may write, with the run's user's motd and a forger's
// motd.qvtmp beside it.
std::string shared_motd(const std::string& outside) {
  const std::string pub = outside + "/pub";
  std::filesystem::create_directory(pub);
  chmod(pub.c_str(), 01777);
  put_file(pub + "/motd", "Welcome to the system\n");
  put_file(pub + "/motd.qvtmp", "a forger's message of the day\n");
  give_to_another_user(pub + "/motd.qvtmp");
  return pub;
}

INSTANTIATE_TEST_SUITE_P(
    Forgeries, ForgedJournalTest,
    ::testing::Values(
        Forgery{.name = "CommittedRunOfAnotherUserRewritingPasswd",
                .another_owner = true,
                .forge = [](const TempDir&,
                            const std::string& outside) { return rewrites_passwd(outside, false); },
                .said = another_users("QUORVINT.JNL")},
        Forgery{.name = "CommittedRunOfOursWhosePasswdIsAnotherFile",
                .another_owner = false,
                .needs_root = false,
                .forge = [](const TempDir&,
                            const std::string& outside) { return rewrites_passwd(outside, true); },
                .said = "quorvint: QUORVINT.JNL holds changes to "},
        Forgery{.name = "LastRunOfAnotherUserRewritingPasswd",
                .another_owner = true,
                .journal = kLastRunFileName,
                .arguments = {"--undo"},
                .forge = [](const TempDir&,
                            const std::string& outside) { return rewrites_passwd(outside, false); },
                .said = another_users("QUORVINT.LST")},
        // The forger's motd.qvtmp renamed over the motd of a shared directory.
        Forgery{.name = "CommittedRunOfAnotherUserReplacingAMotd",
                .another_owner = true,
                .forge =
                    [](const TempDir&, const std::string& outside) {
                      const std::string pub = shared_motd(outside);
                      return ForgedJournal{
                          .outputs = {output_record(OutputKind::replace, pub + "/motd",
                                                    identity(pub + "/motd.qvtmp"),
                                                    identity(pub + "/motd"))}};
                    },
                .said = another_users("QUORVINT.JNL")},
        // The run's own journal, whose new file a forger swapped for theirs since.
        Forgery{.name = "CommittedRunOfOursWhoseNewFileWasSwapped",
                .another_owner = false,
                .forge =
                    [](const TempDir&, const std::string& outside) {
                      const std::string pub = shared_motd(outside);
                      put_file(pub + "/motd.old", "the run's new motd, moved away\n");
                      return ForgedJournal{
                          .outputs = {output_record(OutputKind::replace, pub + "/motd",
                                                    identity(pub + "/motd.old"),
                                                    identity(pub + "/motd"))}};
                    },
                .said = "/pub/motd.qvtmp is not the file the run wrote: move it out of the way\n"},
        // The run's own journal and new file, reached through a link another user planted in
        // a shared directory: the link leads the rename to a file of the forger's choosing.
        Forgery{.name = "CommittedRunOfOursThroughAPlantedLink",
                .another_owner = false,
                .forge =
                    [](const TempDir&, const std::string& outside) {
                      const std::string pub = shared_motd(outside);
                      std::filesystem::create_directory(outside + "/private");
                      put_file(outside + "/private/motd", "the sysop's private notes\n");
                      put_file(outside + "/private/motd.qvtmp", "the run's new motd\n");
                      const std::string link = pub + "/out";
                      EXPECT_EQ(symlink("../private", link.c_str()), 0);
                      EXPECT_EQ(lchown(link.c_str(), kAnotherUser, static_cast<gid_t>(-1)), 0);
                      return ForgedJournal{
                          .outputs = {output_record(OutputKind::replace, pub + "/out/motd",
                                                    identity(outside + "/private/motd.qvtmp"),
                                                    identity(outside + "/private/motd"))}};
                    },
                .said = "/pub/out on its path is a symbolic link in "},
        // A discard that would remove a file of the run's user's elsewhere.
        Forgery{.name = "UncommittedRunOfAnotherUserNamingABuild",
                .another_owner = true,
                .forge =
                    [](const TempDir&, const std::string& outside) {
                      put_file(outside + "/build.qvtmp", "a build in progress\n");
                      return ForgedJournal{
                          .outputs = {output_record(OutputKind::replace, outside + "/build",
                                                    std::nullopt, std::nullopt)},
                          .committed = false};
                    },
                .said = another_users("QUORVINT.JNL")},
        // The run's own journal, begun and broken off: a temporary file it did not record and
        // that is another user's is not the run's.
        Forgery{.name = "UncommittedRunOfOursBesideAnotherUsersFile",
                .another_owner = false,
                .forge =
                    [](const TempDir&, const std::string& outside) {
                      put_file(outside + "/build.qvtmp", "another user's build\n");
                      give_to_another_user(outside + "/build.qvtmp");
                      return ForgedJournal{
                          .outputs = {output_record(OutputKind::replace, outside + "/build",
                                                    std::nullopt, std::nullopt)},
                          .committed = false};
                    },
                .status = 0,
                .said = "/build.qvtmp was left as it is: it belongs to uid 54321, not to this "
                        "run's user"},
        Forgery{.name = "CommittedUndoOfAnotherUserRemovingAFile",
                .another_owner = true,
                .forge =
                    [](const TempDir&, const std::string& outside) {
                      put_file(outside + "/crontab", "0 4 * * * /usr/local/bin/backup\n");
                      return ForgedJournal{
                          .kind = JournalKind::undo,
                          .outputs = {output_record(OutputKind::remove, outside + "/crontab",
                                                    identity(outside + "/crontab"), std::nullopt)}};
                    },
                .said = another_users("QUORVINT.JNL")},
        Forgery{.name = "CommittedUndoOfOursWhoseFileIsAnotherNow",
                .another_owner = false,
                .needs_root = false,
                .forge =
                    [](const TempDir&, const std::string& outside) {
                      put_file(outside + "/crontab", "0 4 * * * /usr/local/bin/backup\n");
                      put_file(outside + "/log", "the run's log\n");
                      return ForgedJournal{
                          .kind = JournalKind::undo,
                          .outputs = {output_record(OutputKind::remove, outside + "/crontab",
                                                    identity(outside + "/log"), std::nullopt)}};
                    },
                .status = 0,
                .said = "/crontab was replaced since the run wrote it; it was left as it is\n"},
        // An undo that would create a file from the forger's .qvold.
        Forgery{.name = "LastRunOfAnotherUserPuttingBackAFile",
                .another_owner = true,
                .journal = kLastRunFileName,
                .arguments = {"--undo"},
                .forge =
                    [](const TempDir&, const std::string& outside) {
                      const std::string pub = shared_motd(outside);
                      put_file(pub + "/issue.qvold", "a forger's login banner\n");
                      return ForgedJournal{
                          .outputs = {output_record(OutputKind::replace, pub + "/issue",
                                                    identity(pub + "/motd"),
                                                    identity(pub + "/issue.qvold"))}};
                    },
                .said = another_users("QUORVINT.LST")},
        // The run's own record, whose kept file a forger replaced with theirs of the same size.
        Forgery{.name = "LastRunOfOursWhoseKeptFileIsAnotherUsers",
                .another_owner = false,
                .journal = kLastRunFileName,
                .arguments = {"--undo"},
                .forge =
                    [](const TempDir&, const std::string& outside) {
                      const std::string pub = shared_motd(outside);
                      put_file(pub + "/issue.kept", "the run's kept banner\n");
                      put_file(pub + "/issue.qvold", "a forger's own banner\n");
                      give_to_another_user(pub + "/issue.qvold");
                      return ForgedJournal{
                          .outputs = {output_record(OutputKind::replace, pub + "/issue",
                                                    identity(pub + "/motd"),
                                                    identity(pub + "/issue.kept"))}};
                    },
                .status = 0,
                .said = "/pub/issue cannot be put back: "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::testing
