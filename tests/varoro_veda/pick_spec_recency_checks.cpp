// pick-spec with every known agent live, and with several offline agents to order by when
// each was last active.
#include <unistd.h>

#include <chrono>

#include "agent_fixtures.h"
#include "check.h"
#include "pick_spec_checks.h"

namespace varoro {
namespace {

VARORO_CHECK(pick_spec_all_online_agents_emits_all_live) {
  const Sandbox sandbox = make_sandbox();
  // One registered agent, made live by the presence record below.
  lay_out_registry(sandbox.home(), kOneAgentRegistry);
  // The suite's own process stands in for the agent: it is running for as long as zarn is.
  lay_out_presence(sandbox.home(), "doyle", ::getpid());
  const CommandOutput output = run_pick_spec(sandbox.home(), {"pick-spec"}, "pick-spec failed");
  expect_exit_zero(output, "pick-spec should exit 0; stderr={stderr}");
  const nlohmann::json document = read_document(output, "valid JSON on all-live: {error}");
  // Expected: kind "all-live", a single option labelled "Fork doyle", and a description beginning
  // "live (".
  expect_text(field(document, "kind"), "all-live", "every known agent online → all-live");
  const nlohmann::json& options = expect_options(document);
  expect_count(options, 1);
  expect_text(field(element(options, 0), "label"), "Fork doyle", "D-08 prefix convention");
  const std::string& description = expect_description(options, 0);
  if (!description.starts_with("live ("))
    stop("description: " + description);
  // has_key fails the check even when body_addendum is present with a null value.
  if (has_key(document, "body_addendum"))
    stop("D-06: no body_addendum");
}

VARORO_CHECK(pick_spec_three_offline_agents_emits_pick_sorted_by_recency) {
  const Sandbox sandbox = make_sandbox();
  // The registry is built from the current time. No presence record is laid out here, unlike the
  // all-live check.
  lay_out_registry(sandbox.home(), three_agent_registry(std::chrono::system_clock::now()));
  const CommandOutput output = run_pick_spec(sandbox.home(), {"pick-spec"}, "pick-spec failed");
  expect_exit_zero(output);
  const nlohmann::json document = read_document(output, "valid JSON on pick: {error}");
  expect_text(field(document, "kind"), "pick");
  const nlohmann::json& options = expect_options(document);
  // The three options must come in exactly the order doyle, todlando, deployah. Only the first
  // description is checked, for its " ago" ending.
  expect_count(options, 3);
  expect_text(field(element(options, 0), "label"), "doyle");
  expect_text(field(element(options, 1), "label"), "todlando");
  expect_text(field(element(options, 2), "label"), "deployah");
  const std::string& description = expect_description(options, 0);
  if (!description.ends_with(" ago"))
    stop("description should end with ' ago': " + description);
}

}  // namespace
}  // namespace varoro
