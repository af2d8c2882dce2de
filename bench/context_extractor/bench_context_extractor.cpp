// How much our readers add to what SQLite itself must do.
//
// For activity databases of 100k and 1M events spread over 90 days it measures, in one run and on
// the same file, the median time of
//   - extract_coding_context() and extract_recent_turns(15), and
//   - the sqlite3 shell running the very same statements (same texts, same parameters),
// and prints the ratios. The shell's time is given twice: the whole process, and the statements
// alone. For the latter one shell process runs the statements `rounds` times in a row and a second
// one only opens the database and sets the parameters; the difference divided by `rounds` is the
// statements' own time, with the cost and noise of starting a process spread thin.
//
//   bench_context_extractor           100k and 1M events (a few minutes)
//   bench_context_extractor --short   100k events, few repetitions (for scripts/test)
//   options: --keep DIR  generate into DIR and keep the databases
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "context_extractor/coding_context.h"
#include "context_extractor/dates.h"
#include "context_extractor/recent_turns.h"
#include "context_extractor/statements.h"
#include "tests/context_extractor/fixture/synthetic_history.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ctx = kinlet::context;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs `sqlite3 -readonly -batch DB` with `script` on its input and its output discarded; the
// wall time in ms, or a negative value when the shell failed.
double run_shell(const fs::path& db, const fs::path& script) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, script.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string shell = "sqlite3", readonly = "-readonly", batch = "-batch", bail = "-bail", file = db.string();
  char* argv[] = {shell.data(), readonly.data(), batch.data(), bail.data(), file.data(), nullptr};
  pid_t pid = -1;
  const auto start = Clock::now();
  const int spawned = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  const double elapsed = ms_since(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

struct Scripts {
  fs::path context, context_base, turns, turns_base;
  fs::path context_once, turns_once;  // one round each: the whole process as a user would run it
};

// The shell runs the statements as our readers do: the session length for the latest assistant
// event's session, today's local date for the tokens, the latest session and 15 for the turns.
Scripts write_scripts(const fs::path& dir, const std::string& profile_session,
                      const std::string& turns_session, int context_rounds, int turns_rounds) {
  fs::create_directories(dir);
  using namespace ctx::statements;
  const std::string today = ctx::day_text(ctx::local_today());
  auto statement = [](std::string_view sql) { return std::string(sql) + ";\n"; };
  auto parameter = [](const char* name, const std::string& value) {
    return std::string(".parameter set ") + name + " " + value + "\n";
  };
  // Prepares the parameter table and loads the schema, so the difference to the full script is the
  // statements alone.
  const std::string context_setup = ".parameter init\nSELECT count(*) FROM sqlite_schema;\n";
  std::string context = context_setup;
  for (int round = 0; round < context_rounds; ++round) {
    context += statement(kLatestAssistantEvent);
    context += parameter("?1", quoted(profile_session)) + statement(kSessionSpan);
    context += parameter("?1", quoted(today)) + statement(kTokensToday);
    for (auto sql :
         {kTopProjects, kTopFiles, kWeeklySessions, kActiveDays, kRecentPrompts, kLastHourTokens}) {
      context += statement(sql);
    }
  }
  std::string context_base =
      context_setup + parameter("?1", quoted(profile_session)) + parameter("?1", quoted(today));

  const std::string turns_setup = context_setup;
  std::string turns = turns_setup;
  for (int round = 0; round < turns_rounds; ++round) {
    turns += statement(kLatestSession) + parameter("?1", quoted(turns_session)) + parameter("?2", "15") +
             statement(kSessionTurns);
  }
  std::string turns_base = turns_setup + parameter("?1", quoted(turns_session)) + parameter("?2", "15");

  Scripts scripts{dir / "context.sql",    dir / "context-base.sql", dir / "turns.sql",
                  dir / "turns-base.sql", dir / "context-once.sql", dir / "turns-once.sql"};
  write_file(scripts.context, context);
  write_file(scripts.context_base, context_base);
  write_file(scripts.turns, turns);
  write_file(scripts.turns_base, turns_base);
  return scripts;
}

struct Figures {
  uint64_t events = 0;
  double ours_context = 0, shell_context_whole = 0, shell_context_statements = 0;
  double ours_turns = 0, shell_turns_whole = 0, shell_turns_statements = 0;
};

struct Plan {
  int repetitions;
  int context_rounds;
  int turns_rounds;
};

bool measure(uint64_t events, const Plan& plan, const fs::path& work, Figures& figures) {
  const fs::path home = work / ("home-" + std::to_string(events));
  const fs::path db = home / ".quarn-check" / "quarn_check.db";
  if (!fs::exists(db)) {
    fs::create_directories(db.parent_path());
    for (const char* folder :
         {"-Users-dev-Projects-shop-api", "-Users-dev-Projects-kinlet", "-Users-dev-notes"}) {
      fs::create_directories(home / ".claude" / "projects" / folder / "memory");
      std::ofstream(home / ".claude" / "projects" / folder / "memory" / "MEMORY.md") << "# memory\n";
    }
    const auto start = Clock::now();
    kinlet::test_support::HistorySpec spec;
    spec.events = events;
    spec.days = 90;
    if (auto made = kinlet::test_support::generate_history(db, spec); !made) {
      std::fprintf(stderr, "generating %s failed: %s\n", db.c_str(), made.error().c_str());
      return false;
    }
    std::printf("generated %llu events over 90 days in %.1f s (%.0f MB)\n",
                static_cast<unsigned long long>(events), ms_since(start) / 1000,
                static_cast<double>(fs::file_size(db)) / 1e6);
  }
  ::setenv("HOME", home.c_str(), 1);

  // A first call warms the page cache for both sides and tells us which sessions the shell binds.
  const ctx::CodingDNA profile = ctx::extract_coding_context();
  const auto turns = ctx::extract_recent_turns(15);
  if (!profile.active_project || profile.top_projects.empty() || turns.size() != 15) {
    std::fprintf(stderr, "the readers did not see the generated history\n");
    return false;
  }
  // The generator names sessions "session-<seed>-<n>" in order; the latest one holds both the last
  // assistant event and the last turn.
  std::string latest_session;
  {
    auto opened = ctx::ActivityDb::open(db, {});
    auto query =
        opened ? ctx::Query::prepare(
                     *opened, "SELECT event_session_id FROM conversation_events ORDER BY id DESC LIMIT 1")
               : std::nullopt;
    if (!query || query->step() != ctx::Query::Step::Row || !query->text(0)) return false;
    latest_session = *query->text(0);
  }
  Scripts scripts =
      write_scripts(work, latest_session, latest_session, plan.context_rounds, plan.turns_rounds);
  {
    // The single-round scripts for the whole-process figure.
    const Scripts once = write_scripts(work / "once", latest_session, latest_session, 1, 1);
    scripts.context_once = once.context;
    scripts.turns_once = once.turns;
  }
  if (run_shell(db, scripts.context) < 0 || run_shell(db, scripts.turns) < 0) {
    std::fprintf(stderr, "the sqlite3 shell failed on the statements (is it installed?)\n");
    return false;
  }

  std::vector<double> ours_context, shell_context_whole, shell_context_statements, ours_turns,
      shell_turns_whole, shell_turns_statements;
  for (int i = 0; i < plan.repetitions; ++i) {
    // Interleaved, so drift in the machine's load touches both sides alike.
    auto start = Clock::now();
    const auto measured = ctx::extract_coding_context();
    ours_context.push_back(ms_since(start));
    if (measured.top_projects.empty()) return false;
    shell_context_whole.push_back(run_shell(db, scripts.context_once));
    shell_context_statements.push_back(
        (run_shell(db, scripts.context) - run_shell(db, scripts.context_base)) / plan.context_rounds);

    start = Clock::now();
    const auto read = ctx::extract_recent_turns(15);
    ours_turns.push_back(ms_since(start));
    if (read.size() != 15) return false;
    shell_turns_whole.push_back(run_shell(db, scripts.turns_once));
    shell_turns_statements.push_back((run_shell(db, scripts.turns) - run_shell(db, scripts.turns_base)) /
                                     plan.turns_rounds);
  }
  figures = {events,
             median(ours_context),
             median(shell_context_whole),
             median(shell_context_statements),
             median(ours_turns),
             median(shell_turns_whole),
             median(shell_turns_statements)};
  return true;
}

void report(const Figures& f) {
  const double context_statements = std::max(f.shell_context_statements, 1e-3);
  const double turns_statements = std::max(f.shell_turns_statements, 1e-3);
  std::printf("\n%llu events\n", static_cast<unsigned long long>(f.events));
  std::printf("  extract_coding_context   ours %8.2f ms | shell %8.2f ms whole, %8.2f ms statements\n",
              f.ours_context, f.shell_context_whole, context_statements);
  std::printf("    ratio ours/shell-statements %.2f   ours/shell-whole %.2f   (target <= 1.10)\n",
              f.ours_context / context_statements, f.ours_context / f.shell_context_whole);
  std::printf("  extract_recent_turns(15) ours %8.2f ms | shell %8.2f ms whole, %8.2f ms statements\n",
              f.ours_turns, f.shell_turns_whole, turns_statements);
  std::printf("    ratio ours/shell-statements %.2f   ours/shell-whole %.2f   (target <= 10 ms at 1M)\n",
              f.ours_turns / turns_statements, f.ours_turns / f.shell_turns_whole);
}

}  // namespace

int main(int argc, char** argv) {
  bool short_mode = false;
  std::optional<fs::path> keep;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--short") {
      short_mode = true;
    } else if (arg == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench_context_extractor [--short] [--keep DIR]\n");
      return 2;
    }
  }
  fs::path work;
  if (keep) {
    work = *keep;
    fs::create_directories(work);
  } else {
    std::string pattern = (fs::temp_directory_path() / "kinlet-bench-context-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    work = pattern;
  }
  struct Cleanup {
    fs::path dir;
    bool remove;
    ~Cleanup() {
      std::error_code ec;
      if (remove) fs::remove_all(dir, ec);
    }
  } cleanup{work, !keep};

  const std::vector<uint64_t> sizes =
      short_mode ? std::vector<uint64_t>{100'000} : std::vector<uint64_t>{100'000, 1'000'000};
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<Figures> all;
  for (uint64_t events : sizes) {
    // Fewer rounds where each one takes longer; the turns are cheap at any size.
    const Plan plan =
        short_mode ? Plan{5, 2, 40} : (events >= 1'000'000 ? Plan{9, 2, 100} : Plan{15, 5, 100});
    Figures figures;
    if (!measure(events, plan, work, figures)) return 1;
    report(figures);
    all.push_back(figures);
  }
  if (all.size() == 2) {
    std::printf("\ngrowth from 100k to 1M events: profile x%.1f (shell statements x%.1f), turns x%.1f\n",
                all[1].ours_context / all[0].ours_context,
                all[1].shell_context_statements / all[0].shell_context_statements,
                all[1].ours_turns / all[0].ours_turns);
  }
  return 0;
}
