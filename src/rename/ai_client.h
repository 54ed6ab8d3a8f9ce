#pragma once
// The pieces of the chat client: how curl is called and how its output is read. Pure where
// they can be, so the contract is tested without a network.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai.h"
#include "core/fs.h"
#include "core/result.h"
#include "proc/curl.h"

namespace kobarin {

// Where the default service's users add credit.
inline constexpr const char* kDefaultAiSite = "https://openrouter.ai";

// "OpenRouter" for the default service, else its base address.
std::string ai_service_name(const Ai& ai);
// What curl reads from its standard input with "-H @-": the key travels only here.
std::string ai_header_text(const Ai& ai);
// Refuses an endpoint curl would take as an option, a local file or anything but HTTP(S).
Status check_ai_endpoint(const Ai& ai);

// "ThreadId(N)": a number per thread, the same for the thread's whole life.
std::string this_thread_id_text();
// The request body file of the calling thread in the system temporary folder.
fs::path request_body_path();

std::vector<std::string> curl_arguments(const std::string& curl, uint32_t timeout_seconds,
                                        const std::optional<fs::path>& body_file, const std::string& url);

// The service's own words from an error reply.
std::string error_detail(std::string_view body);
// The message for a reply whose status isn't 2xx.
std::string status_error(const Ai& ai, const std::string& status, std::string_view body, std::string_view curl_stderr);

// At most `n` characters (code points) of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

// Ai::request with another curl program (tests use stand-ins that crash or record).
Result<std::string> ai_request_via(const Ai& ai, const std::string& curl, std::string_view path,
                                   const std::optional<std::string>& body, uint32_t timeout_seconds);

// The reply of a chat request read as names by id; the error texts name `model` and the service.
Result<std::vector<std::optional<std::string>>> names_from_reply(const Ai& ai, std::string_view model,
                                                                 std::string_view reply, std::size_t group_size);
// The compact chat request body, keys sorted.
std::string chat_request_body(const Ai& ai, std::string_view model, std::string_view system_text,
                              const std::string& books_text);

}  // namespace kobarin
