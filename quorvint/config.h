#pragma once

// QUORVINT.CFG: positional directive lines in a fixed order, then message:call rule lines.
// Read once per run into Settings, which nothing changes afterwards. On the way the reader
// opens the users file and, for a TOP line that names them, checks that this run may replace
// both bulletin files; it changes no file.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostics.h"
#include "common/file_ops.h"
#include "common/users_file.h"
#include "quorvint/board_access.h"
#include "quorvint/output_file.h"

namespace qv {

inline constexpr int kMaxLevels = 10;
inline constexpr int kMaxMsgCallRules = 10;
inline constexpr std::size_t kMaxConfigLine = 254;
inline constexpr const char* kConfigFileName = "QUORVINT.CFG";

// One rung of the ladder: a security level and the UL:DL ratio below which a user gets it.
struct Rung {
  std::int16_t level = 0;
  double ratio_limit = 0.0;
};

// The TOP line names one file for each bulletin format, in this order.
enum BulletinFormat : std::size_t { kGraphicsBulletin, kAsciiBulletin, kBulletinFormats };

struct MsgCallRule {
  double ratio_bound = 0.0;  // the messages-per-call ratio a user must exceed
  std::int16_t bonus = 0;    // added to the level; never 0
};

struct Settings {
  std::string users_path;
  bool auto_adjust = true;
  bool log_enabled = false;
  bool lottery_enabled = false;
  int lottery_winners = 0;
  std::int16_t lottery_level = 0;
  bool top_enabled = false;
  // graphics_bulletin_path and ascii_bulletin_path, by BulletinFormat.
  std::array<std::string, kBulletinFormats> bulletin_paths;
  std::int16_t default_level = 0;
  // The levels line and the ratio line, pair by pair, in the file's order.
  std::array<Rung, kMaxLevels> ladder{};
  int level_count = 0;
  bool ratio_in_kb = false;
  std::array<MsgCallRule, kMaxMsgCallRules> msgcall_rules{};
  int msgcall_rule_count = 0;

  std::span<const Rung> rungs() const {
    return {ladder.data(), static_cast<std::size_t>(level_count)};
  }
  bool is_ladder_level(std::int16_t level) const {
    for (const Rung& rung : rungs()) {
      if (rung.level == level) return true;
    }
    return false;
  }
};

// What a significant line was taken as. Nothing in a line says which directive it is: its place
// does, so a line left out makes every line after it the next directive.
enum class Directive : std::uint8_t {
  users_file,
  mode,
  lottery,
  top,
  default_level,
  levels,
  ratios,
  ratio_type,
  rule,          // a message:call rule, kept
  ignored_rule,  // a line after the directives that is no rule, or a rule past the tenth
};

// The directives that have a place of their own: users_file to ratio_type.
inline constexpr std::size_t kPlacedDirectives = static_cast<std::size_t>(Directive::rule);

// What the reader, --check, the fuzzer and the tests' configuration builder know of a
// directive, from the one table of directives (config.cc), in the file's order.
struct DirectiveTexts {
  std::string_view listed;        // as quorvint --check lists it: "default level"
  std::string_view in_a_message;  // "the default level"
  std::string_view place;         // "5th"; empty after the placed directives
  std::string_view line;          // "default level", as in "QUORVINT.CFG ends before its ... line"
  // The message of the fatal error exit when the file ends before the line, and for a line
  // that does not read as the directive; empty after the placed directives, whose lines are
  // never a fault.
  std::string_view missing_message;
  std::string_view fault_message;
};
const DirectiveTexts& directive_texts(Directive directive);

// The directive's name as quorvint --check lists it: "default level", "rule (ignored)".
std::string_view directive_name(Directive directive);

// Every message of the fatal error exit that read_config can give: the file's own, then each
// directive's, in the order the file is read, each once.
std::vector<std::string_view> config_fault_messages();

// One significant line as the reader took it.
struct LineTakenAs {
  int number = 0;  // the file's line, counted from 1
  Directive directive = Directive::users_file;
  std::string text;  // as read: without its line end, up to a zero byte
};

// The files the configuration reader opens or checks, and hands on.
struct ConfigFiles {
  UsersFile users_file;
  // The path the users file was opened by: line 1 as written, or the file a DOS path there
  // names on this system.
  std::string users_file_path;
  FileInfo users_identity;  // which file the users file is, and its length when opened
  // For a TOP line that names them: the bulletins this run may replace, by BulletinFormat.
  std::array<OutputTarget, kBulletinFormats> bulletin_targets;
  // The path each bulletin that passed its checks was found by, as users_file_path is: before
  // a symbolic link is followed.
  std::array<std::string, kBulletinFormats> bulletin_file_paths;
  // What no file of the run may replace: the users file, QUORVINT.CFG and the run's own.
  ProtectedFiles protected_files;
};

// What the reader needs to know of the run.
struct ConfigRequest {
  // How the users file is opened: to change it, or only to read it.
  BoardAccess access = kChangeTheBoard;
  // The run's own files, which the users file may not be and no bulletin may replace.
  ProtectedFiles run_files;
  // Where the reader says what is wrong, beyond the message of the fatal error exit, and what
  // looks like a mistake; none in tests that do not look.
  Diagnostics* diagnostics = nullptr;
  // The environment, for the drive letters of DOS paths.
  std::function<std::optional<std::string>(std::string_view)> environment;
  // When given, receives every significant line read, in the file's order, with what it was
  // taken as: the lines a fault ends the reading at included, none after it.
  std::vector<LineTakenAs>* lines_read = nullptr;
};

// Delivers the significant lines of a DOS text file: carriage returns are dropped, Ctrl-Z ends
// the text, a line holds at most 254 characters (a longer one comes in pieces), and comment
// lines (";" in the first column) and empty lines are skipped.
class ConfigLineReader {
 public:
  // With `diagnostics`, a text that is not plain DOS or Unix text (a byte-order mark, UTF-16,
  // carriage returns without line feeds), and a line longer than 254 characters, whose rest is
  // read as the next line, are named in a warning.
  ConfigLineReader(FileOps& ops, FileHandle file, Diagnostics* diagnostics = nullptr)
      : ops_(ops), file_(file), diagnostics_(diagnostics) {}

  // Returns true with the next significant line, or false when none is left.
  bool next_config_line(std::string& line);
  // From now on the text's form and long lines are named in no warning: for lines read past
  // the end of a reading.
  void stop_warning() { diagnostics_ = nullptr; }
  // The file's line, counted from 1, where the line next_config_line() returned last begins.
  int line_number() const { return line_number_; }
  // Whether a read failed: the text then ended early, and what was read is not the whole file.
  bool read_failed() const { return read_error_ != 0; }
  int read_error() const { return read_error_; }

 private:
  int next_char();  // the next character after text-mode translation, or -1 at the end
  bool read_piece(std::string& line);
  void check_text_form();
  void warn_of_long_line();

  FileOps& ops_;
  FileHandle file_;
  Diagnostics* diagnostics_;
  std::array<char, 4096> buffer_{};
  std::size_t position_ = 0;
  std::size_t length_ = 0;
  bool first_read_ = true;
  bool ended_ = false;
  int read_error_ = 0;
  int physical_line_ = 1;  // of the next character
  int line_number_ = 0;
  bool piece_was_cut_ = false;  // the last piece filled 254 characters before its line ended
  int long_line_warned_ = 0;    // the last line named as longer than 254 characters
};

// Returns true, or false when the line yields more than 10 values.
bool parse_levels(std::string_view line, Settings& settings);
// Returns true, or false when the line holds more than 10 values or not one per level.
bool parse_ratio_limits(std::string_view line, Settings& settings);
// The line's rule: a ratio bound and a bonus other than 0; nothing when the line holds none.
std::optional<MsgCallRule> scan_msgcall_rule(std::string_view line);
// Stores the line's rule when it is valid and the table is not full. Returns whether it did.
bool parse_msgcall_rule(std::string_view line, Settings& settings);

// Reads QUORVINT.CFG from the current directory. Fails on the first fault with the message of
// the fatal error exit (Failure::refers_to_manual), having said on standard error what exactly
// is wrong; succeeds when the configuration is complete and valid.
[[nodiscard]] std::optional<Failure> read_config(FileOps& ops, const ConfigRequest& request,
                                                 Settings& settings, ConfigFiles& files);

}  // namespace qv
