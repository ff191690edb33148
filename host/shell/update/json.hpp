// JSON of the files the updater reads (the manifest, a delta's contents):
// a member name given twice is refused, and members are read by kind.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "../result.hpp"

namespace vusk::update {

// `what` names the document in the errors ("the manifest").
Returned<nlohmann::json> parseJson(std::string_view text, std::string_view what);

std::string refused(const nlohmann::json& value, std::string_view where, std::string_view type);

// A member of the object, when it is there and not null; `where` + the name
// name it in the error of a value of another kind.
std::optional<std::string> readText(const nlohmann::json& object, const char* name,
                                    std::string& into, std::string_view where);
std::optional<std::string> readWhole(const nlohmann::json& object, const char* name,
                                     std::int64_t& into, std::string_view where);
std::optional<std::string> readTruth(const nlohmann::json& object, const char* name, bool& into,
                                     std::string_view where);

}  // namespace vusk::update
