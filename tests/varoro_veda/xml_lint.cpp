/*
 * Runs xmllint as a child process, either to check that a report parses or to evaluate one XPath
 * expression against it. Each helper builds its arguments and hands them to xmllint, which sets
 * the program from the build's XMLLINT path. The helpers return xmllint's stderr or stdout as
 * text. xml_lint_missing tests only whether that path is empty.
 */
#include "xml_lint.h"

#include "process.h"

namespace varoro {

namespace {

ProcessResult xmllint(std::vector<std::string> arguments) {
  ProcessOptions options;
  options.program = XMLLINT;
  options.arguments = std::move(arguments);
  return run_process(options);
}

}  // namespace

std::string_view xml_lint_missing() {
  if (std::string_view(XMLLINT).empty())
    return "xmllint is a Linux program and this build's are Windows paths; the Linux build proves "
           "the XML";
  return {};
}

std::string xml_problems(const std::filesystem::path& file) {
  // With --noout xmllint only parses, so just the exit status and stderr matter. A failure that
  // prints nothing still gets a message, which keeps "empty means well-formed" true for the
  // caller.
  const ProcessResult result = xmllint({"--noout", file.string()});
  if (result.exit_code == 0)
    return {};
  std::string problems(result.stderr_bytes.view());
  return problems.empty() ? "xmllint failed without saying why" : problems;
}

std::string xpath_text(const std::filesystem::path& file, std::string_view expression) {
  const ProcessResult result = xmllint({"--xpath", std::string(expression), file.string()});
  std::string text(result.stdout_bytes.view());
  // xmllint ends what it prints with a line break of its own.
  if (text.ends_with('\n'))
    text.pop_back();
  return text;
}

}  // namespace varoro
