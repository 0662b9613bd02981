// The built quorvan-lab as a script meets it: its exit status, standard
// output and standard error, signals and files.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fresh_folder.h"
#include "text_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Where the program's standard output goes: Terminal is a pseudo-terminal
// of TerminalColumns columns.
enum class Output { Pipe, DevFull, Closed, Terminal };
constexpr unsigned short TerminalColumns = 66;

// Environment variables to set, or to unset when their value is empty.
using Environment = std::map<std::string, std::optional<std::string>>;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The CPU seconds that each thread of a process but its main thread has used.
std::vector<double> WorkerCpuSeconds(pid_t pid) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::vector<double> seconds;
  std::error_code error;
  for (std::filesystem::directory_iterator task(tasks, error), end; !error && task != end; task.increment(error)) {
    const std::string stat = ReadAll(task->path() / "stat");
    const auto nameEnd = stat.rfind(')');
    if (task->path().filename() == std::to_string(pid) || nameEnd == std::string::npos) {
      continue;
    }
    // After the name: the state, ten more fields, then user and system time in ticks.
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string skipped;
    for (int i = 0; i < 11; ++i) {
      fields >> skipped;
    }
    double user = 0, system = 0;
    fields >> user >> system;
    seconds.push_back((user + system) / tick);
  }
  return seconds;
}

// One start of the program, standard error in a file of the test's folder.
class Program {
public:
  Program(const std::filesystem::path& folder, const std::vector<std::string>& args, Output output = Output::Pipe,
          const Environment& changes = {})
      : errPath_(folder / "err.txt") {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (changes.count(entry.substr(0, entry.find('='))) == 0) {
        env.push_back(entry);
      }
    }
    for (const auto& [name, value] : changes) {
      if (value) {
        env.push_back(name + "=" + *value);
      }
    }
    std::vector<std::string> argv{QUORVAN_LAB_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeEnds[2] = {-1, -1};
    if (output == Output::Pipe) {
      EXPECT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
      posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    } else if (output == Output::Terminal) {
      pipeEnds[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      EXPECT_GE(pipeEnds[0], 0);
      EXPECT_EQ(grantpt(pipeEnds[0]), 0);
      EXPECT_EQ(unlockpt(pipeEnds[0]), 0);
      terminal_ = open(ptsname(pipeEnds[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
      EXPECT_GE(terminal_, 0);
      const winsize size{24, TerminalColumns, 0, 0};
      EXPECT_EQ(ioctl(terminal_, TIOCSWINSZ, &size), 0);
      termios modes{};
      tcgetattr(terminal_, &modes);
      modes.c_oflag &= ~static_cast<tcflag_t>(OPOST); // newlines as written, without a carriage return
      tcsetattr(terminal_, TCSANOW, &modes);
      posix_spawn_file_actions_adddup2(&actions, terminal_, STDOUT_FILENO);
    } else if (output == Output::DevFull) {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto pointers = [](std::vector<std::string>& strings) {
      std::vector<char*> list;
      for (auto& s : strings) {
        list.push_back(s.data());
      }
      list.push_back(nullptr);
      return list;
    };
    auto argvList = pointers(argv);
    auto envList = pointers(env);
    EXPECT_EQ(posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argvList.data(), envList.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeEnds[1] >= 0) {
      close(pipeEnds[1]);
    }
    out_ = pipeEnds[0];
  }

  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    CloseOutput();
  }

  // Reads standard output until it holds `lines` lines, the program closes it
  // or `seconds` pass; true when the lines are there.
  bool ReadLines(std::size_t lines, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (static_cast<std::size_t>(std::count(Out.begin(), Out.end(), '\n')) < lines) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || !ReadSome(static_cast<int>(left))) {
        return false;
      }
    }
    return true;
  }

  // Whether the program is still running.
  bool Running() {
    int raw = 0;
    if (pid_ > 0 && waitpid(pid_, &raw, WNOHANG) == pid_) {
      Finish(raw);
    }
    return pid_ > 0;
  }

  // Waits, reading standard output, which must stay silent, until `threads`
  // threads besides the main one have each used `cpuSeconds` of CPU time, or
  // `seconds` pass or the program ends; true when they have. CPU time counts
  // the work done, however busy the machine is with other things.
  bool AwaitBusyThreads(std::size_t threads, double cpuSeconds, double seconds) {
    const auto before = Out.size();
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    const auto busy = [&] {
      const auto used = WorkerCpuSeconds(pid_);
      return static_cast<std::size_t>(
                 std::count_if(used.begin(), used.end(), [&](double s) { return s >= cpuSeconds; })) >= threads;
    };
    while (!busy()) {
      if (!Running() || Clock::now() >= deadline) {
        return false;
      }
      if (!ReadSome(10) && out_ < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    EXPECT_EQ(Out.size(), before) << Out.substr(before);
    return true;
  }

  void Signal(int number) { kill(pid_, number); }

  // Bytes of standard output the program wrote and the test has not read.
  int Unread() const {
    int count = 0;
    return out_ >= 0 && ioctl(out_, FIONREAD, &count) == 0 ? count : 0;
  }

  void CloseOutput() {
    if (out_ >= 0) {
      close(out_);
      out_ = -1;
    }
  }

  // Reads standard output to its end and waits for the exit; the status as a
  // shell gives it (128 + n after signal n).
  int Wait() {
    if (terminal_ >= 0) {
      // The terminal's far end is held open here until the program ends, so
      // that reading never finds it closed before the program opened it.
      while (Running()) {
        ReadSome(50);
      }
      close(terminal_);
      terminal_ = -1;
    }
    while (ReadSome(-1)) {
    }
    if (pid_ > 0) {
      int raw = 0;
      waitpid(pid_, &raw, 0);
      Finish(raw);
    }
    Err = ReadAll(errPath_);
    return Status;
  }

  std::string Out, Err;
  int Status = -1;

private:
  bool ReadSome(int timeoutMs) {
    if (out_ < 0) {
      return false;
    }
    pollfd ready{out_, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) <= 0) {
      return false;
    }
    char buffer[65536];
    const ssize_t got = read(out_, buffer, sizeof buffer);
    if (got <= 0) {
      CloseOutput();
      return false;
    }
    Out.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  void Finish(int raw) {
    Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    pid_ = -1;
  }

  std::filesystem::path errPath_;
  pid_t pid_ = -1;
  int out_ = -1;
  int terminal_ = -1; // the program's end of its terminal, for Output::Terminal
};

class ProgramTest : public testing::Test {
protected:
  void SetUp() override {
    folder_ = quorvan::lab::FreshFolder("quorvan-lab-test");
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  int Run(const std::vector<std::string>& args, Output output = Output::Pipe, const Environment& env = {}) {
    Program program(folder_, args, output, env);
    const int status = program.Wait();
    out_ = program.Out;
    err_ = program.Err;
    return status;
  }

  std::filesystem::path folder_;
  std::string out_, err_;
};

using quorvan::lab::Lines;

// Whether the condition holds within the seconds, asked every 20 ms.
bool Within(double seconds, const std::function<bool()>& holds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!holds()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST_F(ProgramTest, BadArgumentPrintsOneLineOnStandardErrorOnly) {
  EXPECT_EQ(Run({"sync", "-K", "3", "-N", "1000000", "-L", "999,1000", "--runs", "10"}), 2);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(Lines(err_).size(), 1U) << err_;
  EXPECT_EQ(err_.rfind("quorvan-lab: shape K=3 N=1000000 L=999 does not fit the engine's 32-bit integers", 0), 0U)
      << err_;
}

TEST_F(ProgramTest, HugeArgumentIsCutInItsRefusal) {
  EXPECT_EQ(Run({"sync", "-K", std::string(100'000, '9')}), 2);
  EXPECT_LT(err_.size(), 200U);
  EXPECT_EQ(Lines(err_).size(), 1U);
}

TEST_F(ProgramTest, VersionAndHelpGoToStandardOutput) {
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(out_.rfind("quorvan-lab ", 0), 0U);
  EXPECT_EQ(Lines(out_).size(), 1U);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(Run({"sync", "--help"}), 0);
  EXPECT_NE(out_.find("--format"), std::string::npos);
}

// The help is as wide as COLUMNS says; when it says nothing usable, as wide
// as the terminal, or 80 characters when standard output is no terminal.
TEST_F(ProgramTest, HelpTakesItsWidthFromColumnsOrTheTerminal) {
  struct Case {
    const char* Name;
    std::optional<std::string> Columns;
    Output To;
    std::size_t Width;
  };
  const std::vector<Case> cases{{"Unset", std::nullopt, Output::Pipe, 80},
                                {"Narrow", "52", Output::Pipe, 52},
                                {"Wide", "132", Output::Pipe, 132},
                                {"NotANumber", "wide", Output::Pipe, 80},
                                {"BelowTheLeast", "10", Output::Pipe, 40},
                                {"TheTerminalsWidth", std::nullopt, Output::Terminal, TerminalColumns},
                                {"ColumnsBeforeTheTerminal", "52", Output::Terminal, 52},
                                {"TheTerminalWhenColumnsIsNoNumber", "wide", Output::Terminal, TerminalColumns}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Run({"sync", "--help"}, c.To, {{"COLUMNS", c.Columns.value_or("")}}), 0);
    std::size_t longest = 0;
    for (const auto& line : Lines(out_)) {
      if (line.rfind("  $ ", 0) != 0) {
        longest = std::max(longest, line.size());
      }
    }
    EXPECT_LE(longest, c.Width) << out_;
    EXPECT_GT(longest, c.Width - 10) << out_;
  }
}

TEST_F(ProgramTest, JsonWithoutProgressWhenStandardErrorIsAFile) {
  EXPECT_EQ(Run({"sync", "-K", "4", "-N", "4", "-L", "2,3", "--runs", "20", "--attack", "simple", "--format", "json"}),
            0);
  EXPECT_EQ(err_, "");
  const auto json = Json::parse(out_);
  EXPECT_EQ(json["schema_version"], 4);
  EXPECT_EQ(json["complete"], true);
  ASSERT_EQ(json["shapes"].size(), 2U);
  EXPECT_EQ(json["shapes"][1]["L"], 3);
  EXPECT_TRUE(json["shapes"][1]["attack_success_rate"].is_number());
  // Through two values of L, 0 degrees of freedom: no parameters, and why.
  EXPECT_EQ(json["fits"][0]["fit_dof"], 0);
  EXPECT_TRUE(json["fits"][0]["fit_b"].is_null());
  EXPECT_TRUE(json["fits"][0]["fit_reason"].is_string());
  EXPECT_EQ(json["fits"][1]["fit"], "attack_success_exponential_over_L");
}

TEST_F(ProgramTest, PublishedAttacksWithQueriesAndAStepLimit) {
  for (const char* attack : {"majority", "genetic"}) {
    SCOPED_TRACE(attack);
    EXPECT_EQ(Run({"sync", "-K", "3", "-N", "20", "-L", "1,2", "--runs", "30", "--attack", attack, "--attackers", "8",
                   "--queries", "0.8", "--max-steps", "0x100000000", "--format", "json"}),
              0);
    EXPECT_EQ(err_, "");
    const auto json = Json::parse(out_);
    EXPECT_EQ(json["settings"]["attack"], nlohmann::json::array({attack}));
    EXPECT_EQ(json["settings"]["queries"], nlohmann::json::array({0.8}));
    EXPECT_EQ(json["settings"]["max_steps"], nlohmann::json::array({4294967296}));
    ASSERT_EQ(json["shapes"].size(), 2U);
    EXPECT_EQ(json["shapes"][0]["queries"], 0.8);
    EXPECT_EQ(json["shapes"][0]["success_rate"], 1.0);
    EXPECT_GT(json["shapes"][0]["attack_successes"], 0);
  }
}

// Run 0 of seed 1 at K = N = 1, L = 143 synchronises in 128 steps; in runs 1
// to 3 the machines never agree, and each would take 143^4 steps (seconds).
// The shape at L = 1 is done at once: its row comes while the second shape
// runs, and a stop then gives that second shape as a partial row of run 0.
const std::vector<std::string> SlowSecondShape{"sync",   "-K", "1",      "-N", "1",         "-L", "1,143",
                                               "--seed", "1",  "--runs", "4",  "--threads", "2"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Starts the slow request, waits for `lines` lines and for run 0 of the second
// shape, then sends the signal and waits for the exit. Runs 1 to 3 would take
// minutes: a partial row of run 0 alone shows the stop left them behind.
void StopAfterLines(Program& program, std::size_t lines, int signal) {
  EXPECT_TRUE(program.ReadLines(lines, 30)) << program.Out;
  // Runs are taken in order, and run 0 takes microseconds: once both threads
  // have spent a while in runs 1 and 2, run 0 is done.
  EXPECT_TRUE(program.AwaitBusyThreads(2, 0.05, 60));
  EXPECT_TRUE(program.Running());
  program.Signal(signal);
  program.Wait();
}

TEST_F(ProgramTest, CsvRowsComeAsShapesFinishAndSigintPrintsThePartialShape) {
  Program program(folder_, With(SlowSecondShape, {"--format", "csv"}));
  StopAfterLines(program, 3, SIGINT);
  EXPECT_EQ(program.Status, 130);
  EXPECT_EQ(program.Err, "");
  const auto lines = Lines(program.Out);
  ASSERT_EQ(lines.size(), 4U) << program.Out;
  EXPECT_EQ(lines[0].rfind("# program=quorvan-lab ", 0), 0U) << lines[0];
  EXPECT_EQ(lines[2].rfind("1,1,1,hebbian,,,,,1,0,4,true,", 0), 0U) << lines[2];
  EXPECT_EQ(lines[3].rfind("1,1,143,hebbian,,,,,1,0,1,false,1,", 0), 0U) << lines[3];
}

TEST_F(ProgramTest, SigtermStopsTheTableWithTheShapeMarkedPartial) {
  Program program(folder_, SlowSecondShape);
  StopAfterLines(program, 4, SIGTERM);
  EXPECT_EQ(program.Status, 143);
  const auto lines = Lines(program.Out);
  ASSERT_EQ(lines.size(), 7U) << program.Out;
  EXPECT_EQ(lines[3].substr(0, 20), "  1  1    1     4   ");
  EXPECT_EQ(lines[4].substr(0, 25), "  1  1  143     1  100.00");
  EXPECT_EQ(lines[4].substr(lines[4].size() - 9), "  partial");
  EXPECT_EQ(lines[6], "stopped by SIGTERM: 1 of 2 shapes complete");
}

TEST_F(ProgramTest, JsonLinesStreamShapesAndEndWithTheStop) {
  Program program(folder_, With(SlowSecondShape, {"--format", "jsonl"}));
  StopAfterLines(program, 2, SIGINT);
  EXPECT_EQ(program.Status, 130);
  const auto lines = Lines(program.Out);
  ASSERT_EQ(lines.size(), 5U) << program.Out;
  EXPECT_EQ(Json::parse(lines[0])["record"], "settings");
  EXPECT_EQ(Json::parse(lines[1])["complete"], true);
  const auto partial = Json::parse(lines[2]);
  EXPECT_EQ(partial["complete"], false);
  EXPECT_EQ(partial["runs"], 1);
  EXPECT_EQ(Json::parse(lines[3])["record"], "fit");
  EXPECT_EQ(Json::parse(lines[4]),
            Json::parse(R"({"record":"end","complete":false,"stopped_by":"SIGINT","shapes_done":1})"));
}

// Every format records the command line as a shell reads it back, and the
// start in UTC; the table and the CSV on their first line, after '#'.
TEST_F(ProgramTest, TheCommandLineAndTheStartAreRecorded) {
  const auto runs = (folder_ / "my runs.jsonl").string();
  const std::string command = std::string(QUORVAN_LAB_PROGRAM) + " sync --runs 3 --runs-out '" + runs + "' --format ";
  const auto before = std::time(nullptr);
  for (const char* format : {"jsonl", "csv", "table"}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(Run({"sync", "--runs", "3", "--runs-out", runs, "--format", format}), 0) << err_;
    const std::string first = Lines(out_).front();
    std::string line = first;
    if (std::string(format) == "jsonl") {
      const auto header = Json::parse(first);
      EXPECT_EQ(header["command_line"], command + format);
      line = "started_at=" + header["started_at"].get<std::string>() + " ";
    } else {
      EXPECT_EQ(first.rfind("# program=quorvan-lab version=", 0), 0U) << first;
      EXPECT_TRUE(first.ends_with(" command_line=" + command + format)) << first;
    }
    // The start, to the second, between the test's clock before and after.
    const auto at = line.find("started_at=");
    ASSERT_NE(at, std::string::npos) << line;
    std::tm utc{};
    ASSERT_NE(strptime(line.c_str() + at + 11, "%Y-%m-%dT%H:%M:%SZ", &utc), nullptr) << line;
    const auto started = timegm(&utc);
    EXPECT_GE(started, before);
    EXPECT_LE(started, std::time(nullptr));
  }
  EXPECT_EQ(Json::parse(Lines(ReadAll(runs)).front())["command_line"], command + "table");
}

// The per-run file holds a record a run, whatever the threads: the same
// records, in run order, that the rows summarise.
TEST_F(ProgramTest, TheRunsFileIsTheSameOnAnyThreads) {
  std::vector<std::vector<Json>> files;
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    const auto path = folder_ / (std::string("runs") + threads + ".jsonl");
    ASSERT_EQ(Run({"sync", "-K", "3", "-N", "10", "-L", "1,2", "--attack", "geometric", "--runs", "40", "--first", "5",
                   "--threads", threads, "--format", "jsonl", "--runs-out", path.string()}),
              0)
        << err_;
    std::vector<Json> records;
    for (const auto& line : Lines(ReadAll(path))) {
      records.push_back(Json::parse(line));
    }
    ASSERT_EQ(records.size(), 2U * 40 + 2);
    EXPECT_EQ(records.front()["record"], "settings");
    EXPECT_EQ(records.back()["record"], "end");
    EXPECT_EQ(records[1]["run"], 5);
    const auto rows = Lines(out_);
    for (std::size_t shape = 0; shape < 2; ++shape) {
      const auto row = Json::parse(rows[1 + shape]);
      std::int64_t successes = 0, broken = 0, steps = 0;
      for (std::size_t i = 0; i < 40; ++i) {
        const Json& run = records[1 + 40 * shape + i];
        EXPECT_EQ(run["L"], row["L"]);
        EXPECT_EQ(run["run_seed_text"], std::to_string(run["run_seed"].get<std::uint64_t>()));
        // The best overlap when A and B became equal: 1 when an eavesdropper holds A's weights.
        // None for a run that did not synchronise, or whose machines began equal.
        if (!run["success"].get<bool>() || run["agreeing_steps"] == 0) {
          EXPECT_TRUE(run["best_overlap"].is_null()) << run.dump();
        } else if (run["attack_success"].get<bool>()) {
          EXPECT_EQ(run["best_overlap"], 1.0) << run.dump();
        } else {
          ASSERT_TRUE(run["best_overlap"].is_number()) << run.dump();
          EXPECT_GE(run["best_overlap"].get<double>(), -1.0) << run.dump();
          EXPECT_LT(run["best_overlap"].get<double>(), 1.0 + 1e-12) << run.dump();
        }
        successes += run["success"].get<bool>() ? 1 : 0;
        broken += run["attack_success"].get<bool>() ? 1 : 0;
        steps = std::max(steps, run["success"].get<bool>() ? run["steps"].get<std::int64_t>() : 0);
      }
      EXPECT_EQ(successes, row["successes"]);
      EXPECT_EQ(broken, row["attack_successes"]);
      EXPECT_EQ(steps, row["steps_max"]);
    }
    records.erase(records.begin());
    files.push_back(records);
  }
  EXPECT_EQ(files[0], files[1]);
}

// The runs files of two parts of a batch, made on other threads, merge into
// the whole batch's rows: every figure, median and p90 among them; with an
// attack, and without one (its runs' attack success null) where runs reach
// a step limit. The parts' rows merge into the same counts of runs at the
// limit.
TEST_F(ProgramTest, TheRunsFilesOfTwoPartsMergeIntoTheWholeBatch) {
  // The shape records of an output, without the pace.
  const auto shapes = [](const std::string& text) {
    std::vector<Json> records;
    for (const auto& line : Lines(text)) {
      Json record = Json::parse(line);
      if (record["record"] == "shape") {
        record.erase("wall_s");
        record.erase("runs_per_s");
        records.push_back(record);
      }
    }
    return records;
  };
  const auto limitHits = [&shapes](const std::string& text) {
    std::vector<Json> hits;
    for (const auto& record : shapes(text)) {
      hits.push_back(record["limit_hits"]);
    }
    return hits;
  };
  const std::vector<std::vector<std::string>> requests{
      {"sync", "-K", "3", "-N", "20", "-L", "1..3", "--attack", "simple", "--seed", "5", "--format", "jsonl"},
      {"sync", "-K", "3", "-N", "20", "-L", "1..3", "--max-steps", "60", "--seed", "5", "--format", "jsonl"},
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request[7]);
    ASSERT_EQ(Run(With(request, {"--runs", "60", "--threads", "1"})), 0) << err_;
    const auto whole = shapes(out_);
    const auto wholeHits = limitHits(out_);
    const auto head = (folder_ / "head.jsonl").string();
    const auto tail = (folder_ / "tail.jsonl").string();
    const auto headRows = (folder_ / "head-rows.jsonl").string();
    const auto tailRows = (folder_ / "tail-rows.jsonl").string();
    ASSERT_EQ(Run(With(request, {"--runs", "25", "--threads", "2", "--runs-out", head})), 0) << err_;
    std::ofstream(headRows) << out_;
    ASSERT_EQ(Run(With(request, {"--first", "25", "--runs", "35", "--threads", "3", "--runs-out", tail})), 0) << err_;
    std::ofstream(tailRows) << out_;
    ASSERT_EQ(Run({"merge", tail, head, "--format", "jsonl"}), 0) << err_;
    ASSERT_EQ(whole.size(), 3U);
    EXPECT_EQ(shapes(out_), whole);
    ASSERT_EQ(Run({"merge", tailRows, headRows, "--format", "jsonl"}), 0) << err_;
    EXPECT_EQ(limitHits(out_), wholeHits);
  }
}

// A request whose first runs show it takes more than an hour says so on
// standard error and goes on; with --stop-if-longer it stops as a stop
// signal does, its rows written, with a status of its own.
TEST_F(ProgramTest, ALongRequestSaysItsEstimateAndGoesOnOrStops) {
  const std::vector<std::string> args{"sync",   "-K",        "3",         "-N", "1000",     "-L",   "6",
                                      "--runs", "100000000", "--threads", "2",  "--format", "jsonl"};
  std::filesystem::create_directory(folder_ / "on");
  std::filesystem::create_directory(folder_ / "stop");
  Program goesOn(folder_ / "on", args);
  Program stops(folder_ / "stop", With(args, {"--stop-if-longer", "60"}));
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  const std::string warning = "quorvan-lab: the request will take about ";
  while (ReadAll(folder_ / "on" / "err.txt").find(warning) == std::string::npos && goesOn.Running() &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(goesOn.Running());
  goesOn.Signal(SIGINT);
  EXPECT_EQ(goesOn.Wait(), 130);
  EXPECT_EQ(goesOn.Err.rfind(warning, 0), 0U) << goesOn.Err;
  EXPECT_NE(goesOn.Err.find(" in all (standard error "), std::string::npos) << goesOn.Err;
  EXPECT_NE(goesOn.Err.find("; it goes on (--stop-if-longer SECONDS stops such a request)\n"), std::string::npos)
      << goesOn.Err;

  EXPECT_EQ(stops.Wait(), 3);
  EXPECT_EQ(stops.Err.rfind("quorvan-lab: stopping: the request would take about ", 0), 0U) << stops.Err;
  EXPECT_NE(stops.Err.find(", beyond --stop-if-longer 1 min 00 s\n"), std::string::npos) << stops.Err;
  const auto lines = Lines(stops.Out);
  ASSERT_EQ(lines.size(), 3U) << stops.Out;
  EXPECT_EQ(Json::parse(lines[1])["complete"], false);
  EXPECT_EQ(Json::parse(lines[2]), Json::parse(R"({"record":"end","complete":false,"stopped_by":"--stop-if-longer",)"
                                               R"("shapes_done":0})"));
}

TEST_F(ProgramTest, JsonAfterAStopIsOneValidDocument) {
  Program program(folder_, {"sync", "--runs", "2000000", "--threads", "2", "--format", "json"});
  // The document's head comes at once, its one shape only when it is done.
  EXPECT_TRUE(Within(60, [&program] {
    program.ReadLines(1000, 0.05);
    return program.Out.ends_with("\"shapes\": [");
  })) << program.Out;
  // A run takes well under a millisecond: after 0.1 s on each thread, run 0
  // is done whichever thread took it.
  EXPECT_TRUE(program.AwaitBusyThreads(2, 0.1, 60));
  program.Signal(SIGINT);
  EXPECT_EQ(program.Wait(), 130);
  const auto json = Json::parse(program.Out);
  EXPECT_EQ(json["complete"], false);
  EXPECT_EQ(json["stopped_by"], "SIGINT");
  ASSERT_EQ(json["shapes"].size(), 1U);
  EXPECT_EQ(json["shapes"][0]["complete"], false);
  EXPECT_GT(json["shapes"][0]["runs"], 0);
  EXPECT_LT(json["shapes"][0]["runs"], 2'000'000);
}

TEST_F(ProgramTest, AReaderThatGoesAwayEndsItQuietly) {
  Program program(folder_, {"sync", "-K", "1..40", "-N", "1..40", "-L", "1", "--runs", "100", "--format", "csv"});
  EXPECT_TRUE(program.ReadLines(2, 30));
  program.CloseOutput();
  EXPECT_EQ(program.Wait(), 128 + SIGPIPE);
  EXPECT_EQ(program.Err, "");
}

TEST_F(ProgramTest, AReportThatCannotBeWrittenExitsOneWithALine) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    Output Where;
    const char* Says;
  };
  const std::vector<Case> cases{
      {"FullDisk", {"sync", "--runs", "10"}, Output::DevFull, "cannot write the report: No space left on device"},
      {"FullDiskStreaming",
       {"sync", "-K", "1..3", "--runs", "10", "--format", "csv"},
       Output::DevFull,
       "cannot write the report: No space left on device"},
      {"FullDiskHelp", {"--help"}, Output::DevFull, "cannot write the report: No space left on device"},
      {"ClosedOutput", {"sync", "--runs", "10"}, Output::Closed, "cannot write the report: standard output is closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Run(c.Args, c.Where), 1);
    EXPECT_EQ(err_, "quorvan-lab: " + std::string(c.Says) + "\n");
  }
}

// The size of a PNG image from its header; zero when the bytes are no PNG.
std::pair<std::uint32_t, std::uint32_t> PngSize(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
    return {0, 0};
  }
  const auto word = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
  };
  return {word(16), word(20)};
}

// The lab draws no window: with a platform that needs a display and none
// there, it still writes the plot and says nothing.
TEST_F(ProgramTest, PlotsOffscreenWithoutDisplayOrToolkitChatter) {
  const Environment noDisplay{{"QT_QPA_PLATFORM", "xcb"},
                              {"DISPLAY", std::nullopt},
                              {"WAYLAND_DISPLAY", std::nullopt},
                              {"XDG_RUNTIME_DIR", std::nullopt}};
  const auto histogram = (folder_ / "steps.png").string();
  EXPECT_EQ(Run({"sync", "--runs", "200", "--plot", histogram}, Output::Pipe, noDisplay), 0);
  EXPECT_EQ(err_, "");
  // One journal column by default: 88 mm (249 points) at 300 dpi, and 50 mm
  // (591 pixels) for the chart with a line or two of legend under it.
  const auto column = [](std::pair<std::uint32_t, std::uint32_t> size, std::uint32_t charts) {
    EXPECT_EQ(size.first, 1038U);
    EXPECT_GT(size.second, charts * 591U);
    EXPECT_LT(size.second, charts * 591U + 200U);
  };
  column(PngSize(ReadAll(histogram)), 1);
  const auto scaling = (folder_ / "scaling.png").string();
  EXPECT_EQ(
      Run({"sync", "-K", "3", "-N", "100", "-L", "1..3", "--runs", "50", "--plot", scaling}, Output::Pipe, noDisplay),
      0);
  EXPECT_EQ(err_, "");
  column(PngSize(ReadAll(scaling)), 1);
}

// The texts of an SVG image's text elements.
std::vector<std::string> SvgTexts(const std::string& svg) {
  std::vector<std::string> texts;
  for (std::size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at + 1)) {
    const auto from = svg.find('>', at) + 1;
    texts.push_back(svg.substr(from, svg.find("</text>", from) - from));
  }
  return texts;
}

// A range over L with an attack gives two charts, one under the other; an
// .svg name gives them as SVG with every L of the range labelled on both.
TEST_F(ProgramTest, PlotsOverLWithAnAttackAsPngOrSvgByTheExtension) {
  const std::vector<std::string> request{"sync",     "-K",        "3",      "-N", "100",         "-L",   "1,2,3,5",
                                         "--attack", "geometric", "--runs", "50", "--plot-axis", "y=log"};
  const auto png = (folder_ / "attack.PNG").string();
  EXPECT_EQ(Run(With(request, {"--plot", png})), 0);
  EXPECT_EQ(err_, "");
  // 88 mm (249 points) at 300 dpi, and 50 mm (591 pixels) for each chart
  // with its legend under it.
  const auto size = PngSize(ReadAll(png));
  EXPECT_EQ(size.first, 1038U);
  EXPECT_GT(size.second, 2 * 591U);
  EXPECT_LT(size.second, 2 * 591U + 400U);

  const auto svgPath = (folder_ / "attack.svg").string();
  EXPECT_EQ(Run(With(request, {"--plot", svgPath, "--plot-size", "88x124mm"})), 0);
  EXPECT_EQ(err_, "");
  const std::string svg = ReadAll(svgPath);
  EXPECT_EQ(svg.rfind("<?xml", 0), 0U);
  // Quarter points: 249 x 351 points, 87.84 x 123.83 mm.
  EXPECT_NE(svg.find("<svg width=\"87.8417mm\" height=\"123.825mm\""), std::string::npos);
  EXPECT_NE(svg.find("viewBox=\"0 0 996 1404\""), std::string::npos);
  const auto texts = SvgTexts(svg);
  for (const char* L : {"2", "3", "5"}) {
    EXPECT_EQ(std::count(texts.begin(), texts.end(), L), 2) << L;
  }
  // L = 1 on both (the attack's log axis ends below 1); nothing at the L not run.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "1"), 2);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "4"), 0);
  // The texts read in order; rich text is a text element a run of one style.
  std::string words;
  for (const auto& text : texts) {
    words += text;
  }
  const auto has = [&words](const std::string& part) { return words.find(part) != std::string::npos; };
  EXPECT_TRUE(has("Mean steps to synchronise, fitted a\u00b7Lb"));
  EXPECT_TRUE(has("K=3 N=100, rule hebbian, seed\u00a01, 50 runs per\u00a0L, 95%\u00a0intervals"));
  EXPECT_TRUE(has("Runs broken by 1 geometric attacker, fitted e\u2212y(L\u2212L0)"));
  EXPECT_TRUE(has("share broken"));
}

// The plot and fit options reach the file and the figures: the PNG's size
// at its dpi, the fits over --fit-l with their reasons in JSON, and the
// plateau cut, which takes a shape with exactly its share broken.
TEST_F(ProgramTest, PlotAndFitOptionsReachTheFileAndTheFits) {
  const auto png = (folder_ / "small.png").string();
  // 28, 28 and 30 of the 100 runs at L = 2, 3 and 4 are broken.
  const std::vector<std::string> request{"sync", "-K",       "3",        "-N",        "100",
                                         "-L",   "1..4",     "--attack", "geometric", "--runs",
                                         "100",  "--format", "json",     "--fit-l",   "2..4"};
  EXPECT_EQ(Run(With(request, {"--plateau", "0.3", "--plot", png, "--plot-size", "3.5x4in", "--plot-dpi", "100"})), 0);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(PngSize(ReadAll(png)), std::make_pair(350U, 400U));
  auto fits = Json::parse(out_)["fits"];
  ASSERT_EQ(fits.size(), 2U);
  EXPECT_EQ(fits[0]["fit_points"], 3);
  EXPECT_EQ(fits[0]["fit_L_low"], 2);
  EXPECT_EQ(fits[0]["fit_L_high"], 4);
  EXPECT_EQ(fits[0]["fit_reason"], nullptr);
  EXPECT_EQ(fits[1]["fit_points"], 3);
  EXPECT_EQ(fits[1]["fit_y"], nullptr);
  EXPECT_EQ(fits[1]["fit_reason"], "the attack's success does not fall with L");
  // Just under 30%, L = 4 goes.
  EXPECT_EQ(Run(With(request, {"--plateau", "0.29"})), 0);
  fits = Json::parse(out_)["fits"];
  EXPECT_EQ(fits[1]["fit_points"], 2);
}

TEST_F(ProgramTest, APlotThatCannotBeWrittenExitsOneAfterTheReport) {
  const auto full = folder_ / "full.png";
  std::filesystem::create_symlink("/dev/full", full);
  EXPECT_EQ(Run({"sync", "--runs", "20", "--plot", full.string()}), 1);
  EXPECT_EQ(err_, "quorvan-lab: cannot write the plot to '" + full.string() + "': No space left on device\n");
  EXPECT_EQ(Lines(out_).size(), 4U) << out_;
}

// Runs the program to its end after `inChild` set up the forked child (its
// standard streams, its limits) as a shell would; the exit status as a shell
// gives it.
int RunAfter(const std::vector<std::string>& args, const std::function<void()>& inChild) {
  std::vector<std::string> argv{QUORVAN_LAB_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& arg : argv) {
    pointers.push_back(arg.data());
  }
  pointers.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    inChild();
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  int raw = 0;
  if (pid < 0 || waitpid(pid, &raw, 0) != pid) {
    return -1;
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// Opens path on the descriptor fd, in the child RunAfter forked.
void OpenOn(int fd, const char* path, int flags) {
  const int opened = open(path, flags, 0644);
  if (opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
}

// The exit status of the program started with the given standard streams
// closed, as `>&- 2>&-` starts it, and the others on /dev/null.
int StatusWithStreamsClosed(const std::vector<std::string>& args, const std::vector<int>& closed) {
  return RunAfter(args, [&closed] {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      if (std::find(closed.begin(), closed.end(), fd) == closed.end()) {
        OpenOn(fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      } else {
        close(fd);
      }
    }
  });
}

// A report that goes nowhere is a failure, whether or not a line about it
// can be written: the descriptor /dev/null fills in for standard error must
// not become standard output.
TEST(ClosedStreams, AReportWithNowhereToGoExitsOne) {
  for (const auto& closed :
       std::vector<std::vector<int>>{{STDOUT_FILENO, STDERR_FILENO}, {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}}) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"sync", "--runs", "10"}, {"--version"}}) {
      SCOPED_TRACE(args[0] + " with " + std::to_string(closed.size()) + " streams closed");
      EXPECT_EQ(StatusWithStreamsClosed(args, closed), 1);
    }
  }
  // Standard error alone closed: the report is written and the lab succeeds.
  EXPECT_EQ(StatusWithStreamsClosed({"--version"}, {STDERR_FILENO}), 0);
}

// A file-size limit (ulimit -f) is a write error like a full disk: one line
// and status 1, not death by SIGXFSZ; the report ends at a whole line and
// no image is left cut short: the old one stays.
TEST_F(ProgramTest, AFileSizeLimitIsAWriteError) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    rlim_t Limit;
    std::string Says;
  };
  const auto plot = (folder_ / "limited.png").string();
  std::ofstream(plot) << "the old plot";
  const std::vector<Case> cases{
      {"Report",
       {"sync", "-K", "3", "-N", "10", "-L", "1..30", "--runs", "10", "--format", "csv"},
       2048,
       "cannot write the report: File too large"},
      {"Plot",
       {"sync", "--runs", "100", "--plot", plot},
       10240,
       "cannot write the plot to '" + plot + "': File too large"},
  };
  const auto out = folder_ / "out.txt";
  const auto err = folder_ / "err.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const int status = RunAfter(c.Args, [&] {
      OpenOn(STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
      OpenOn(STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
      const rlimit limit{c.Limit, c.Limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(ReadAll(err), "quorvan-lab: " + c.Says + "\n");
    const std::string report = ReadAll(out);
    ASSERT_FALSE(report.empty());
    EXPECT_LE(report.size(), c.Limit);
    EXPECT_EQ(report.back(), '\n');
    const auto lines = Lines(report);
    for (const auto& line : lines) {
      if (c.Args.back() == "csv" && line.front() != '#') {
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), std::count(lines[1].begin(), lines[1].end(), ',')) << line;
      }
    }
  }
  EXPECT_EQ(ReadAll(plot), "the old plot");
}

// Ignores a signal in this process while it lives, so that a program started
// meanwhile inherits it ignored, as from a shell's `trap "" INT` or a command
// a shell without job control starts with &.
class Ignoring {
public:
  explicit Ignoring(int number) : number_(number) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(number_, &ignore, &previous_);
  }
  ~Ignoring() { sigaction(number_, &previous_, nullptr); }
  Ignoring(const Ignoring&) = delete;
  Ignoring& operator=(const Ignoring&) = delete;

private:
  int number_;
  struct sigaction previous_ {};
};

// A stop signal the parent left ignored stays ignored: sent first, it does
// nothing; the other one stops the lab and names itself.
TEST_F(ProgramTest, ASignalIgnoredAtStartStaysIgnored) {
  struct Case {
    int Ignored;
    int Other;
    const char* Says;
  };
  for (const Case c : {Case{SIGINT, SIGTERM, "stopped by SIGTERM"}, Case{SIGTERM, SIGINT, "stopped by SIGINT"}}) {
    SCOPED_TRACE(c.Says);
    std::optional<Program> program;
    {
      const Ignoring ignoring(c.Ignored);
      program.emplace(folder_, SlowSecondShape);
    }
    ASSERT_TRUE(program->ReadLines(3, 30)) << program->Out;
    program->Signal(c.Ignored);
    // A stop would end the lab within its next glance at the batch (100 ms);
    // it must still be running after three of them.
    ASSERT_FALSE(Within(0.3, [&] { return !program->Running(); }));
    program->Signal(c.Other);
    EXPECT_EQ(program->Wait(), 128 + c.Other);
    EXPECT_EQ(Lines(program->Out).back(), std::string(c.Says) + ": 1 of 2 shapes complete");
  }
}

// A stop ends the lab at any stage, not only in a batch: stuck in opening the
// plot's file (a FIFO no one reads) or in writing a row to a reader that
// takes nothing, it leaves quietly with 128 + the signal.
TEST_F(ProgramTest, AStopEndsTheLabWhereverItIsStuck) {
  // A pipe whose reader never reads and holds one page: the plot can be
  // opened, so the request runs, but its write blocks once the page is full.
  const auto fifo = folder_ / "never-read.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 4096), 0);
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::function<bool(Program&)> Stuck; // waits until it is, or about to be
  };
  const std::vector<Case> cases{
      {"OpeningThePlot",
       {"sync", "--runs", "5", "--plot", fifo.string()},
       [](Program& p) { return p.ReadLines(3, 60); }},
      {"WritingARow",
       {"sync", "-K", "1..40", "-N", "1..40", "-L", "1", "--runs", "100", "--format", "csv"},
       [](Program& p) { return Within(60, [&p] { return p.Unread() >= 60000; }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Program program(folder_, c.Args);
    ASSERT_TRUE(c.Stuck(program)) << program.Out;
    program.Signal(SIGTERM);
    ASSERT_TRUE(Within(60, [&program] { return !program.Running(); })) << "still running after the stop";
    EXPECT_EQ(program.Wait(), 128 + SIGTERM);
    EXPECT_EQ(program.Err, "");
  }
  close(reader);
}

// A stop while merge waits for a part ends it at once, as a stop ends sync:
// status 128 + the signal, the output one valid document marked stopped.
TEST_F(ProgramTest, MergeStopsAsSyncDoes) {
  const auto part = (folder_ / "part.jsonl").string();
  ASSERT_EQ(Run({"sync", "-K", "2", "-N", "4", "-L", "1..2", "--runs", "10", "--format", "jsonl"}), 0) << err_;
  std::ofstream(part) << out_;
  for (const int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(number);
    const auto fifo = folder_ / ("waits-" + std::to_string(number));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Program program(folder_, {"merge", part, fifo.string(), "--format", "jsonl"});
    // Opening a FIFO to write without waiting succeeds once its reader has it open.
    int writer = -1;
    ASSERT_TRUE(Within(30, [&] { return (writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
    program.Signal(number);
    EXPECT_EQ(program.Wait(), 128 + number);
    close(writer);
    const auto lines = Lines(program.Out);
    ASSERT_EQ(lines.size(), 2U) << program.Out;
    EXPECT_EQ(Json::parse(lines[0])["record"], "settings");
    EXPECT_EQ(Json::parse(lines[1]), Json::parse(std::string(R"({"record":"end","complete":false,"stopped_by":")") +
                                                 (number == SIGINT ? "SIGINT" : "SIGTERM") + R"(","shapes_done":0})"));
  }
}

// What merge's parts hold decides its status: every run 0, a part stopped
// before its end 4 (its finished rows written, marked incomplete), a line
// longer than any record 1, and a one-shape plot needs the runs.
TEST_F(ProgramTest, MergeSaysWhatItsPartsHold) {
  const auto runs = (folder_ / "one.runs").string();
  const auto rows = (folder_ / "one.jsonl").string();
  ASSERT_EQ(Run({"sync", "-K", "2", "-N", "4", "-L", "2", "--runs", "12", "--seed", "3", "--format", "jsonl",
                 "--runs-out", runs}),
            0)
      << err_;
  std::ofstream(rows) << out_;
  auto lines = Lines(ReadAll(runs));
  lines.resize(6); // the settings record and five runs, as a killed sync leaves them
  const auto cut = (folder_ / "cut.runs").string();
  std::ofstream cutFile(cut);
  for (const auto& line : lines) {
    cutFile << line << "\n";
  }
  cutFile.close();
  const auto png = (folder_ / "one.png").string();
  const auto refusedPng = (folder_ / "refused.png").string();
  struct Case {
    std::vector<std::string> Args;
    int Status;
    const char* Says; // on standard error; empty: nothing
  };
  const std::vector<Case> cases{
      {{"merge", runs, "--format", "jsonl", "--plot", png}, 0, ""},
      {{"merge", cut, "--format", "jsonl"}, 4, "(K=2 N=4 L=2 has 5 of the 12 runs from 0)"},
      {{"merge", "/dev/zero"}, 1, "line 1: longer than 16 MiB"},
      {{"merge", rows, "--plot", refusedPng}, 2, "--plot of one shape draws the steps of its runs"},
      {{"merge", rows, "--seed", "5"}, 2, "(--seed is an option of sync, not of merge)"},
      {{"merge", rows + ".gone"}, 2, ": cannot be read: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[1]);
    EXPECT_EQ(Run(c.Args), c.Status) << err_;
    EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), std::string_view(c.Says).empty() ? 0 : 1) << err_;
    EXPECT_NE(err_.find(c.Says), std::string::npos) << err_;
  }
  EXPECT_TRUE(std::filesystem::exists(png));
  EXPECT_FALSE(std::filesystem::exists(refusedPng));
  ASSERT_EQ(Run({"merge", cut, "--format", "jsonl"}), 4);
  const auto merged = Lines(out_);
  EXPECT_EQ(Json::parse(merged[1])["complete"], false);
  EXPECT_EQ(Json::parse(merged.back()), Json::parse(R"({"record":"end","complete":false,)"
                                                    R"("stopped_by":"a part cut short","shapes_done":0})"));
}

} // namespace

// Whether the text is one line of printable characters and its newline.
bool OnePrintableLine(const std::string& text) {
  return !text.empty() && text.back() == '\n' &&
         std::none_of(text.begin(), text.end() - 1, [](char c) { return c == '\n' || c == '\a' || c == '\x1b'; });
}

// A request that cannot run says what is wrong in one line before anything
// runs, and the run never starts.
TEST_F(ProgramTest, RefusalsSayWhatIsWrongBeforeAnythingRuns) {
  std::vector<std::string> unknown{"sync"};
  for (int i = 0; i < 3000; ++i) {
    unknown.push_back("--unknown-option-" + std::to_string(i));
  }
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::string Err;
  };
  const std::vector<Case> cases{
      {"UnknownCommand", {"frobnicate"}, "unknown command 'frobnicate'; expected a command: sync"},
      {"CommandInCapitals", {"SYNC"}, "unknown command 'SYNC' (did you mean sync?); expected a command: sync"},
      {"OptionWithoutItsValue", {"sync", "--runs", "--seed", "3"}, "--runs: needs a value, got the option '--seed'"},
      {"EmptyThreads", {"sync", "--threads", ""}, "--threads: expected a number from 1 to "},
      {"EmptyPlot", {"sync", "--plot", ""}, "--plot: the file name must end in .png, .svg or .pdf, got ''"},
      {"OptionMisspelt", {"sync", "--rnus", "3"}, "not expected: '--rnus' '3' (did you mean --runs?)\n"},
      {"OptionFarFromEveryOne", {"sync", "--frobnicate"}, "not expected: '--frobnicate'\n"},
      {"ThousandsOfUnknownOptions", unknown,
       "not expected: '--unknown-option-0' '--unknown-option-1' '--unknown-option-2' and 2997 more\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Run(c.Args), 2);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_.rfind("quorvan-lab: " + c.Err, 0), 0U) << err_;
    EXPECT_EQ(Lines(err_).size(), 1U) << err_;
  }
}

// A plot the file system will not take is refused before the runs, whatever
// its name holds, with its name quoted, escaped and cut.
TEST_F(ProgramTest, APlotFileThatCannotBeWrittenIsRefusedBeforeTheRuns) {
  const auto most = static_cast<std::size_t>(pathconf(folder_.c_str(), _PC_NAME_MAX));
  const std::vector<std::string> paths{"/proc/a.png",
                                       "/sys/a.png",
                                       (folder_ / (std::string(most - 3, 'n') + ".png")).string(),
                                       folder_.string() + "/" + std::string(100'000, 'p') + ".png",
                                       "/proc/\x1b]0;x\a\x1b[31m.png",
                                       "/proc/two\nlines.png"};
  for (const auto& path : paths) {
    SCOPED_TRACE(path.substr(0, 60));
    EXPECT_EQ(Run({"sync", "-K", "1", "-N", "1", "-L", "1,143", "--runs", "4", "--plot", path}), 2);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_.rfind("quorvan-lab: --plot: cannot write '", 0), 0U) << err_.substr(0, 300);
    EXPECT_TRUE(OnePrintableLine(err_)) << err_.substr(0, 300);
    EXPECT_LT(err_.size(), 200U);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 1)
      << "only the standard error file";
}

// A runs or fits file that cannot be written ends the request with status 1
// and a line naming it; the fits file is written after the whole report.
TEST_F(ProgramTest, ARunsOrFitsFileThatCannotBeWrittenExitsOne) {
  const auto full = folder_ / "full";
  std::filesystem::create_symlink("/dev/full", full);
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    const char* Says;
    std::size_t Lines;
  };
  const std::vector<Case> cases{
      {"Runs", {"sync", "--runs", "20", "--format", "jsonl", "--runs-out", full.string()}, "the runs", 1},
      {"Fits", {"sync", "-L", "3,4", "--runs", "20", "--format", "jsonl", "--fits-out", full.string()}, "the fits", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Run(c.Args), 1);
    EXPECT_EQ(err_, "quorvan-lab: cannot write " + std::string(c.Says) + " to '" + full.string() +
                        "': No space left on device\n");
    EXPECT_EQ(Lines(out_).size(), c.Lines) << out_;
  }
}

// A plot that fails only when written says so after the whole report, its
// name quoted, escaped and cut like every value a message gives.
TEST_F(ProgramTest, APlotThatFailsAtTheEndNamesItSafely) {
  const std::string name = "\x1b]0;x\a\n\x1b[31m" + std::string(200, 'z') + ".png";
  std::filesystem::create_symlink("/dev/full", folder_ / name);
  EXPECT_EQ(Run({"sync", "--runs", "20", "--plot", (folder_ / name).string()}), 1);
  EXPECT_EQ(Lines(out_).size(), 4U) << out_;
  EXPECT_EQ(err_.rfind("quorvan-lab: cannot write the plot to '" + folder_.string(), 0), 0U) << err_;
  EXPECT_NE(err_.find("' ("), std::string::npos) << err_;
  EXPECT_NE(err_.find("): No space left on device\n"), std::string::npos) << err_;
  EXPECT_TRUE(OnePrintableLine(err_)) << err_;
  EXPECT_LT(err_.size(), 200U) << err_;
}

namespace {

// The files of a folder but standard error's: each name with its bytes, or
// with "-> target" for a symbolic link.
std::map<std::string, std::string> FilesIn(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "err.txt") {
      files[name] =
          entry.is_symlink() ? "-> " + std::filesystem::read_symlink(entry.path()).string() : ReadAll(entry.path());
    }
  }
  return files;
}

// Every spelling of one file for two of a request's files, or for one of
// them and its report, or for an output and an input of merge, is refused in
// one line before anything runs, and every file is left as it was.
TEST_F(ProgramTest, FilesThatAreOneFileAreRefusedBeforeAnythingRuns) {
  const auto f = [this](const std::string& name) { return (folder_ / name).string(); };
  struct Case {
    const char* Name;
    std::function<void()> Prepare;
    std::vector<std::string> Args;
    std::string Report; // the file standard output is opened on, not truncated, as `1<>file` opens it
    std::vector<std::string> Says;
  };
  const auto old = [&](const std::string& name) { std::ofstream(f(name)) << "old " << name << "\n"; };
  const auto link = [&](const std::string& target, const std::string& name) {
    std::filesystem::create_symlink(target, f(name));
  };
  const std::vector<std::string> range{"sync", "-L", "3,4", "--runs", "3"};
  const std::vector<Case> cases{
      {"OneNameWithADot",
       [] {},
       With(range, {"--fits-out", f("x.csv"), "--runs-out", folder_.string() + "/./x.csv"}),
       "out.txt",
       {"--runs-out '", "and --fits-out '", "are the same file"}},
      {"ThroughALinkToAFileYetToBeMade",
       [&] { link("p.svg", "link.svg"); },
       {"sync", "--runs", "3", "--plot", f("link.svg"), "--runs-out", f("p.svg")},
       "out.txt",
       {"--plot '", "and --runs-out '", "are the same file"}},
      {"AHardLink",
       [&] {
         old("a.jsonl");
         std::filesystem::create_hard_link(f("a.jsonl"), f("b.csv"));
       },
       With(range, {"--runs-out", f("a.jsonl"), "--fits-out", f("b.csv")}),
       "out.txt",
       {"--runs-out '", "and --fits-out '", "are the same file"}},
      {"DevStdout",
       [] {},
       {"sync", "--runs", "3", "--format", "jsonl", "--runs-out", "/dev/stdout"},
       "out.txt",
       {"--runs-out '/dev/stdout' is standard output, where the report goes"}},
      {"TheReportsFile",
       [&] { old("s.out"); },
       {"sync", "--runs", "3", "--format", "jsonl", "--runs-out", f("s.out")},
       "s.out",
       {"--runs-out '", "is standard output, where the report goes"}},
      {"TheReportsFileThroughALink",
       [&] {
         old("out.txt");
         link(f("out.txt"), "runs.jsonl");
       },
       {"sync", "--runs", "3", "--runs-out", f("runs.jsonl")},
       "out.txt",
       {"--runs-out '", "is standard output, where the report goes"}},
      {"MergeFitsOntoItsInput",
       [&] { old("in.jsonl"); },
       {"merge", f("in.jsonl"), "--fits-out", folder_.string() + "/./in.jsonl"},
       "out.txt",
       {"--fits-out '", "and the input '", "are the same file"}},
      {"MergePlotOntoItsInputThroughALink",
       [&] {
         old("in.jsonl");
         link("in.jsonl", "in.svg");
       },
       {"merge", f("in.jsonl"), "--plot", f("in.svg")},
       "out.txt",
       {"--plot '", "and the input '", "are the same file"}},
      {"MergeReportOntoItsInput",
       [&] { old("in.jsonl"); },
       {"merge", f("in.jsonl")},
       "in.jsonl",
       {"the input '", "is standard output, where the report goes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      std::filesystem::remove_all(entry.path());
    }
    c.Prepare();
    const auto before = FilesIn(folder_);
    const int status = RunAfter(c.Args, [&] {
      OpenOn(STDOUT_FILENO, f(c.Report).c_str(), O_WRONLY | O_CREAT);
      OpenOn(STDERR_FILENO, f("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    });
    EXPECT_EQ(status, 2);
    const std::string err = ReadAll(f("err.txt"));
    EXPECT_EQ(err.rfind("quorvan-lab: ", 0), 0U) << err;
    EXPECT_EQ(Lines(err).size(), 1U) << err;
    for (const auto& part : c.Says) {
      EXPECT_NE(err.find(part), std::string::npos) << part << " in " << err;
    }
    auto after = FilesIn(folder_);
    if (before.count(c.Report) == 0) {
      EXPECT_EQ(after[c.Report], "");
      after.erase(c.Report);
    }
    EXPECT_EQ(after, before);
  }
  // /dev/null takes any output: nothing is lost there.
  EXPECT_EQ(RunAfter({"sync", "--runs", "3", "--runs-out", "/dev/null"},
                     [] { OpenOn(STDOUT_FILENO, "/dev/null", O_WRONLY); }),
            0);
}

// Gives this process a mount namespace of its own, as root or, where the
// system allows it, in a user namespace of its own; false when neither is
// allowed.
bool OwnMountNamespace() {
  if (unshare(CLONE_NEWNS) == 0) {
    return true;
  }
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return false;
  }
  std::ofstream("/proc/self/setgroups") << "deny";
  std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
  std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  return true;
}

// Fills the file system of the folder: a file of its blocks until none is left.
void Fill(const std::filesystem::path& folder) {
  const int fd = open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string block(4096, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

// A file system of 64 KiB of its own: `prepare` puts files in it, then the
// program runs there with the given streams until it meets a full disk.
// Each argument's "{disk}" names its folder. What is left in it is copied to
// the folder `left`. The exit status, or nothing where the system lets this
// process mount no file system.
std::optional<int> RunOnASmallDisk(const std::filesystem::path& folder, std::vector<std::string> args,
                                   const std::function<void(const std::filesystem::path&)>& prepare,
                                   const std::filesystem::path& left, const std::string& report) {
  constexpr int CannotMount = 250;
  const auto disk = folder / "disk";
  std::filesystem::create_directories(disk);
  std::filesystem::create_directories(left);
  for (auto& arg : args) {
    if (const auto at = arg.find("{disk}"); at != std::string::npos) {
      arg.replace(at, 6, disk.string());
    }
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (!OwnMountNamespace() || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
      _exit(CannotMount);
    }
    prepare(disk);
    const int status = RunAfter(args, [&] {
      OpenOn(STDOUT_FILENO, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
      OpenOn(STDERR_FILENO, (folder / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    });
    for (const auto& entry : std::filesystem::directory_iterator(disk)) {
      std::filesystem::copy(entry.path(), left / entry.path().filename());
    }
    _exit(status);
  }
  int raw = 0;
  if (pid < 0 || waitpid(pid, &raw, 0) != pid || !WIFEXITED(raw) || WEXITSTATUS(raw) == CannotMount) {
    return std::nullopt;
  }
  return WEXITSTATUS(raw);
}

// Whether the text is whole lines, each a JSON value.
bool WholeJsonLines(const std::string& text) {
  if (text.empty() || text.back() != '\n') {
    return false;
  }
  const auto lines = Lines(text);
  return std::all_of(lines.begin(), lines.end(), [](const std::string& line) { return Json::accept(line); });
}

// A file written as the runs finish, or the report, that meets a full disk
// ends at its last whole record, with status 1 and one line.
TEST_F(ProgramTest, AFullDiskLeavesWholeRecords) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    const char* Cut;  // the file the disk cuts, in the disk's folder
    std::string Says; // after "quorvan-lab: "
  };
  const auto disk = (folder_ / "disk").string();
  const std::vector<Case> cases{
      {"Runs",
       {"sync", "-K", "3", "-N", "10", "-L", "1..3", "--runs", "2000", "--format", "jsonl", "--runs-out",
        "{disk}/runs.jsonl"},
       "runs.jsonl",
       "cannot write the runs to '" + disk.substr(0, 40)},
      {"Report",
       {"sync", "-K", "1..40", "-N", "1..10", "-L", "1", "--runs", "10", "--format", "jsonl"},
       "report.jsonl",
       "cannot write the report: No space left on device\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto left = folder_ / c.Name;
    const auto status = RunOnASmallDisk(
        folder_, c.Args, [](const std::filesystem::path&) {}, left, disk + "/report.jsonl");
    if (!status) {
      GTEST_SKIP() << "no file system of its own can be mounted here";
    }
    EXPECT_EQ(*status, 1);
    const std::string err = ReadAll(folder_ / "err.txt");
    EXPECT_EQ(err.rfind("quorvan-lab: " + c.Says, 0), 0U) << err;
    EXPECT_EQ(Lines(err).size(), 1U) << err;
    const std::string cut = ReadAll(left / c.Cut);
    EXPECT_GT(cut.size(), 32768U);
    EXPECT_TRUE(WholeJsonLines(cut)) << cut.substr(cut.size() - std::min<std::size_t>(cut.size(), 300));
  }
}

// An output written whole at the end (a plot, the fits) that fails, on a
// full disk or at a file-size limit, leaves the old file as it was, and
// nothing beside it.
TEST_F(ProgramTest, AFailedPlotOrFitsFileLeavesTheOldOne) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args; // the file as "{disk}/NAME"
    const char* File;
    const char* Says;
  };
  const std::vector<Case> cases{
      {"Plot", {"sync", "--runs", "100", "--plot", "{disk}/keep.png", "--plot-dpi", "1200"}, "keep.png", "the plot"},
      {"Fits", {"sync", "-L", "2..9", "--runs", "20", "--fits-out", "{disk}/fits.csv"}, "fits.csv", "the fits"},
  };
  const std::string old = "the old file, which must stay\n";
  for (const auto& c : cases) {
    for (const bool fullDisk : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (fullDisk ? " on a full disk" : " at a file-size limit"));
      const auto left = folder_ / (std::string(c.Name) + (fullDisk ? "-full" : "-limit"));
      std::optional<int> status;
      if (fullDisk) {
        status = RunOnASmallDisk(
            folder_, c.Args,
            [&](const std::filesystem::path& disk) {
              std::ofstream(disk / c.File) << old;
              Fill(disk);
            },
            left, "/dev/null");
        if (!status) {
          GTEST_SKIP() << "no file system of its own can be mounted here";
        }
        std::filesystem::remove(left / "filler");
      } else {
        std::filesystem::create_directories(left);
        std::ofstream(left / c.File) << old;
        auto args = c.Args;
        args[args.size() - (c.Name[0] == 'P' ? 3 : 1)] = (left / c.File).string();
        status = RunAfter(args, [&] {
          OpenOn(STDOUT_FILENO, "/dev/null", O_WRONLY);
          OpenOn(STDERR_FILENO, (folder_ / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC);
          const rlimit limit{200, 200};
          setrlimit(RLIMIT_FSIZE, &limit);
        });
      }
      EXPECT_EQ(status, 1);
      const std::string err = ReadAll(folder_ / "err.txt");
      EXPECT_EQ(err.rfind("quorvan-lab: cannot write " + std::string(c.Says) + " to '", 0), 0U) << err;
      EXPECT_NE(err.find(fullDisk ? "No space left on device" : "File too large"), std::string::npos) << err;
      EXPECT_EQ(FilesIn(left), (std::map<std::string, std::string>{{c.File, old}}));
    }
  }
}

// A plot that replaces an old one through a link keeps the link and the old
// file's permissions, and leaves nothing beside it.
TEST_F(ProgramTest, APlotReplacesTheOldOneWhereTheLinkPoints) {
  const auto real = folder_ / "real.png";
  std::ofstream(real) << "old";
  std::filesystem::permissions(real, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  std::filesystem::create_symlink("real.png", folder_ / "link.png");
  EXPECT_EQ(Run({"sync", "--runs", "50", "--plot", (folder_ / "link.png").string()}), 0) << err_;
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "link.png"));
  EXPECT_EQ(PngSize(ReadAll(real)).first, 1038U);
  struct stat file {};
  ASSERT_EQ(stat(real.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0640U);
  EXPECT_EQ(FilesIn(folder_).size(), 2U);
}

// Bytes of a pipe's far end that no one has read.
int UnreadIn(int fd) {
  int count = 0;
  return ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

// Everything a non-blocking descriptor holds now.
std::string Drain(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// A stop ends a write blocked on a reader that takes nothing, the runs
// file's or the report's, at once with 128 + the signal: the lines written
// before it are whole, and the other output ends as a stop ends it.
TEST_F(ProgramTest, AStopEndsAWriteThatNoOneReads) {
  const auto fifo = folder_ / "runs-never-read.jsonl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const auto runs = folder_ / "runs.jsonl";
  for (const int signal : {SIGINT, SIGTERM}) {
    const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    {
      SCOPED_TRACE("the runs file, stopped by " + name);
      Program program(folder_, {"sync", "-K", "3", "-N", "10", "-L", "1..6", "--runs", "20000", "--format", "jsonl",
                                "--runs-out", fifo.string()});
      ASSERT_TRUE(Within(60, [&] { return UnreadIn(reader) >= 32768; }));
      program.Signal(signal);
      EXPECT_EQ(program.Wait(), 128 + signal);
      EXPECT_EQ(program.Err, "");
      ASSERT_TRUE(WholeJsonLines(program.Out)) << program.Out;
      const auto end = Json::parse(Lines(program.Out).back());
      EXPECT_EQ(end["record"], "end");
      EXPECT_EQ(end["stopped_by"], name);
      EXPECT_TRUE(WholeJsonLines(Drain(reader)));
    }
    {
      SCOPED_TRACE("the report, stopped by " + name);
      Program program(folder_, {"sync", "-K", "1..40", "-N", "1..40", "-L", "1", "--runs", "100", "--format", "jsonl",
                                "--runs-out", runs.string()});
      ASSERT_TRUE(Within(60, [&] { return program.Unread() >= 32768; }));
      program.Signal(signal);
      EXPECT_EQ(program.Wait(), 128 + signal);
      EXPECT_EQ(program.Err, "");
      EXPECT_TRUE(WholeJsonLines(program.Out));
      const std::string records = ReadAll(runs);
      ASSERT_TRUE(WholeJsonLines(records))
          << records.substr(records.size() - std::min<std::size_t>(records.size(), 300));
      const auto end = Json::parse(Lines(records).back());
      EXPECT_EQ(end["record"], "end");
      EXPECT_EQ(end["stopped_by"], name);
    }
  }
  close(reader);
}

} // namespace
