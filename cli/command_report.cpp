/*
 * Holds a command's own report fields as JSON behind a pointer that stays null until a field is
 * set or asked for by name; copies are deep, and moves hand over the pointer.
 */
#include "cli/command_report.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace quorvel::cli {

ReportFields::ReportFields() = default;
// Defined here because unique_ptr needs the complete json type to delete it.
ReportFields::~ReportFields() = default;

ReportFields::ReportFields(const ReportFields& other)
    : json_(other.json_ ? std::make_unique<nlohmann::json>(*other.json_) : nullptr) {}

ReportFields::ReportFields(ReportFields&& other) noexcept = default;

ReportFields& ReportFields::operator=(const ReportFields& other) {
  if (this != &other) json_ = other.json_ ? std::make_unique<nlohmann::json>(*other.json_) : nullptr;
  return *this;
}

ReportFields& ReportFields::operator=(ReportFields&& other) noexcept = default;

ReportFields& ReportFields::operator=(nlohmann::json fields) {
  json_ = std::make_unique<nlohmann::json>(std::move(fields));
  return *this;
}

nlohmann::json& ReportFields::operator[](const std::string& name) {
  if (!json_) json_ = std::make_unique<nlohmann::json>(nlohmann::json::object());
  return (*json_)[name];
}

const nlohmann::json& ReportFields::json() const {
  // Static, so the returned reference stays valid when no field exists.
  static const nlohmann::json kNone;
  return json_ ? *json_ : kNone;
}

}  // namespace quorvel::cli
