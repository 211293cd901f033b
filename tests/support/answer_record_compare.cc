// Runs test programs with the answer record on and compares what they
// answered with a record made before.
//
//   answer_record_compare record OUT RUNS PROGRAM...
//     runs the programs RUNS times with the host as it is by default and
//     writes the record of the first run to OUT; a test whose answers
//     differ between the runs (its requests race each other) is marked
//     "~ <test>" there.
//   answer_record_compare compare RECORD PROGRAM...
//     runs the programs once for each host that must answer as the
//     recorded one did (no GetServerVariable; one that knows no variable;
//     one that answers ORVEL_CONDITIONAL with another value than "1", with
//     conditional headers present) and compares every recorded test's
//     answers.  A test marked as racing is compared by the distinct forms
//     of its answers without their bodies.
//     Exit status 0 when all agree and every program passed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/answer_record.h"

namespace {

// The hosts that give no sign of conditional requests, as the
// RFE_TEST_HOST_VARIABLES settings that make them.
const char* const kPlainHosts[] = {
    "absent",
    "",
    "ORVEL_CONDITIONAL=0;HTTP_IF_NONE_MATCH=*;HTTP_IF_MATCH=\"0\"",
    "ORVEL_CONDITIONAL=1 ;HTTP_IF_NONE_MATCH=*;HTTP_IF_MATCH=\"0\"",
};

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs every program with the record going to |file| (emptied first).
bool RunPrograms(const std::vector<std::string>& programs, const std::string& file, const char* host) {
  std::ofstream(file, std::ios::trunc).close();
  bool passed = true;
  for (const std::string& program : programs) {
    const std::string command = "RFE_ANSWER_RECORD=" + Quoted(file) + " RFE_TEST_HOST_VARIABLES=" + Quoted(host) +
                                " " + Quoted(program) + " --gtest_brief=1 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      std::cerr << "failed: " << program << " (host variables \"" << host << "\")\n";
      passed = false;
    }
  }
  return passed;
}

AnswerRecord ReadFile(const std::string& file, std::set<std::string>* racing = nullptr) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (racing != nullptr) {
    std::string line;
    std::istringstream lines(text.str());
    while (std::getline(lines, line)) {
      if (line.rfind("~ ", 0) == 0) racing->insert(line.substr(2));
    }
  }
  text.clear();
  text.seekg(0);
  return ReadAnswerRecord(text);
}

// The distinct forms of a test's blocks without their bodies: the status,
// headers and ends alone (racing requests may also differ in number).
std::set<std::string> WithoutBodies(const std::vector<std::string>& blocks) {
  std::set<std::string> stripped;
  for (const std::string& block : blocks) {
    std::string kept, line;
    std::istringstream lines(block);
    while (std::getline(lines, line)) {
      if (line.rfind("W ", 0) == 0 || line.rfind("T ", 0) == 0) line = line.substr(0, 1);
      kept += line + "\n";
    }
    stripped.insert(kept);
  }
  return stripped;
}

int Record(const std::string& out, int runs, const std::vector<std::string>& programs) {
  const std::string scratch = out + ".run";
  if (!RunPrograms(programs, out, "absent")) return 1;
  const AnswerRecord first = ReadFile(out);
  std::set<std::string> racing;
  for (int run = 1; run < runs; ++run) {
    if (!RunPrograms(programs, scratch, "absent")) return 1;
    const AnswerRecord again = ReadFile(scratch);
    for (const auto& [test, blocks] : first) {
      const auto found = again.find(test);
      if (found == again.end() || found->second != blocks) racing.insert(test);
    }
  }
  std::remove(scratch.c_str());
  std::ofstream marks(out, std::ios::app);
  for (const std::string& test : racing) marks << "~ " << test << "\n";
  std::cout << first.size() << " tests recorded, " << racing.size() << " of them racing\n";
  return 0;
}

int Compare(const std::string& recorded_file, const std::vector<std::string>& programs, const std::string& scratch) {
  std::set<std::string> racing;
  const AnswerRecord recorded = ReadFile(recorded_file, &racing);
  if (recorded.empty()) {
    std::cerr << "no answers in " << recorded_file << "\n";
    return 1;
  }
  // The hosts run at once, each with a record of its own.
  constexpr std::size_t kHosts = std::size(kPlainHosts);
  bool passed[kHosts] = {};
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < kHosts; ++i) {
    runs.emplace_back([&, i] { passed[i] = RunPrograms(programs, scratch + std::to_string(i), kPlainHosts[i]); });
  }
  for (std::thread& run : runs) run.join();
  int differences = 0;
  bool all_passed = true;
  for (std::size_t i = 0; i < kHosts; ++i) {
    const char* host = kPlainHosts[i];
    const std::string file = scratch + std::to_string(i);
    all_passed = all_passed && passed[i];
    const AnswerRecord now = ReadFile(file);
    std::remove(file.c_str());
    for (const auto& [test, blocks] : recorded) {
      const auto found = now.find(test);
      if (found == now.end()) continue;  // a test that no longer exists
      const bool same = racing.count(test) ? WithoutBodies(found->second) == WithoutBodies(blocks)
                                           : found->second == blocks;
      if (!same) {
        ++differences;
        std::cerr << "answers differ: " << test << " (host variables \"" << host << "\")\n";
      }
    }
  }
  std::cout << recorded.size() << " recorded tests compared through " << kHosts << " hosts, " << differences
            << " differences\n";
  return differences == 0 && all_passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 4 && args[0] == "record") {
    return Record(args[1], std::atoi(args[2].c_str()), std::vector<std::string>(args.begin() + 3, args.end()));
  }
  if (args.size() >= 3 && args[0] == "compare") {
    // The records of this run go to the working directory.
    return Compare(args[1], std::vector<std::string>(args.begin() + 2, args.end()), "answers.now.");
  }
  std::cerr << "usage: answer_record_compare record OUT RUNS PROGRAM... | compare RECORD PROGRAM...\n";
  return 2;
}
