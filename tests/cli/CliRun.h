// Running kalvo and its helpers as their users do: command lines, exit codes, stdout and stderr, and
// the one JSON document of --json.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"

namespace kelo::cli::testing {

struct TRun {
  int code = -1;
  std::string out, err;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a program with arguments; stdout and stderr are captured.
inline TRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
  kelo::testing::TTempDir io;
  std::string cmd = Quote(program);
  for (const auto& a : args) cmd += " " + Quote(a);
  cmd += " >" + io / "out" + " 2>" + io / "err" + " </dev/null";
  const int status = std::system(cmd.c_str());
  TRun r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(io / "out");
  r.err = ReadFile(io / "err");
  return r;
}

inline const std::string kKalvo = std::string(KELO_BIN_DIR) + "/kalvo";

inline TRun Kalvo(const std::vector<std::string>& args) { return RunProgram(kKalvo, args); }

// kalvo started in the background (for signals): its output goes to files.
class TBackground {
 public:
  explicit TBackground(const std::vector<std::string>& args) {
    FPid = ::fork();
    if (FPid == 0) {
      const int out = ::open((FDir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open((FDir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(kKalvo.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(kKalvo.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~TBackground() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  void Signal(int signal) { ::kill(FPid, signal); }
  TRun Wait() {
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = -1;
    TRun r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(FDir / "out");
    r.err = ReadFile(FDir / "err");
    return r;
  }
  std::string Stdout() const { return ReadFile(FDir / "out"); }
  std::string Stderr() const { return ReadFile(FDir / "err"); }

 private:
  kelo::testing::TTempDir FDir;
  pid_t FPid = -1;
};

// The first key that an object of the text holds twice ("a.b" with its path), or empty. Peers such
// as jq and Python keep only the last value of a repeated key, so a document never repeats one.
inline std::string DuplicateKey(const std::string& text) {
  struct THandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, THandler> {
    std::vector<std::set<std::string>> keys;
    std::vector<std::string> path;
    std::string found;
    bool StartObject() {
      keys.emplace_back();
      path.emplace_back();
      return true;
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
      const std::string key(s, n);
      if (!keys.back().insert(key).second && found.empty()) {
        for (size_t i = 0; i + 1 < path.size(); ++i) found += path[i] + ".";
        found += key;
      }
      path.back() = key;
      return true;
    }
    bool EndObject(rapidjson::SizeType) {
      keys.pop_back();
      path.pop_back();
      return true;
    }
  } handler;
  rapidjson::Reader reader;
  rapidjson::StringStream in(text.c_str());
  reader.Parse<rapidjson::kParseStopWhenDoneFlag>(in, handler);
  return handler.found;
}

// The one JSON document of a run: stdout must hold exactly one, whose exit_code is the run's, and
// no object in it holds a key twice.
inline rapidjson::Document JsonOf(const TRun& r) {
  EXPECT_EQ(DuplicateKey(r.out), "") << "a key given twice in " << r.out;
  rapidjson::Document d;
  d.Parse<rapidjson::kParseStopWhenDoneFlag>(r.out.c_str(), r.out.size());
  EXPECT_FALSE(d.HasParseError()) << r.out << r.err;
  if (d.HasParseError() || !d.IsObject()) {
    d.SetObject();
    return d;
  }
  const size_t end = d.GetErrorOffset();
  (void)end;
  // Nothing but one line break may follow the document.
  rapidjson::Document whole;
  whole.Parse(r.out.c_str(), r.out.size());
  EXPECT_FALSE(whole.HasParseError()) << "more than one document: " << r.out;
  EXPECT_TRUE(d.HasMember("exit_code") && d["exit_code"].IsInt()) << r.out;
  if (d.HasMember("exit_code") && d["exit_code"].IsInt()) {
    EXPECT_EQ(d["exit_code"].GetInt(), r.code) << r.out;
  }
  EXPECT_TRUE(d.HasMember("reason")) << r.out;
  EXPECT_TRUE(d.HasMember("command")) << r.out;
  return d;
}

inline std::string Str(const rapidjson::Value& d, const char* key) {
  return d.IsObject() && d.HasMember(key) && d[key].IsString() ? d[key].GetString() : std::string();
}

}  // namespace kelo::cli::testing
