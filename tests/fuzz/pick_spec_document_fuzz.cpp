// The reading of the document pick-spec prints: stdout decoded leniently, trimmed, parsed as
// exactly one JSON document, then read field by field as the checks do. A parse failure is
// an answer; a crash, undefined behaviour or a reading that throws is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "pick_spec_checks.h"
#include "text.h"

namespace {

void require(bool holds) {
  if (!holds)
    std::abort();
}

// Reads `value` the way the checks read an option, whatever its shape.
void read_option(const nlohmann::json& value) {
  for (const std::string_view key : {"kind", "id", "label", "description", "last_active", ""}) {
    const nlohmann::json& member = varoro::field(value, key);
    require(varoro::has_key(value, key) == (value.is_object() && value.contains(key)));
    require(varoro::is_valid_utf8(varoro::render_json(member)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const varoro::DecodedText text =
      varoro::decode_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  std::variant<nlohmann::json, std::string> parsed = varoro::parse_document(text.view());
  if (const std::string* error = std::get_if<std::string>(&parsed)) {
    // The description goes into a failure message: it must say something, in UTF-8.
    require(!error->empty() && varoro::is_valid_utf8(*error));
    return 0;
  }
  const nlohmann::json& document = std::get<nlohmann::json>(parsed);

  read_option(document);
  const nlohmann::json& options = varoro::field(document, "options");
  const size_t count = options.is_array() ? options.size() : 0;
  for (size_t index = 0; index <= count; ++index) {
    const nlohmann::json& option = varoro::element(options, index);
    require(index < count || option.is_null());
    read_option(option);
  }

  // The rendering is one line of UTF-8 that reads back as the same document.
  const std::string rendered = varoro::render_json(document);
  require(varoro::is_valid_utf8(rendered) && rendered.find('\n') == std::string::npos);
  require(nlohmann::json::parse(rendered) == document);
  return 0;
}
