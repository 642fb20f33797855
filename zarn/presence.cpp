#include "presence.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "files.h"
#include "ids.h"
#include "paths.h"

namespace zarn {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The pid a record names, if it is a positive integer a process id can be.
std::optional<pid_t> record_pid(const json& info) {
  // The parser stores every non-negative integer as unsigned, so a signed one is negative.
  const auto pid = info.find("pid");
  if (pid == info.end() || !pid->is_number_unsigned()) {
    return std::nullopt;
  }
  const auto value = pid->get<std::uint64_t>();
  // Process ids fit 32 bits wherever zarn runs, though 64-bit Windows gives pid_t 64.
  if (value == 0 || value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<pid_t>(value);
}

}  // namespace

std::optional<Presence> live_presence(const fs::path& home, std::string_view id,
                                      const ProcessProbe& running) {
  const fs::path dir = presence_dir(home, id);
  std::error_code error;
  if (!fs::is_regular_file(dir / "ready", error)) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  try {
    text = read_file_if_exists(dir / "info.json");
  } catch (const IoError&) {
    // An unreadable record proves nothing about the agent, so it counts as not live.
    return std::nullopt;
  }
  if (!text) {
    return std::nullopt;
  }
  const json info = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!info.is_object()) {
    return std::nullopt;
  }
  const auto state = info.find("state");
  if (state == info.end() || *state != "live") {
    return std::nullopt;
  }
  const auto pid = record_pid(info);
  if (!pid || !running(*pid)) {
    return std::nullopt;
  }
  const auto started = info.find("started");
  return Presence{*pid, started != info.end() && started->is_string() ? started->get<std::string>()
                                                                      : std::string()};
}

std::vector<std::string> presence_ids(const fs::path& home) {
  std::vector<std::string> ids;
  for (const auto& entry : directory_entries(zarnery_dir(home))) {
    std::error_code error;
    std::string name = entry.path().filename().string();
    if (entry.is_directory(error) && !id_error(name)) {
      ids.push_back(std::move(name));
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string describe_live(const Presence& presence) {
  std::string text = "live (pid " + std::to_string(presence.pid);
  if (!presence.started.empty()) {
    text += ", since " + presence.started;
  }
  return text + ")";
}

}  // namespace zarn
