// A deliberately faulty stand-in for zarn, scripted by the proof tests.
//
// FAULT_ZARN_SCRIPT names a JSON file: {"rules":[RULE...]}. The first rule whose "args"
// equal the arguments after the program name decides what this run does; a run that no
// rule matches is handed to the bundled zarn, so checks the script leaves alone still pass.
// A rule may also require "if_exists": PATH or "unless_exists": PATH (expanded as below), or
// apply only by chance: "chance": P, a probability from 0 to 1 drawn anew on every run.
// A rule may hold, applied in this order:
//   "own_group": true              leave the process group it was started in
//   "read_stdin": true             read standard input to its end
//   "write": {"PATH": "TEXT"}      write files; $HOME and $KIV_HOME in PATH and TEXT, and $PPID
//                                  in TEXT, are expanded; missing directories are created
//   "write_hex": {"PATH": "HEX"}  the same, with raw bytes
//   "append": {"PATH": "TEXT"}     append to files in one write each, expanded as for "write"
//   "stdout"/"stderr": "TEXT"      print text; "stdout_hex"/"stderr_hex" print raw bytes
//   "flood": {"stdout": N, "stderr": N}   print N bytes on each stream, interleaved
//   "daemon": "PATH"               leave a daemon (session of its own, double fork) that
//                                  keeps appending to PATH (expanded) until killed
//   "close_streams": true          close stdout and stderr, and go on
//   "flood_forever": "stdout"|"stderr"   print on that stream without end
//   "sleep_ms": N                  wait before ending
//   "signal": N                    end by raising signal N
//   "exit": N                      exit status (default 0)
//   "then_zarn": true              then run the bundled zarn with the same arguments
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "misbehaviour.h"

namespace {

using nlohmann::json;

[[noreturn]] void die(const std::string& why) {
  (void)std::fprintf(stderr, "fault_zarn: %s\n", why.c_str());
  // Everything this program writes goes straight to its descriptors: nothing to flush.
  std::_Exit(70);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0)
      die("cannot write output");
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string expand(std::string text) {
  for (size_t at; (at = text.find("$PPID")) != std::string::npos;) {
    text.replace(at, 5, std::to_string(varoro::fault::parent_process_id()));
  }
  for (const char* name : {"KIV_HOME", "HOME"}) {
    const std::string token = std::string("$") + name;
    const char* value = std::getenv(name);
    for (size_t at; (at = text.find(token)) != std::string::npos;) {
      text.replace(at, token.size(), value != nullptr ? value : "");
    }
  }
  return text;
}

void flood(size_t out_bytes, size_t err_bytes) {
  const std::string chunk(size_t{64} * 1024, 'f');
  while (out_bytes > 0 || err_bytes > 0) {
    const size_t out_now = std::min(out_bytes, chunk.size());
    const size_t err_now = std::min(err_bytes, chunk.size());
    write_all(1, std::string_view(chunk).substr(0, out_now));
    write_all(2, std::string_view(chunk).substr(0, err_now));
    out_bytes -= out_now;
    err_bytes -= err_now;
  }
}

bool conditions_hold(const json& rule) {
  std::error_code ignored;
  if (rule.contains("if_exists") && !std::filesystem::exists(expand(rule["if_exists"]), ignored)) {
    return false;
  }
  if (rule.contains("unless_exists") &&
      std::filesystem::exists(expand(rule["unless_exists"]), ignored)) {
    return false;
  }
  if (!rule.contains("chance"))
    return true;
  std::random_device source;
  return std::bernoulli_distribution(rule["chance"].get<double>())(source);
}

[[noreturn]] void run_bundled_zarn(char** argv) {
  argv[0] = const_cast<char*>(BUNDLED_ZARN);
  varoro::fault::run_instead(BUNDLED_ZARN, argv);
  die(std::string("cannot run ") + BUNDLED_ZARN);
}

int apply(const json& rule, char** argv) {
  if (rule.value("own_group", false))
    varoro::fault::leave_process_group();
  if (rule.value("read_stdin", false)) {
    char buffer[4096];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
  }
  const auto put = [](const std::string& file, const std::string& bytes) {
    const std::filesystem::path target = expand(file);
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << bytes;
  };
  // value() returns a copy: keep it alive for the loop.
  const json texts = rule.value("write", json::object());
  for (const auto& [file, text] : texts.items())
    put(file, expand(text));
  const json hexes = rule.value("write_hex", json::object());
  for (const auto& [file, hex] : hexes.items())
    put(file, from_hex(hex));
  // One write with O_APPEND, so that runs going at once never mix their lines.
  const json appended = rule.value("append", json::object());
  for (const auto& [file, text] : appended.items()) {
    if (!varoro::fault::append_once(expand(file), expand(text)))
      die("cannot append to " + file);
  }
  if (rule.contains("stdout"))
    write_all(1, rule["stdout"].get<std::string>());
  if (rule.contains("stdout_hex"))
    write_all(1, from_hex(rule["stdout_hex"]));
  if (rule.contains("stderr"))
    write_all(2, rule["stderr"].get<std::string>());
  if (rule.contains("stderr_hex"))
    write_all(2, from_hex(rule["stderr_hex"]));
  if (rule.contains("flood")) {
    flood(rule["flood"].value("stdout", size_t{0}), rule["flood"].value("stderr", size_t{0}));
  }
  if (rule.contains("daemon"))
    varoro::fault::leave_daemon(expand(rule["daemon"]));
  if (rule.value("close_streams", false)) {
    ::close(1);
    ::close(2);
  }
  if (rule.contains("flood_forever"))
    varoro::fault::flood_forever(rule["flood_forever"] == "stderr" ? 2 : 1);
  if (rule.contains("sleep_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(rule["sleep_ms"].get<int>()));
  }
  if (rule.contains("signal"))
    varoro::fault::raise_signal(rule["signal"].get<int>());
  if (rule.value("then_zarn", false))
    run_bundled_zarn(argv);
  return rule.value("exit", 0);
}

int run(int argc, char** argv) {
  const char* script_path = std::getenv("FAULT_ZARN_SCRIPT");
  if (script_path == nullptr)
    die("FAULT_ZARN_SCRIPT is not set");
  std::ifstream script_file(script_path);
  if (!script_file)
    die(std::string("cannot read ") + script_path);
  const json script = json::parse(script_file, nullptr, false);
  if (script.is_discarded())
    die(std::string("not JSON: ") + script_path);

  const std::vector<std::string> arguments(argv + 1, argv + argc);
  for (const json& rule : script.value("rules", json::array())) {
    if (rule.value("args", std::vector<std::string>{}) == arguments && conditions_hold(rule)) {
      return apply(rule, argv);
    }
  }
  run_bundled_zarn(argv);
}

}  // namespace

int main(int argc, char** argv) {
  varoro::fault::start_program(argc, argv);
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    die(error.what());
  }
}
