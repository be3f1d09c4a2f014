// Any bytes as QUORVINT.CFG. The reader either accepts a configuration that is complete and
// valid, or names the first fault with one of its messages, and changes no file either way. A
// whole run on the same bytes keeps the rules of every run; when it finishes, each bulletin and
// the log hold what they should; and a dry run succeeds exactly when the real run does. A check
// changes nothing, lists every line the reader took and ends with its verdict, and one that
// finds nothing wrong is a run that gets through, under --strict too; a strict run gets through
// only where the run does.
//
// The seeds are made by the build from the tests' configuration builder, into
// fuzz/corpus/config_fuzzer/ of the build tree; tests/support/config_seeds.cc describes each.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostics.h"
#include "fuzz/fuzz_support.h"
#include "quorvint/config.h"
#include "quorvint/lottery.h"
#include "quorvint/run_log.h"

namespace qv::fuzz {
namespace {

const std::string kUsersPath = "USERS.BBS";

bool is_known_message(std::string_view message) {
  static const std::vector<std::string_view> known = config_fault_messages();
  return std::find(known.begin(), known.end(), message) != known.end();
}

bool is_word(const std::string& path) {
  if (path.empty()) return false;
  for (const char c : path) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// The path as the file system's listing gives it back.
std::string listed_path(std::string path) {
  while (path.starts_with("./"))
    path.erase(0, 2);
  return path;
}

// What the reader accepted, and what a run on it may therefore replace.
struct Accepted {
  bool valid = false;
  bool auto_adjust = false;
  bool log_enabled = false;
  bool top_enabled = false;
  std::string bulletin_targets[kBulletinFormats];
  std::string bulletin_temporaries[kBulletinFormats];
};

void check_settings(testing::MemoryFileOps& files, const Settings& settings,
                    const ConfigFiles& config_files) {
  FUZZ_CHECK(!settings.users_path.empty() && settings.users_path.size() <= kMaxConfigLine);
  FUZZ_CHECK(settings.users_path.find('\n') == std::string::npos);
  FUZZ_CHECK(settings.users_path.find('\0') == std::string::npos);
  FUZZ_CHECK(config_files.users_file.is_open());
  // Only USERS.BBS is there to be the users file: the reader refuses the run's own files.
  FUZZ_CHECK(config_files.users_identity.inode == inode_of(files, kUsersPath));
  if (!settings.auto_adjust) {
    FUZZ_CHECK(!settings.log_enabled && !settings.lottery_enabled && !settings.top_enabled);
    return;
  }
  FUZZ_CHECK(settings.level_count >= 1 && settings.level_count <= kMaxLevels);
  for (const Rung& rung : settings.rungs())
    FUZZ_CHECK(!std::isnan(rung.ratio_limit));
  FUZZ_CHECK(settings.msgcall_rule_count >= 0 && settings.msgcall_rule_count <= kMaxMsgCallRules);
  for (int i = 0; i < settings.msgcall_rule_count; ++i) {
    const MsgCallRule& rule = settings.msgcall_rules[static_cast<std::size_t>(i)];
    FUZZ_CHECK(rule.bonus != 0 && !std::isnan(rule.ratio_bound));
  }
  FUZZ_CHECK(settings.default_level != 0);
  if (settings.lottery_enabled) {
    FUZZ_CHECK(settings.lottery_winners >= 1 && settings.lottery_winners <= kMaxLotteryWinners);
    FUZZ_CHECK(settings.lottery_level >= 1 && settings.lottery_level <= 32000);
  }
  if (!settings.top_enabled) return;
  for (std::size_t format = 0; format < kBulletinFormats; ++format) {
    const OutputTarget& target = config_files.bulletin_targets[format];
    FUZZ_CHECK(is_word(settings.bulletin_paths[format]));
    FUZZ_CHECK(target.written == settings.bulletin_paths[format]);
    FUZZ_CHECK(!target.target.empty());
    FUZZ_CHECK(target.temporary == target.target + std::string(kTemporarySuffix));
    // A bulletin never replaces the users file or the run's own files.
    const auto replaced = inode_of(files, target.target);
    for (const char* kept : {"USERS.BBS", "QUORVINT.CFG", kLotteryStateFileName}) {
      FUZZ_CHECK(!replaced || replaced != inode_of(files, kept));
    }
  }
  FUZZ_CHECK(config_files.bulletin_targets[0].target != config_files.bulletin_targets[1].target);
}

Accepted read_and_check(const std::string& config, const std::string& users_path) {
  testing::MemoryFileOps files = board(config);
  const FileSet before = all_files(files);
  Accepted accepted;
  {
    StringSink errors;
    Diagnostics diagnostics(errors, "quorvint");
    ConfigRequest request;
    request.diagnostics = &diagnostics;
    request.environment = fuzz_environment;
    FileInfo state;
    int error = 0;
    const FileHandle state_file = files.open(kLotteryStateFileName, OpenMode::read_only, &error);
    FUZZ_CHECK(files.stat(state_file, &state, &error));
    files.close(state_file);
    request.run_files.push_back({state, kLotteryStateFileName});

    Settings settings;
    ConfigFiles config_files;
    if (const auto fault = read_config(files, request, settings, config_files)) {
      FUZZ_CHECK(fault->refers_to_manual && is_known_message(fault->what));
    } else {
      check_settings(files, settings, config_files);
      FUZZ_CHECK(settings.users_path == users_path);
      accepted.valid = true;
      accepted.auto_adjust = settings.auto_adjust;
      accepted.log_enabled = settings.log_enabled;
      accepted.top_enabled = settings.top_enabled;
      for (std::size_t format = 0; settings.top_enabled && format < kBulletinFormats; ++format) {
        accepted.bulletin_targets[format] =
            listed_path(config_files.bulletin_targets[format].target);
        accepted.bulletin_temporaries[format] =
            listed_path(config_files.bulletin_targets[format].temporary);
      }
    }
  }
  FUZZ_CHECK(files.open_handles() == 0);
  FUZZ_CHECK(all_files(files) == before);
  return accepted;
}

bool has_high_byte(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// Each output of a finished run is the file it should be: no output ends up in another's place.
void check_outputs(testing::MemoryFileOps& files, const Accepted& accepted) {
  if (accepted.log_enabled) {
    const auto log = files.files.get(kRunLogFileName);
    FUZZ_CHECK(log && log->find(" records altered in total") != std::string::npos);
  }
  if (accepted.top_enabled) {
    const auto graphics = files.files.get(accepted.bulletin_targets[kGraphicsBulletin]);
    const auto ascii = files.files.get(accepted.bulletin_targets[kAsciiBulletin]);
    FUZZ_CHECK(graphics && has_high_byte(*graphics) && graphics->ends_with("\r\n"));
    FUZZ_CHECK(ascii && !ascii->empty() && !has_high_byte(*ascii) && ascii->ends_with("\r\n"));
  }
}

RunOutcome run_and_check(const std::string& config, const Accepted& accepted, bool dry_run) {
  testing::MemoryFileOps files = board(config);
  const FileSet before = all_files(files);
  const RunOutcome outcome = run_level_manager(
      files, dry_run ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{});
  std::vector<std::string> outputs = {kRunLogFileName};
  for (std::size_t format = 0; accepted.top_enabled && format < kBulletinFormats; ++format)
    outputs.push_back(accepted.bulletin_targets[format]);
  check_run(before, files, outcome, kUsersPath, dry_run, outputs);
  // The checks above see what the listing shows; these names are looked up directly.
  if (outcome.status == 1) {
    FUZZ_CHECK(files.files.count(kJournalFileName) == 0);
    FUZZ_CHECK(files.files.count(std::string(kRunLogFileName) + std::string(kTemporarySuffix)) ==
               0);
    for (std::size_t format = 0; accepted.top_enabled && format < kBulletinFormats; ++format)
      FUZZ_CHECK(files.files.count(accepted.bulletin_temporaries[format]) == 0);
  }
  // Without a valid configuration no run gets anywhere, dry or not.
  if (!accepted.valid) FUZZ_CHECK(outcome.status == 1);
  if (outcome.status == 0 && !dry_run) check_outputs(files, accepted);
  return outcome;
}

RunOutcome check_and_check(const std::string& config) {
  testing::MemoryFileOps files = board(config);
  const FileSet before = all_files(files);
  const RunOutcome outcome = run_level_manager(files, {"--check"});
  FUZZ_CHECK(outcome.status == 0 || outcome.status == 1);
  FUZZ_CHECK(files.open_handles() == 0);
  FUZZ_CHECK(all_files(files) == before);
  // One line for each significant line read, then the files: the state file always.
  FUZZ_CHECK(outcome.screen.find("state file: /") != std::string::npos);
  if (outcome.status == 0) FUZZ_CHECK(outcome.diagnostics.empty());
  // Its last line says what it found, as its exit status does.
  FUZZ_CHECK(outcome.screen.ends_with("check: no problems found\n") == (outcome.status == 0));
  return outcome;
}

RunOutcome strict_run(const std::string& config, const Accepted& accepted) {
  testing::MemoryFileOps files = board(config);
  const FileSet before = all_files(files);
  const RunOutcome outcome = run_level_manager(files, {"--strict"});
  std::vector<std::string> outputs = {kRunLogFileName};
  for (std::size_t format = 0; accepted.top_enabled && format < kBulletinFormats; ++format)
    outputs.push_back(accepted.bulletin_targets[format]);
  check_run(before, files, outcome, kUsersPath, /*dry_run=*/false, outputs);
  return outcome;
}

}  // namespace
}  // namespace qv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::fuzz;

  const std::string config(reinterpret_cast<const char*>(data), size);
  const Accepted accepted = read_and_check(config, users_path_of(config));
  const RunOutcome real = run_and_check(config, accepted, /*dry_run=*/false);
  const RunOutcome dry = run_and_check(config, accepted, /*dry_run=*/true);
  // The files are all there and nothing fails, so a run stops only where its configuration
  // or its command line makes it stop, and a dry run stops there too.
  FUZZ_CHECK(real.status != 2);
  FUZZ_CHECK((dry.status == 0) == (real.status == 0));
  const RunOutcome checked = check_and_check(config);
  const RunOutcome strict = strict_run(config, accepted);
  FUZZ_CHECK(strict.status != 2);
  if (strict.status == 0) FUZZ_CHECK(real.status == 0);
  // Without a mass edit, only a NOAUTO configuration passes its check and still stops a run.
  if (checked.status == 0 && accepted.auto_adjust) FUZZ_CHECK(strict.status == 0);
  if (checked.status == 0) FUZZ_CHECK(accepted.valid);
  return 0;
}
