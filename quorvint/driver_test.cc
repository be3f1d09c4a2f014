// The run driver under failing files: every call the run makes on the users file, the state
// file, the configuration, the run log and the bulletins is made to fail or to come up short,
// and the run must end as the system defines, never reporting success over a users file that
// was not written in full.

#include "quorvint/driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "common/screen.h"
#include "tests/support/memory_file_ops.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

constexpr std::int64_t kRunTime = 1798027200;  // a fixed clock: the same draw on every run
constexpr std::size_t kUsers = 1000;           // three blocks of the walk: 400, 400 and 200
constexpr std::size_t kFewUsers = 12;          // for sweeps over every single call of a run
constexpr std::size_t kRecord = 158;
const std::string kUsersPath = "USERS.BBS";

const std::string kConfig =
    "USERS.BBS\n"
    "AUTOLOG ON\n"
    "LOTTERY 2 99\n"
    "TOP TOPG.BBS TOPA.BBS\n"
    "5\n"
    "10 20 30\n"
    "1 2 99\n"
    "RATIO TIMES\n"
    "2.5 -10\n";

const std::string kFinished = " \xFE Quorvint finished\n\n";

// Every user starts at level 10 with a ratio of 5 and three messages a call, so the run moves
// each one to 30 less the rule's 10 (and the lottery's two winners to 99): a record shows
// whether it was written back, and a run that lost the rule line shows it too.
std::string original_users(std::size_t count = kUsers) {
  std::vector<UserSpec> users;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "User " + std::to_string(i + 1);
    users.push_back(
        {.name = name, .level = 10, .uploads = 5, .downloads = 1, .msgs = 3, .calls = 1});
  }
  return make_users_file(users);
}

MemoryFileOps board(std::size_t users = kUsers) {
  MemoryFileOps files;
  files.files["QUORVINT.CFG"] = kConfig;
  files.files[kUsersPath] = original_users(users);
  return files;
}

struct Outcome {
  int status = -1;
  std::string screen;
};

Outcome run(MemoryFileOps& files, std::vector<std::string> arguments = {}) {
  StringSink sink;
  Outcome outcome;
  {
    Screen screen(sink, /*line_buffered=*/false);
    Platform platform{files, screen, [] { return kRunTime; }};
    outcome.status = run_quorvint(platform, arguments);
  }
  outcome.screen = sink.text;
  return outcome;
}

// The files of a run on which nothing failed.
const MemoryFileOps& reference(std::size_t users = kUsers) {
  static std::map<std::size_t, MemoryFileOps> runs;
  auto it = runs.find(users);
  if (it == runs.end()) {
    MemoryFileOps files = board(users);
    EXPECT_EQ(run(files).status, 0);
    it = runs.emplace(users, std::move(files)).first;
  }
  return it->second;
}

const std::string& final_users(std::size_t users = kUsers) {
  return reference(users).files.at(kUsersPath);
}

std::string record_of(const std::string& file, std::size_t index) {
  return file.substr(index * kRecord, kRecord);
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string error_line(const std::string& message) {
  return " \xFE ERROR: " + message + "\n";
}

std::string fatal_error(const std::string& message) {
  return error_line(message) + "          Please refer to QUORVINT.DOC.\n\n";
}

std::size_t first_differing_record(const std::string& a, const std::string& b) {
  for (std::size_t i = 0; i * kRecord < std::min(a.size(), b.size()); ++i) {
    if (record_of(a, i) != record_of(b, i)) return i + 1;
  }
  return 0;
}

::testing::AssertionResult same_users(const std::string& got, const std::string& want) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure()
           << "the users file has " << got.size() << " bytes, not " << want.size();
  }
  if (const std::size_t record = first_differing_record(got, want)) {
    return ::testing::AssertionFailure() << "record " << record << " differs";
  }
  return ::testing::AssertionSuccess();
}

// Every record holds either its original or its final bytes, and the file keeps its length.
::testing::AssertionResult each_record_original_or_final(const std::string& got,
                                                         std::size_t users = kUsers) {
  const std::string original = original_users(users);
  if (got.size() != original.size()) {
    return ::testing::AssertionFailure() << "the users file has " << got.size() << " bytes";
  }
  for (std::size_t i = 0; i < users; ++i) {
    const std::string record = record_of(got, i);
    if (record != record_of(original, i) && record != record_of(final_users(users), i)) {
      return ::testing::AssertionFailure() << "record " << i + 1 << " is neither";
    }
  }
  return ::testing::AssertionSuccess();
}

// After a walk that stopped at record `failed` (counted from 1): the records before it hold
// their final bytes, the ones after it their original bytes, and the file keeps its length.
::testing::AssertionResult stopped_at(const std::string& got, std::size_t failed) {
  const std::string original = original_users();
  if (got.size() != original.size()) {
    return ::testing::AssertionFailure() << "the users file has " << got.size() << " bytes";
  }
  for (std::size_t i = 0; i < kUsers; ++i) {
    const std::string record = record_of(got, i);
    if (i + 1 < failed && record != record_of(final_users(), i)) {
      return ::testing::AssertionFailure() << "record " << i + 1 << " was not written";
    }
    if (i + 1 > failed && record != record_of(original, i)) {
      return ::testing::AssertionFailure() << "record " << i + 1 << " was touched";
    }
  }
  return ::testing::AssertionSuccess();
}

using Arm = std::function<void(MemoryFileOps&)>;

Arm fail_call(FileCall call, const std::string& path, int error) {
  return [=](MemoryFileOps& files) {
    files.fault = [=](FileCall c, const std::string& p) {
      return c == call && p == path ? error : 0;
    };
  };
}

Arm transfer_fault(FileCall call, const std::string& path, std::uint64_t offset, int error) {
  return [=](MemoryFileOps& files) {
    files.transfer_faults.push_back({.call = call, .path = path, .offset = offset, .error = error});
  };
}

std::uint64_t record_offset(std::size_t record_number) {
  return (record_number - 1) * kRecord;
}

// ---- The users file ----------------------------------------------------------------------

struct WalkFault {
  const char* name;
  Arm arm;
  std::size_t failed_record;  // 0: the run completes over a fully written file
  std::string message;        // the error line's message when the run stops
};

void PrintTo(const WalkFault& c, std::ostream* os) {
  *os << c.name;
}

class UsersFileFaultTest : public ::testing::TestWithParam<WalkFault> {};

TEST_P(UsersFileFaultTest, EndsAsDefined) {
  const WalkFault& c = GetParam();
  MemoryFileOps files = board();
  c.arm(files);
  const Outcome outcome = run(files);
  const std::string& users = files.files.at(kUsersPath);
  if (c.failed_record == 0) {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(ends_with(outcome.screen, kFinished));
    EXPECT_TRUE(same_users(users, final_users()));
    return;
  }
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(ends_with(outcome.screen, error_line(c.message))) << outcome.screen;
  EXPECT_EQ(outcome.screen.find(" records altered"), std::string::npos);
  EXPECT_TRUE(stopped_at(users, c.failed_record));
}

std::string read_error(std::size_t record) {
  return "Unable to read record " + std::to_string(record) +
         " of the users file: " + std::strerror(EIO);
}

std::string write_error(std::size_t record) {
  return "Unable to write record " + std::to_string(record) +
         " of the users file: " + std::strerror(ENOSPC);
}

WalkFault read_fails(const char* name, std::size_t record, std::uint64_t into_record) {
  return {name,
          transfer_fault(FileCall::read_at, kUsersPath, record_offset(record) + into_record, EIO),
          record, read_error(record)};
}

WalkFault write_fails(const char* name, std::size_t record, std::uint64_t into_record) {
  return {
      name,
      transfer_fault(FileCall::write_at, kUsersPath, record_offset(record) + into_record, ENOSPC),
      record, write_error(record)};
}

WalkFault comes_up_short(const char* name, FileCall call, std::size_t record) {
  return {name, transfer_fault(call, kUsersPath, record_offset(record) + 77, 0), 0, ""};
}

WalkFault every_transfer_short(const char* name, std::size_t bytes) {
  return {name, [=](MemoryFileOps& files) { files.max_transfer = bytes; }, 0, ""};
}

INSTANTIATE_TEST_SUITE_P(
    Walk, UsersFileFaultTest,
    ::testing::Values(read_fails("ReadFailsAtFirstRecord", 1, 0),
                      read_fails("ReadFailsAtMiddleRecord", 500, 0),
                      read_fails("ReadFailsAtLastRecord", kUsers, 0),
                      read_fails("ReadFailsInsideMiddleRecord", 500, 100),
                      read_fails("ReadFailsInsideLastRecord", kUsers, 157),
                      comes_up_short("ShortReadAtFirstRecord", FileCall::read_at, 1),
                      comes_up_short("ShortReadAtMiddleRecord", FileCall::read_at, 500),
                      comes_up_short("ShortReadAtLastRecord", FileCall::read_at, kUsers),
                      every_transfer_short("EveryTransferShort", 1000),
                      every_transfer_short("EveryTransferOneByte", 1),
                      write_fails("WriteFailsAtFirstRecord", 1, 0),
                      write_fails("WriteFailsAtMiddleRecord", 500, 0),
                      write_fails("WriteFailsAtLastRecord", kUsers, 0),
                      write_fails("WriteFailsInsideFirstRecord", 1, 133),
                      write_fails("WriteFailsInsideMiddleRecord", 500, 133),
                      write_fails("WriteFailsInsideLastRecord", kUsers, 1),
                      comes_up_short("ShortWriteAtFirstRecord", FileCall::write_at, 1),
                      comes_up_short("ShortWriteAtMiddleRecord", FileCall::write_at, 500),
                      comes_up_short("ShortWriteAtLastRecord", FileCall::write_at, kUsers),
                      // A block whose write moves nothing at all is named by its first record.
                      WalkFault{"SecondBlockWriteFailsWhole",
                                [](MemoryFileOps& files) {
                                  auto writes = std::make_shared<int>(0);
                                  files.fault = [writes](FileCall c, const std::string& p) {
                                    return c == FileCall::write_at && p == kUsersPath &&
                                                   ++*writes == 2
                                               ? EIO
                                               : 0;
                                  };
                                },
                                401,
                                "Unable to write record 401 of the users file: " +
                                    std::string(std::strerror(EIO))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsersFileFaultTest, OpenOrStatFailureIsTheOpenError) {
  for (const FileCall call : {FileCall::open, FileCall::stat}) {
    MemoryFileOps files = board();
    fail_call(call, kUsersPath, EACCES)(files);
    const Outcome outcome = run(files);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(ends_with(outcome.screen,
                          fatal_error("Unable to open USERS.BBS file specified in QUORVINT.CFG")));
    EXPECT_TRUE(same_users(files.files.at(kUsersPath), original_users()));
    EXPECT_EQ(files.files.count("quorvint.log"), 0u);
    EXPECT_EQ(files.files.count("TOPG.BBS"), 0u);
    EXPECT_EQ(files.open_handles(), 0);
  }
}

// A users file written in full whose flush or close fails may not be on the disk: status 1.
TEST(UsersFileFaultTest, SyncOrCloseFailureEndsWithStatusOne) {
  const struct {
    FileCall call;
    std::string message;
  } cases[] = {
      {FileCall::sync, "Unable to flush the users file: " + std::string(std::strerror(EIO))},
      {FileCall::close, "Unable to close the users file: " + std::string(std::strerror(EIO))},
  };
  for (const auto& c : cases) {
    MemoryFileOps files = board();
    fail_call(c.call, kUsersPath, EIO)(files);
    const Outcome outcome = run(files);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(ends_with(outcome.screen, error_line(c.message))) << outcome.screen;
    EXPECT_TRUE(same_users(files.files.at(kUsersPath), final_users()));
  }
}

// Counts the calls a faultless run makes that `counted` selects.
int count_calls(MemoryFileOps files, const std::function<bool(const std::string&)>& counted) {
  int calls = 0;
  files.fault = [&](FileCall, const std::string& path) { return counted(path) ? (++calls, 0) : 0; };
  EXPECT_EQ(run(files).status, 0);
  return calls;
}

// Fails the `failing`-th call that `counted` selects, with EIO, and runs.
Outcome run_failing_call(MemoryFileOps& files, int failing,
                         const std::function<bool(const std::string&)>& counted,
                         std::string* failed = nullptr) {
  int seen = 0;
  files.fault = [&](FileCall call, const std::string& path) {
    if (!counted(path) || ++seen != failing) return 0;
    if (failed != nullptr) *failed = path + " call " + std::to_string(static_cast<int>(call));
    return EIO;
  };
  return run(files);
}

// Whichever single call on the users file fails, a run that reports success has written every
// record, and one that does not has said so, with every record whole.
TEST(UsersFileFaultTest, NoFailedCallEndsInSuccessOverAPartialFile) {
  const auto users_file = [](const std::string& path) { return path == kUsersPath; };
  for (const std::size_t max_transfer : {std::size_t{0}, std::size_t{20000}}) {
    MemoryFileOps clean = board();
    clean.max_transfer = max_transfer;
    const int calls = count_calls(clean, users_file);
    for (int failing = 1; failing <= calls; ++failing) {
      SCOPED_TRACE("max_transfer " + std::to_string(max_transfer) + ", failing call " +
                   std::to_string(failing));
      MemoryFileOps files = clean;
      const Outcome outcome = run_failing_call(files, failing, users_file);
      const std::string& users = files.files.at(kUsersPath);
      if (outcome.status == 0) {
        EXPECT_TRUE(same_users(users, final_users()));
      } else {
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.screen.find(" \xFE ERROR: "), std::string::npos);
        EXPECT_TRUE(each_record_original_or_final(users));
      }
    }
  }
}

// ---- The other files -----------------------------------------------------------------------

struct SideFault {
  const char* name;
  Arm arm;
  int status;
  std::string screen_end;  // the expected end of the screen output
};

void PrintTo(const SideFault& c, std::ostream* os) {
  *os << c.name;
}

class OtherFileFaultTest : public ::testing::TestWithParam<SideFault> {};

TEST_P(OtherFileFaultTest, EndsAsDefined) {
  const SideFault& c = GetParam();
  MemoryFileOps files = board();
  c.arm(files);
  const Outcome outcome = run(files);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_TRUE(ends_with(outcome.screen, c.screen_end)) << outcome.screen;
  if (c.status == 0) {
    EXPECT_TRUE(same_users(files.files.at(kUsersPath), final_users()));
  } else {
    EXPECT_TRUE(same_users(files.files.at(kUsersPath), original_users()));
  }
  EXPECT_EQ(files.open_handles(), 0);
}

const std::string kTopError = fatal_error("Error in TOP line of QUORVINT.CFG");

INSTANTIATE_TEST_SUITE_P(
    Files, OtherFileFaultTest,
    ::testing::Values(
        SideFault{"StateFileCannotBeCreated", fail_call(FileCall::open, "QUORVINT.BBS", EACCES), 0,
                  kFinished},
        SideFault{"StateFileDiskFull",
                  transfer_fault(FileCall::write_at, "QUORVINT.BBS", 0, ENOSPC), 0, kFinished},
        SideFault{"StateFileDiskFullHalfway",
                  transfer_fault(FileCall::write_at, "QUORVINT.BBS", 512, ENOSPC), 0, kFinished},
        SideFault{"StateFileSyncFails", fail_call(FileCall::sync, "QUORVINT.BBS", EIO), 0,
                  kFinished},
        SideFault{"StateFileCloseFails", fail_call(FileCall::close, "QUORVINT.BBS", EIO), 0,
                  kFinished},
        SideFault{"ConfigReadFailsAtItsStart",
                  transfer_fault(FileCall::read_at, "QUORVINT.CFG", 0, EIO), 1,
                  fatal_error("Unable to read QUORVINT.CFG")},
        // Without the error the run would go on without its message:call rule.
        SideFault{"ConfigReadFailsAtTheRuleLine",
                  transfer_fault(FileCall::read_at, "QUORVINT.CFG", kConfig.find("2.5 -10"), EIO),
                  1, fatal_error("Unable to read QUORVINT.CFG")},
        // Without the error the draw would find no users and still use up the day.
        SideFault{"UsersFileLengthUnknownAtTheDraw",
                  [](MemoryFileOps& files) {
                    auto log_open = std::make_shared<bool>(false);
                    files.fault = [log_open](FileCall c, const std::string& p) {
                      if (c == FileCall::open && p == "quorvint.log") *log_open = true;
                      return c == FileCall::stat && p == kUsersPath && *log_open ? EIO : 0;
                    };
                  },
                  1,
                  error_line("Unable to read the users file: " + std::string(std::strerror(EIO)))},
        SideFault{"LogCannotBeCreated", fail_call(FileCall::open, "quorvint.log", EACCES), 1,
                  fatal_error("Unable to create quorvint.log")},
        SideFault{"LogDiskFull", transfer_fault(FileCall::write_at, "quorvint.log", 0, ENOSPC), 0,
                  kFinished},
        SideFault{"LogDiskFullHalfway",
                  transfer_fault(FileCall::write_at, "quorvint.log", 30000, ENOSPC), 0, kFinished},
        SideFault{"LogCloseFails", fail_call(FileCall::close, "quorvint.log", EIO), 0, kFinished},
        SideFault{"GraphicsBulletinCannotBeCreated", fail_call(FileCall::open, "TOPG.BBS", EACCES),
                  1, kTopError},
        SideFault{"AsciiBulletinCannotBeCreated", fail_call(FileCall::open, "TOPA.BBS", EACCES), 1,
                  kTopError},
        SideFault{"GraphicsBulletinDiskFull",
                  transfer_fault(FileCall::write_at, "TOPG.BBS", 0, ENOSPC), 0, kFinished},
        SideFault{"AsciiBulletinDiskFullHalfway",
                  transfer_fault(FileCall::write_at, "TOPA.BBS", 400, ENOSPC), 0, kFinished},
        SideFault{"BulletinCloseFails", fail_call(FileCall::close, "TOPG.BBS", EIO), 0, kFinished}),
    [](const auto& info) { return std::string(info.param.name); });

// A report file that fills up is the run's own prefix of it: shortened, never garbled.
TEST(OtherFileFaultTest, FullDiskShortensReportsToAPrefix) {
  for (const std::string path : {"quorvint.log", "TOPG.BBS", "TOPA.BBS"}) {
    const std::string& whole = reference().files.at(path);
    for (const std::uint64_t room : {std::uint64_t{1}, std::uint64_t{whole.size() / 2}}) {
      MemoryFileOps files = board();
      transfer_fault(FileCall::write_at, path, room, ENOSPC)(files);
      ASSERT_EQ(run(files).status, 0);
      EXPECT_EQ(files.files.at(path), whole.substr(0, room)) << path;
    }
  }
}

TEST(OtherFileFaultTest, UnwritableStateFileStillDrawsAndKeepsNothing) {
  MemoryFileOps files = board();
  fail_call(FileCall::open, "QUORVINT.BBS", EACCES)(files);
  const Outcome outcome = run(files);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.screen.find(" \xFE QUORVINT.BBS not found, creating...\n"), std::string::npos);
  EXPECT_NE(outcome.screen.find(" \xFE Drawing today's lottery winner(s):\n"), std::string::npos);
  EXPECT_EQ(files.files.count("QUORVINT.BBS"), 0u);
}

// Any single call on any file may fail, also with every transfer cut short: the run never
// crashes, never leaves a file open, and reports success only over a users file identical to
// that of a run without faults.
TEST(AnyFileFaultTest, NoFailedCallEndsInSuccessOverAWrongFile) {
  const auto any_file = [](const std::string&) { return true; };
  for (const std::size_t max_transfer : {std::size_t{0}, std::size_t{64}}) {
    MemoryFileOps clean = board(kFewUsers);
    clean.max_transfer = max_transfer;
    const int calls = count_calls(clean, any_file);
    for (int failing = 1; failing <= calls; ++failing) {
      MemoryFileOps files = clean;
      std::string failed;
      const Outcome outcome = run_failing_call(files, failing, any_file, &failed);
      SCOPED_TRACE("max_transfer " + std::to_string(max_transfer) + ", failing call " +
                   std::to_string(failing) + ": " + failed);
      EXPECT_TRUE(outcome.status == 0 || outcome.status == 1);
      EXPECT_EQ(files.open_handles(), 0);
      const std::string& users = files.files.at(kUsersPath);
      EXPECT_TRUE(each_record_original_or_final(users, kFewUsers));
      if (outcome.status == 0) {
        EXPECT_TRUE(same_users(users, final_users(kFewUsers)));
      }
    }
  }
}

}  // namespace
}  // namespace qv::testing
