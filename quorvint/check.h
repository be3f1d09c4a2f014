#pragma once

// What the sysop wrote, looked at before a run acts on it.
//
// quorvint --check reads QUORVINT.CFG as a run reads it and checks every file the run would
// open as the run checks it, but locks nothing, reads no record, draws nothing and creates or
// changes no file. Warnings and faults go to standard error in the run's own words. Standard
// output shows what each significant line was taken as, then the files, in a form a job
// parses:
//
//   line 11   users file     USERS.BBS
//   line 31   levels         10 20 30 40
//   users file: /srv/bbs/USERS.BBS
//   records: 2000 and a partial record of 12 bytes
//   state file: /srv/bbs/quorvint/QUORVINT.BBS
//   log: /srv/bbs/quorvint/quorvint.log
//   graphics bulletin: /srv/bbs/txt/TOPUSERS.ANS
//   ascii bulletin: /srv/bbs/txt/TOPUSERS.ASC
//   check: no problems found
//
// "line ", the file's line number in 5 columns and the directive's name in 15, then the line
// with its control bytes written as in a diagnostic. A relative path gets the current
// directory's in front; a symbolic link is shown, not followed. The log appears with
// AUTOLOG ON, the bulletins with a TOP line that names them; a configuration that ends early
// shows what was read up to there. The last line counts the errors and warnings given, as
// "check: 1 error and 2 warnings".
//
// Beyond what a run says, a check warns of each message:call bonus that leads off the ladder
// from a level a user can have before it, which a run says only for each user it reaches.
//
// quorvint --strict is a run, or a dry run, that stops before it writes anything when a warning
// said that something the sysop wrote reads as other than it looks (WarningKind::misreading).

#include <optional>
#include <span>
#include <string>

#include "common/diagnostics.h"
#include "common/failure.h"
#include "quorvint/config.h"
#include "quorvint/output_file.h"
#include "quorvint/platform.h"

namespace qv {

// Checks the board of the current directory; `words` are the command line's words besides its
// options: a mass edit, checked as a run parses it, or none. Says each fault on standard error
// and returns how many there were: 0 when the run would get past every check.
int run_check(Platform& platform, Diagnostics& diagnostics, std::span<const std::string> words);

// Under --strict: the fault of the fatal error exit when `diagnostics` gave a warning of what
// reads as other than it looks, with the line for standard error that says how many there were.
std::optional<Failure> refuse_misreadings(const Diagnostics& diagnostics);

// Why the run's new log may not replace quorvint.log, if it may not: a target the run cannot
// write, or a bulletin of the TOP line; *target is where the log goes.
std::optional<Failure> log_target_problem(FileOps& ops, const Settings& settings,
                                          const ConfigFiles& files, OutputTarget* target);
// The run's stop for a log it cannot create for `problem`.
Failure cannot_create_log(const Failure& problem);

}  // namespace qv
