/*
 * Runs the check of output targets and the life of a temporary file against a board held in
 * memory, so a test can look at files, modes and call counts afterwards and can make one kind of
 * call fail on one path. A test gets its target from target_of(), hands it to create(), puts text,
 * and ends with finish(), keep() or abandon(), or leaves the cleaning up to the destructor. The
 * rename over the old bulletin is not part of this: even after keep() the new text lies under the
 * temporary name, and TOP.BBS holds what it held before.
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
    // The file must be in place first, since give() opens it by name to set its mode and owner.
    give("TOP.BBS", 0640, 1000, 100);
    // What protects the users file is what stat_path reports of it, not its name; that is how
    // ./USERS.BBS and a second link to it can be refused below.
    protected_files.push_back({info("USERS.BBS"), "the users file"});
  }

  FileInfo info(const std::string& path) {
    FileInfo info;
    EXPECT_EQ(ops.stat_path(path, &info, /*follow_links=*/false), 0) << path;
    return info;
  }
  // Works through FileOps calls, so it adds one open and one set_mode to the counts that tests
  // read later.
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
    // Captured by value, because the function outlives the parameters of fail(). Returning 0 lets
    // a call go on as usual, and a second fail() replaces the first.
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
  const auto changes = [this] {
    return ops.count(FileCall::open) + ops.count(FileCall::remove) + ops.count(FileCall::rename);
  };
  // give() has already opened a file in the constructor, so the count is compared with this one
  // and not with zero.
  const int changes_before = changes();
  // COPY.BBS itself is a name not taken; it is refused for its temporary name, which create()
  // would remove and write anew. The two names at the end are refused for the name alone, as
  // neither file exists here.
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
  // TOP.BBS passes its own checks, and a temporary file that is merely missing is no obstacle.
  // Here the system cannot say whether there is one, which is not the same as its being absent.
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

  // A name not taken has no old file to copy a mode from, so this create() must add no set_mode
  // call to the count.
  OutputFile fresh;
  ASSERT_EQ(fresh.create(ops, target_of("NEW.BBS")), std::nullopt);
  EXPECT_EQ(ops.count(FileCall::set_mode), 2);  // by give(), and for TOP.BBS alone
}

TEST_F(OutputFileTest, AStaleTemporaryFileIsReplacedByANewOne) {
  ops.files["TOP.BBS.qvtmp"] = "left by a run that was broken off";
  // Taken before create(), because afterwards the name leads to another file. An empty file alone
  // would also fit one that was merely cut to length zero; that it is not the same file shows the
  // stale one was removed.
  const FileInfo stale = info("TOP.BBS.qvtmp");
  OutputFile output;
  ASSERT_EQ(output.create(ops, target_of("TOP.BBS")), std::nullopt);
  EXPECT_EQ(ops.files.at("TOP.BBS.qvtmp"), "");
  EXPECT_FALSE(info("TOP.BBS.qvtmp").is_same_file(stale));
  output.text().put("today\n");
  FileIdentity written;
  ASSERT_EQ(output.finish(&written), std::nullopt);
  // "today\n" is six bytes as put; the line end goes out as CR LF, which makes seven.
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
    // Without a call of abandon(), the destructor has to remove the file at the end of the block.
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
    // From here on neither abandon() nor the destructor removes the file, so the checks after the
    // block still find it.
    kept.keep();
    kept.abandon();
  }
  EXPECT_EQ(ops.files.at("TOP.BBS.qvtmp"), "today\r\n");
  EXPECT_EQ(ops.files.at("TOP.BBS"), "yesterday's bulletin");
}

TEST_F(OutputFileTest, AFailedCreateSaysWhichFileAndLeavesNone) {
  for (const FileCall call : {FileCall::remove, FileCall::open, FileCall::set_mode}) {
    SCOPED_TRACE(static_cast<int>(call));
    // The target is checked before the fault is set, so that create() is what meets it.
    const OutputTarget target = target_of("TOP.BBS");
    fail(call, "TOP.BBS.qvtmp", EACCES);
    {
      // The block ends the output's life before the check that no file is left. That matters most
      // for set_mode, which fails when the temporary file has already been opened.
      OutputFile output;
      const std::optional<Failure> failure = output.create(ops, target);
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->text(), "cannot create TOP.BBS.qvtmp: Permission denied");
      EXPECT_EQ(failure->path, "TOP.BBS.qvtmp");
    }
    EXPECT_FALSE(exists("TOP.BBS.qvtmp"));
    ops.fault = nullptr;
  }
}

TEST_F(OutputFileTest, AFailedWriteIsReportedByFinish) {
  OutputFile output;
  ASSERT_EQ(output.create(ops, target_of("TOP.BBS")), std::nullopt);
  // Set after create(), so that the file exists and only writing to it fails. put() gives this
  // test no result to look at; the reason comes out of finish(), with the temporary file as its
  // path.
  fail(FileCall::write_at, "TOP.BBS.qvtmp", ENOSPC);
  output.text().put("today\n");
  FileIdentity written;
  const std::optional<Failure> failure = output.finish(&written);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text(), "cannot write TOP.BBS.qvtmp: No space left on device");
  EXPECT_EQ(failure->path, "TOP.BBS.qvtmp");
}

}  // namespace
}  // namespace qv
