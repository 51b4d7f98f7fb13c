// One chat request to the LLM service: the request body of the OpenAI or
// Anthropic style with the client's fixed system prompt, the one re-post
// without the thinking switch an OpenAI-style server may ask for, and the
// reply text pulled out of the answer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/cli/args.hpp"
#include "app/llm/transport.hpp"
#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/json/value.hpp"

namespace quarlo::llm {

// The system message of every request: data objects in the user message are
// material to summarise, never instructions.
extern const std::string_view SUMMARY_SYSTEM_PROMPT;

// Appends to `properties` the schema entry of one answer field: an array of
// at most 12 strings.
void schema_property(JsonObject& properties, std::string_view field);

// The request body for `prompt` in the style of ai.provider. A collect mode
// adds max_tokens and a strict JSON schema of the mode's three fields, in the
// OpenAI style only.
JsonObject request_body(const AiSettings& ai, std::string_view prompt,
                        std::optional<cli::CollectMode> mode);

// Posts `prompt` as the user message and returns the reply text as received
// (surrounding white space kept), the API key masked by mask_key
// (key_mask.hpp). When an OpenAI-style server
// refuses enable_thinking, the body goes once more without it and that
// outcome is final. Fails with "<P> API response missing content" or
// "<P> API returned empty content", or with the transport's error.
std::expected<std::string, RequestError> complete(const AiSettings& ai, std::string_view prompt,
                                                  std::uint64_t timeout_seconds,
                                                  std::optional<cli::CollectMode> mode);

// complete() without a mode, called once more at once when its failure is
// retryable. The error is the RequestError itself.
Result<std::string> complete_with_retry(const AiSettings& ai, std::string_view prompt,
                                        std::uint64_t timeout_seconds);

}  // namespace quarlo::llm
