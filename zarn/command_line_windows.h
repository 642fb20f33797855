#ifndef ZARN_COMMAND_LINE_WINDOWS_H_
#define ZARN_COMMAND_LINE_WINDOWS_H_

#include <string>
#include <vector>

namespace zarn {

/// The arguments of a Windows `command_line` after the program name, split by
/// CommandLineToArgvW, in UTF-8; an unpaired surrogate becomes U+FFFD.
std::vector<std::string> command_line_arguments(const wchar_t* command_line);

}  // namespace zarn

#endif  // ZARN_COMMAND_LINE_WINDOWS_H_
