// A run that first finishes an interrupted run, then stops before any change of its own, for
// whatever reason: the board holds the interrupted run's changes, so nothing may say that it is
// as it was. Standard error says which run was finished and that this one made none of its
// changes, so does the report, and the exit status is 1 (128 plus the signal for a signal), as
// for any run that made none of its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/board_files.h"
#include "tests/support/config_text.h"
#include "tests/support/directory_watch.h"
#include "tests/support/expected_texts.h"
#include "tests/support/program_runner.h"
#include "tests/support/users_file_builder.h"

namespace qv::testing {
namespace {

constexpr const char* kRunTime = "2026-12-23 10:00:00";
const std::string kFinishedLine =
    " \xFE Finished the interrupted run of Wed Dec 23 10:00:00 2026: its changes are now "
    "complete\n";

ConfigText board_config() {
  return {.mode = "AUTOLOG ON",
          .lottery = "LOTTERY 2 99",
          .top = "TOP TOPG.BBS TOPA.BBS",
          .default_level = "10",
          .levels = "10 20 30",
          .ratios = "0.5 1 99"};
}

std::string board_users() {
  return make_users_file({
      {.name = "Sysop", .level = 65535},
      {.name = "Ann Archer", .level = 10, .uploads = 9, .downloads = 3},
      {.name = "Bob Baker", .level = 30, .uploads = 1, .downloads = 9},
      {.name = "Cy Cole", .level = 20, .uploads = 4, .downloads = 4},
  });
}

// A committed journal waiting in QUORVINT.JNL, to be finished by the next run: what a machine
// that went down right after a run's journal became QUORVINT.LST leaves when that rename had
// not reached the disk, here with a copy of the users file as it was put back in place, so
// that finishing the journal writes its changes again. Returns the users file as finishing it
// leaves it.
std::string leave_an_interrupted_run(const TempDir& dir) {
  write_board(dir, busy_board(board_config().text(), board_users()));
  const RunResult run = run_program(quorvint_binary(), dir.path(), {}, at_time(kRunTime));
  EXPECT_EQ(run.status, 0) << run.output << run.error_output;
  std::filesystem::rename(dir.file_path("QUORVINT.LST"), dir.file_path("QUORVINT.JNL"));
  const std::string finished = *dir.read("USERS.BBS");
  EXPECT_NE(finished, board_users());
  dir.write("USERS.BBS", board_users());
  return finished;
}

// Runs quorvint, and sends it `signal` once QUORVINT.LST is there: the interrupted run is
// finished, and this run waits for a users file that the test holds.
RunResult run_signalled_after_the_recovery(const TempDir& dir,
                                           const std::vector<std::string>& arguments,
                                           const RunOptions& options, int signal) {
  int pid_pipe[2];
  EXPECT_EQ(pipe2(pid_pipe, O_CLOEXEC), 0);
  DirectoryWatch watch(dir.path(), IN_MOVED_TO);
  EXPECT_TRUE(watch.ok());
  std::thread signaller([&] {
    pid_t pid = 0;
    if (read(pid_pipe[0], &pid, sizeof pid) != sizeof pid) return;
    if (watch.wait_for("QUORVINT.LST", IN_MOVED_TO, std::chrono::seconds(30))) kill(pid, signal);
  });
  const RunResult result =
      run_child(child_process(quorvint_binary(), arguments, options), dir.path(), options, [&] {
        const pid_t self = getpid();
        return write(pid_pipe[1], &self, sizeof self) == sizeof self;
      });
  close(pid_pipe[1]);
  signaller.join();
  close(pid_pipe[0]);
  return result;
}

// What a case does to the board after the interrupted run, and how it runs quorvint.
struct StopCase {
  const char* name;
  std::function<void(const TempDir&)> prepare;
  std::vector<std::string> arguments;
  // How quorvint is run: as run_program does, or otherwise.
  std::function<RunResult(const TempDir&, const std::vector<std::string>&, const RunOptions&)> run;
  int status;
  std::string error;  // a line standard error holds, which says why the run stopped
  std::string what = "run";
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

void write_config(const TempDir& dir, ConfigText config) {
  dir.write("QUORVINT.CFG", config.text());
}

RunResult plain_run(const TempDir& dir, const std::vector<std::string>& arguments,
                    const RunOptions& options) {
  return run_program(quorvint_binary(), dir.path(), arguments, options);
}

RunResult to_a_full_disk(const TempDir& dir, const std::vector<std::string>& arguments,
                         RunOptions options) {
  options.stdout_path = "/dev/full";
  return plain_run(dir, arguments, options);
}

RunResult with_standard_output_closed(const TempDir& dir, const std::vector<std::string>& arguments,
                                      const RunOptions& options) {
  return run_child(child_process(quorvint_binary(), arguments, options), dir.path(), options,
                   [] { return close(STDOUT_FILENO) == 0; });
}

const std::vector<StopCase>& stop_cases() {
  static const std::vector<StopCase> cases = {
      {"ConfigurationError",
       [](const TempDir& dir) {
         ConfigText config = board_config();
         config.ratio_type = "RATIO X";
         write_config(dir, config);
       },
       {},
       plain_run,
       1,
       "was taken as the ratio type (the 8th directive)"},
      {"NothingToDo",
       [](const TempDir& dir) {
         ConfigText config = board_config();
         config.mode = "NOAUTO";
         write_config(dir, config);
       },
       {},
       plain_run,
       1,
       "QUORVINT.CFG says NOAUTO, and the command line holds no mass edit"},
      {"StrictMadeAWarningAnError",
       [](const TempDir& dir) {
         ConfigText config = board_config();
         config.ratios = "0,5 1 99";
         write_config(dir, config);
       },
       {"--strict"},
       plain_run,
       1,
       "quorvint: --strict made the warning above an error\n"},
      {"NoMassEdit", [](const TempDir&) {}, {"IF"}, plain_run, 1, "not a mass edit"},
      {"StandardOutputFull",
       [](const TempDir&) {},
       {},
       to_a_full_disk,
       1,
       "quorvint: cannot write to standard output: No space left on device\n"},
      {"StandardOutputClosed",
       [](const TempDir&) {},
       {},
       with_standard_output_closed,
       1,
       "quorvint: cannot write to standard output: Bad file descriptor\n"},
      {"UndoWithStandardOutputFull",
       [](const TempDir&) {},
       {"--undo"},
       to_a_full_disk,
       1,
       "quorvint: cannot write to standard output: No space left on device\n",
       "undo"},
      // The run waits for a users file that the test holds, and SIGINT stops it there.
      {"SigintWhileWaitingForTheUsersFile",
       [](const TempDir& dir) {
         dir.write("OTHER.BBS", board_users());
         ConfigText config = board_config();
         config.users = "OTHER.BBS";
         write_config(dir, config);
       },
       {},
       [](const TempDir& dir, const std::vector<std::string>& arguments,
          const RunOptions& options) {
         const int held = open(dir.file_path("OTHER.BBS").c_str(), O_RDWR | O_CLOEXEC);
         EXPECT_EQ(flock(held, LOCK_EX), 0);
         const RunResult result = run_signalled_after_the_recovery(dir, arguments, options, SIGINT);
         close(held);
         return result;
       },
       130,
       "quorvint: Interrupted by SIGINT\n"},
  };
  return cases;
}

class FinishedThenStoppedTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(FinishedThenStoppedTest, SaysTheInterruptedRunWasFinishedAndThisOneChangedNothing) {
  const StopCase& c = GetParam();
  TempDir dir;
  const std::string finished_users = leave_an_interrupted_run(dir);
  c.prepare(dir);
  std::vector<std::string> arguments = c.arguments;
  arguments.push_back("--report=report.json");

  const RunResult run = c.run(dir, arguments, at_time(kRunTime));
  EXPECT_EQ(run.status, c.status);
  const std::string board =
      "the interrupted run of Wed Dec 23 10:00:00 2026 was finished, and "
      "this " +
      c.what + " stopped before any change of its own";
  EXPECT_TRUE(run.error_output.ends_with("quorvint: " + board + "\n")) << run.error_output;
  EXPECT_NE(run.error_output.find(c.error), std::string::npos) << run.error_output;
  for (const char* untrue : {"nothing was changed", "the board is as it was"}) {
    EXPECT_EQ(run.error_output.find(untrue), std::string::npos) << run.error_output;
  }
  if (run.output.find("Quorvint") != std::string::npos) {
    EXPECT_NE(run.output.find(kFinishedLine), std::string::npos) << run.output;
  }
  EXPECT_EQ(dir.read("USERS.BBS"), finished_users);
  EXPECT_TRUE(dir.exists("QUORVINT.LST"));
  EXPECT_FALSE(dir.exists("QUORVINT.JNL"));

  const nlohmann::json report = nlohmann::json::parse(dir.read("report.json").value_or("{}"));
  EXPECT_EQ(report.value("exit_status", -1), c.status);
  EXPECT_EQ(report.value("board", ""), board);
  ASSERT_TRUE(report.contains("interrupted_run")) << report.dump();
  EXPECT_EQ(report["interrupted_run"].value("outcome", ""), "finished");
  EXPECT_GT(report["interrupted_run"].value("records_changed", 0), 0);
}

INSTANTIATE_TEST_SUITE_P(StopReasons, FinishedThenStoppedTest, ::testing::ValuesIn(stop_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::testing
