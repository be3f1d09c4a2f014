/*
 * Runs the output checks and the temporary-file life cycle against a file system held in memory,
 * so that permissions, owners, links and failing calls can be set up by hand. A test fills the
 * maps of `ops` directly, has check_output_target() produce an OutputTarget, and passes that to
 * OutputFile::create(), then text() and finish(). Expected failures are compared as whole texts,
 * so changing a message breaks these tests. The second fixture adds a user and two directories
 * with different removal rules, for the names a commit takes beside its target, and ends with
 * check_commit_names(), the last look before the mark.
 */
#include "quorvint/output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "tests/support/memory_file_ops.h"

namespace qv {
namespace {

using testing::FileCall;
using testing::MemoryFileOps;

// A board in memory: the users file, which no output may replace, and yesterday's bulletin
// TOP.BBS, readable by its owner's group only.
class OutputFileTest : public ::testing::Test {
 protected:
  OutputFileTest() {
    ops.files["USERS.BBS"] = "records";
    ops.files["TOP.BBS"] = "yesterday's bulletin";
    // This goes through `ops`, so one open and one set_mode are already counted before a test body
    // starts.
    give("TOP.BBS", 0640, 1000, 100);
    protected_files.push_back({info("USERS.BBS"), "the users file"});
  }

  // Links are not followed, so for a symbolic link this describes the link itself. A failed look
  // is reported with its path and the test goes on with a default FileInfo, since gtest's ASSERT
  // macros cannot be used in a function that returns a value.
  FileInfo info(const std::string& path) {
    FileInfo info;
    EXPECT_EQ(ops.stat_path(path, &info, /*follow_links=*/false), 0) << path;
    return info;
  }
  void give(const std::string& path, std::uint32_t mode, std::uint32_t owner, std::uint32_t group) {
    int error = 0;
    const FileHandle file = ops.open(path, OpenMode::read_write, &error);
    ops.set_mode(file, mode);
    ops.set_owner(file, owner, group);
    ops.close(file);
  }
  // The target for `path`, checked as a run checks it.
  OutputTarget target_of(const std::string& path) {
    OutputTarget target;
    EXPECT_EQ(check_output_target(ops, path, protected_files, &target), std::nullopt) << path;
    return target;
  }
  // Every call of this kind fails with `error` on `path`.
  void fail(FileCall failing, const std::string& path, int error) {
    // The lambda outlives this call, so it captures by value, which copies the string behind
    // `path`. Calls that do not match get 0 and go through. Setting a fault replaces the one
    // before, and it stays until it is replaced or cleared.
    ops.fault = [=](FileCall call, const std::string& at) {
      return call == failing && at == path ? error : 0;
    };
  }
  bool exists(const std::string& path) const { return ops.files.count(path) != 0; }

  MemoryFileOps ops;
  ProtectedFiles protected_files;
};

TEST_F(OutputFileTest, ATargetIsANewNameOrARegularFileThisRunMayWrite) {
  const OutputTarget new_file = target_of("NEW.BBS");
  EXPECT_EQ(new_file.written, "NEW.BBS");
  EXPECT_EQ(new_file.target, "NEW.BBS");
  EXPECT_EQ(new_file.temporary, "NEW.BBS.qvtmp");
  EXPECT_FALSE(new_file.existing);

  const OutputTarget old_file = target_of("TOP.BBS");
  ASSERT_TRUE(old_file.existing);
  EXPECT_EQ(old_file.existing->mode, 0640u);
  EXPECT_TRUE(old_file.existing->is_same_file(info("TOP.BBS")));
}

TEST_F(OutputFileTest, RefusedTargetsSayWhyAndChangeNothing) {
  // COPY.BBS itself is a free name, but creating its output would first remove what holds the
  // temporary name, here the users file.
  ops.link("USERS.BBS", "COPY.BBS.qvtmp");  // a second name of the users file
  ops.directories.insert("TXT");
  ops.files["LOCKED.BBS"] = "read-only";
  ops.read_only.insert("LOCKED.BBS");
  ops.directories.insert("RO");
  ops.read_only.insert("RO");
  struct Case {
    std::string path;
    std::string why;
  };
  // Counts the calls that could alter the disk; looking at files is not counted. The count is
  // compared with one taken after the setup, because give() has already opened TOP.BBS.
  const auto changes = [this] {
    return ops.count(FileCall::open) + ops.count(FileCall::remove) + ops.count(FileCall::rename);
  };
  const int changes_before = changes();
  // "./USERS.BBS" is the same file under another spelling, so protection has to go by the file's
  // identity and not by the text of its path. Refusals that rest on a system error end in its
  // text; those that rest on a rule about names or protected files do not.
  const Case cases[] = {
      {"", "the path is empty: No such file or directory"},
      {"USERS.BBS", "it is the users file"},
      {"./USERS.BBS", "it is the users file"},
      {"COPY.BBS", "its temporary file COPY.BBS.qvtmp is the users file"},
      {"TXT", "it is not a regular file: Is a directory"},
      {"LOCKED.BBS", "it cannot be written: Permission denied"},
      {"RO/NEW.BBS", "cannot create files in its directory RO: Permission denied"},
      {"MISSING/NEW.BBS", "cannot examine its directory MISSING: No such file or directory"},
      {"NEW.BBS.qvtmp", "its name is one this program keeps for the files it writes itself"},
      {"QUORVINT.JNL", "its name is one this program keeps for the files it writes itself"},
  };
  for (const Case& c : cases) {
    OutputTarget target;
    const std::optional<Failure> refused =
        check_output_target(ops, c.path, protected_files, &target);
    ASSERT_TRUE(refused) << c.path;
    EXPECT_EQ(refused->text(), c.why) << c.path;
  }
  EXPECT_EQ(changes(), changes_before);
}

TEST_F(OutputFileTest, ACheckThatCannotBeMadeCountsAgainstTheTarget) {
  // Only the look at the temporary name fails; TOP.BBS can still be examined. An I/O error there
  // must not be read as a free name.
  fail(FileCall::stat_path, "TOP.BBS.qvtmp", EIO);
  OutputTarget target;
  const std::optional<Failure> refused =
      check_output_target(ops, "TOP.BBS", protected_files, &target);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text(), "cannot examine TOP.BBS.qvtmp: Input/output error");
}

TEST_F(OutputFileTest, TheTemporaryFileTakesTheOldFilesModeAndOwner) {
  OutputFile output;
  ASSERT_EQ(output.create(ops, target_of("TOP.BBS")), std::nullopt);
  const FileInfo temporary = info("TOP.BBS.qvtmp");
  EXPECT_EQ(temporary.mode, 0640u);
  EXPECT_EQ(temporary.owner, 1000u);
  EXPECT_EQ(temporary.group, 100u);
  EXPECT_EQ(ops.files.at("TOP.BBS"), "yesterday's bulletin");

  // NEW.BBS replaces nothing, so there is no mode to copy and create() must not set one.
  OutputFile fresh;
  ASSERT_EQ(fresh.create(ops, target_of("NEW.BBS")), std::nullopt);
  EXPECT_EQ(ops.count(FileCall::set_mode), 2);  // by give(), and for TOP.BBS alone
}

TEST_F(OutputFileTest, AStaleTemporaryFileIsReplacedByANewOne) {
  ops.files["TOP.BBS.qvtmp"] = "left by a run that was broken off";
  const FileInfo stale = info("TOP.BBS.qvtmp");
  OutputFile output;
  ASSERT_EQ(output.create(ops, target_of("TOP.BBS")), std::nullopt);
  EXPECT_EQ(ops.files.at("TOP.BBS.qvtmp"), "");
  // A stale file that was merely truncated would be empty too; the changed identity shows that it
  // was removed and a new one made.
  EXPECT_FALSE(info("TOP.BBS.qvtmp").is_same_file(stale));
  output.text().put("today\n");
  FileIdentity written;
  ASSERT_EQ(output.finish(&written), std::nullopt);
  // The six characters of "today\n" become seven bytes, because the line feed is written as CR LF.
  EXPECT_EQ(written.size, 7u);
  EXPECT_EQ(ops.files.at("TOP.BBS.qvtmp"), "today\r\n");
}

TEST_F(OutputFileTest, AbandonRemovesTheTemporaryFileAndKeepKeepsIt) {
  {
    OutputFile abandoned;
    ASSERT_EQ(abandoned.create(ops, target_of("TOP.BBS")), std::nullopt);
    abandoned.text().put("never used\n");
    abandoned.abandon();
    EXPECT_FALSE(exists("TOP.BBS.qvtmp"));
  }
  {
    OutputFile dropped;  // a run that stops before it finishes its output
    ASSERT_EQ(dropped.create(ops, target_of("TOP.BBS")), std::nullopt);
  }
  EXPECT_FALSE(exists("TOP.BBS.qvtmp"));
  {
    OutputFile kept;
    ASSERT_EQ(kept.create(ops, target_of("TOP.BBS")), std::nullopt);
    kept.text().put("today\n");
    FileIdentity written;
    ASSERT_EQ(kept.finish(&written), std::nullopt);
    // From here on neither the explicit abandon() nor the destructor at the end of the block may
    // remove the file, which is looked at only after both have run.
    kept.keep();
    kept.abandon();
  }
  EXPECT_EQ(ops.files.at("TOP.BBS.qvtmp"), "today\r\n");
  EXPECT_EQ(ops.files.at("TOP.BBS"), "yesterday's bulletin");
}

TEST_F(OutputFileTest, AFailedCreateSaysWhichFileAndLeavesNone) {
  // One round for each step of create() that can fail: removing a stale file, opening the new one,
  // and giving it the old mode. At set_mode the file already exists, so that round shows that it
  // is cleaned up.
  for (const FileCall call : {FileCall::remove, FileCall::open, FileCall::set_mode}) {
    SCOPED_TRACE(static_cast<int>(call));
    // The target is checked before the fault is set, so that the failure comes from create() and
    // not from the check.
    const OutputTarget target = target_of("TOP.BBS");
    fail(call, "TOP.BBS.qvtmp", EACCES);
    {
      // The inner block ends the output's life first, so the look below sees what is left after
      // its destructor as well.
      OutputFile output;
      const std::optional<Failure> failure = output.create(ops, target);
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->text(), "cannot create TOP.BBS.qvtmp: Permission denied");
      EXPECT_EQ(failure->path, "TOP.BBS.qvtmp");
    }
    EXPECT_FALSE(exists("TOP.BBS.qvtmp"));
    // Without this the next round's target_of() would run with the old fault still in place.
    ops.fault = nullptr;
  }
}

TEST_F(OutputFileTest, AFailedWriteIsReportedByFinish) {
  OutputFile output;
  ASSERT_EQ(output.create(ops, target_of("TOP.BBS")), std::nullopt);
  // Set after create(), so that only writing the text fails. The put() below reports nothing
  // itself; the reason is held until finish().
  fail(FileCall::write_at, "TOP.BBS.qvtmp", ENOSPC);
  output.text().put("today\n");
  FileIdentity written;
  const std::optional<Failure> failure = output.finish(&written);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text(), "cannot write TOP.BBS.qvtmp: No space left on device");
  EXPECT_EQ(failure->path, "TOP.BBS.qvtmp");
}

// The names the commit takes beside a target, for a run of user 1000. PUB is sticky and
// everyone may write it, and it is root's, as /tmp is; BBS is the board's own directory.
class TakenNameTest : public OutputFileTest {
 protected:
  // The base fixture has already put its files in the current directory. Mode 01777 is the sticky
  // bit, 01000, on top of 0777: everyone may create files in PUB, but may not remove those of
  // others. BBS belongs to the run's user and has no sticky bit.
  TakenNameTest() {
    ops.user = kUser;
    ops.directories = {"BBS", "PUB"};
    ops.set_owner_and_mode("BBS", kUser, 0755);
    ops.set_owner_and_mode("PUB", 0, 01777);
  }
  // A file that another user owns.
  void plant(const std::string& path) {
    ops.files[path] = "another user's";
    ops.set_owner_and_mode(path, kOther, 0644);
  }
  // Gives "free" for a target that passes, so that acceptance and refusal compare as plain
  // strings.
  std::string checked(const std::string& path, KeptOld kept_old = KeptOld::kept) {
    OutputTarget target;
    const auto failure = check_output_target(ops, path, protected_files, &target, kept_old);
    return failure ? failure->text() : "free";
  }

  static constexpr std::uint32_t kUser = 1000;
  static constexpr std::uint32_t kOther = 54321;
};

// None of these targets exists yet, so each refusal comes from a name beside it. The .qvold name
// counts even though there is no old file to keep so far.
TEST_F(TakenNameTest, WhatTheCommitCouldNotReplaceRefusesTheTarget) {
  ops.directories.insert("BBS/LOG.qvold");
  ops.directories.insert("BBS/TOPG.BBS.qvtmp");
  ops.links["BBS/TOPA.BBS.qvold"] = "TOPA.BBS";
  plant("PUB/TOP.BBS.qvold");
  plant("PUB/NEW.BBS.qvtmp");
  struct Case {
    std::string path;
    std::string why;
  };
  const Case cases[] = {
      {"BBS/LOG",
       "BBS/LOG.qvold, where the run keeps the file it replaces, is a directory: move it out of "
       "the way"},
      {"BBS/TOPG.BBS",
       "BBS/TOPG.BBS.qvtmp, where the run writes the new file, is a directory: move it out of "
       "the way"},
      {"BBS/TOPA.BBS",
       "BBS/TOPA.BBS.qvold, where the run keeps the file it replaces, is a symbolic link: move it "
       "out of the way"},
      // The sticky bit keeps this user from removing another's file there, as the commit must.
      {"PUB/TOP.BBS",
       "PUB/TOP.BBS.qvold, where the run keeps the file it replaces, belongs to user 54321 in "
       "PUB, a sticky directory, where this run's user may not replace it: remove it as its owner "
       "or as root"},
      {"PUB/NEW.BBS",
       "PUB/NEW.BBS.qvtmp, where the run writes the new file, belongs to user 54321 in PUB, a "
       "sticky directory, where this run's user may not replace it: remove it as its owner or as "
       "root"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(checked(c.path), c.why) << c.path;
}

// The commit replaces a regular file at these names wherever it may remove it: a stale
// temporary file, the last run's kept file (in a shared directory, the old bulletin's owner's),
// any file for root.
TEST_F(TakenNameTest, ARegularFileTheRunMayRemoveIsReplaced) {
  ops.files["BBS/TOP.BBS.qvtmp"] = "left by a run that was broken off";
  // Another user's file, yet replaceable: removal depends on the directory, and BBS is the run
  // user's own and not sticky.
  plant("BBS/TOP.BBS.qvold");
  ops.files["PUB/MINE.BBS.qvold"] = "ours";
  EXPECT_EQ(checked("BBS/TOP.BBS"), "free");
  EXPECT_EQ(checked("PUB/MINE.BBS"), "free");
  // The same file refuses user 1000 in the test above; as user 0 the sticky bit no longer stands
  // in the way.
  plant("PUB/TOP.BBS.qvold");
  ops.user = 0;
  EXPECT_EQ(checked("PUB/TOP.BBS"), "free");
  // A report keeps no old file: whatever holds its .qvold name is none of its business.
  ops.directories.insert("BBS/REPORT.JSON.qvold");
  EXPECT_EQ(checked("BBS/REPORT.JSON", KeptOld::not_kept), "free");
}

// What came in the way after the outputs were checked stops the run before its commit mark.
TEST_F(TakenNameTest, TheLastLookBeforeTheCommitMarkNamesWhatIsInTheWay) {
  OutputFile outputs[2];
  ASSERT_EQ(outputs[0].create(ops, target_of("BBS/TOP.BBS")), std::nullopt);
  outputs[0].text().put("the new bulletin\n");
  FileIdentity written;
  ASSERT_EQ(outputs[0].finish(&written), std::nullopt);
  // One the run never finished has nothing for the commit to put in place.
  ASSERT_EQ(outputs[1].create(ops, target_of("BBS/LOG")), std::nullopt);
  // This directory would block BBS/LOG if that output were finished; "free" below shows that an
  // unfinished one is passed over.
  ops.directories.insert("BBS/LOG.qvold");
  // Looks afresh at each call and joins text, detail and path into one string. Each obstacle is
  // removed before the next is set, so that every message has a single cause.
  const auto failure = [&]() -> std::string {
    const auto found = check_commit_names(ops, outputs);
    return found ? found->text() + " [" + found->detail + "] " + found->path : "free";
  };
  EXPECT_EQ(failure(), "free");

  ops.directories.insert("QUORVINT.LST");
  EXPECT_EQ(failure(),
            "Unable to keep QUORVINT.JNL as QUORVINT.LST [QUORVINT.LST, where the run keeps its "
            "record for --undo, is a directory: move it out of the way] QUORVINT.LST");
  ops.directories.erase("QUORVINT.LST");

  ops.directories.insert("BBS/TOP.BBS.qvold");
  EXPECT_EQ(failure(),
            "Unable to keep BBS/TOP.BBS as BBS/TOP.BBS.qvold [BBS/TOP.BBS.qvold, where the run "
            "keeps the file it replaces, is a directory: move it out of the way] "
            "BBS/TOP.BBS.qvold");
  ops.directories.erase("BBS/TOP.BBS.qvold");

  // A regular file at this name is no obstacle as such; it is refused because it no longer matches
  // what finish() recorded.
  ops.files["BBS/TOP.BBS.qvtmp"] = "a file put in the new bulletin's place";
  EXPECT_EQ(failure(),
            "Unable to put BBS/TOP.BBS in place [BBS/TOP.BBS.qvtmp is not the file the run wrote] "
            "BBS/TOP.BBS.qvtmp");
}

}  // namespace
}  // namespace qv
