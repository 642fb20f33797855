#ifndef ZARN_UTC_TIME_H_
#define ZARN_UTC_TIME_H_

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

/// Seconds since the epoch of an exact "YYYY-MM-DDTHH:MM:SSZ" stamp naming a real instant,
/// or nullopt.
std::optional<std::time_t> parse_utc(std::string_view text);

/// `when` as "YYYY-MM-DDTHH:MM:SSZ".
std::string format_utc(std::time_t when);

/// How long before `now` the instant `then` was, in its largest whole unit among days,
/// hours, minutes and seconds: "1 minute ago", "5 days ago". A future `then` reads
/// "0 seconds ago".
std::string relative_age(std::time_t then, std::time_t now);

}  // namespace zarn

#endif  // ZARN_UTC_TIME_H_
