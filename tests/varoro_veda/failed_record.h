// The record of the checks that failed in a run, kept from one run to the next.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"

namespace varoro {

/// The check names in the record at `file`; none when there is no record or it cannot be read.
std::vector<std::string> read_failed_record(const std::filesystem::path& file);

/// Replaces the record at `file` with `names`, one a line. The new record is written beside it
/// and renamed over it, so a reader sees the old or the new list whole, and two runs finishing
/// at once leave one of their lists, never a mix. Returns why it could not; empty on success.
std::string write_failed_record(const std::filesystem::path& file,
                                const std::vector<std::string_view>& names);

/// The entries of `selected` whose names are in `failed`; all of `selected` when none is.
std::vector<const CheckEntry*> only_failed(const std::vector<const CheckEntry*>& selected,
                                           const std::vector<std::string>& failed);

}  // namespace varoro
