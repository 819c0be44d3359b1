#pragma once
// Exporting the filtered event log as CSV, a pretty JSON array or a PDF table.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "logs/host.hpp"
#include "models/app_event.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace logs {

// One quoted CSV field. A text beginning with "=", "+", "-" or "@" gets a leading single quote so
// a spreadsheet shows it instead of running it as a formula.
std::string csv_field(std::string_view text);
std::string to_csv(const std::vector<AppEvent>& events);
std::string to_json_array(const std::vector<AppEvent>& events);
// The table description handed to the PDF writer.
nlohmann::json pdf_payload(const std::vector<AppEvent>& events);
util::Result<void> write_pdf(const std::vector<AppEvent>& events, const std::string& path);

// Command export_log_events: every matching event (offset and limit ignored); answers the path.
util::Task<util::Result<std::string>> export_log_events(std::shared_ptr<Host> app, EventFilter filter,
                                                        std::string format, std::string path);

}  // namespace logs
