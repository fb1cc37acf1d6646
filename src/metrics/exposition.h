// The Prometheus text exposition format (version 0.0.4), the pieces a registry writes with: names
// checked, HELP text and label values escaped, values written the way Prometheus parses them.
// Pure text; no metric state lives here.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::metrics {

// The Content-Type of a scrape's answer.
inline constexpr std::string_view kExpositionContentType =
    "text/plain; version=0.0.4; charset=utf-8";

// Label name -> value, in the order they are written.
using Labels = std::vector<std::pair<std::string, std::string>>;

// Whether `name` may name a metric ([a-zA-Z_:][a-zA-Z0-9_:]*) or a label ([a-zA-Z_][a-zA-Z0-9_]*,
// not beginning with the reserved "__").
bool isMetricName(std::string_view name);
bool isLabelName(std::string_view name);

// HELP text: backslash and line feed escaped (\\ and \n).
std::string escapeHelp(std::string_view text);
// A label value: backslash, double quote and line feed escaped (\\, \" and \n).
std::string escapeLabelValue(std::string_view value);

// `{a="x",b="y"}`, values escaped; the empty text for no labels.
std::string labelText(const Labels& labels);

// A sample value: whole numbers without exponent or fraction ("42", "-3"), others in the shortest
// form that reads back the same ("0.25"), and "+Inf", "-Inf", "NaN".
std::string valueText(double value);

// The "# HELP name text" and "# TYPE name type" lines; `type` is counter, gauge or histogram.
void appendFamilyHead(std::string& out, std::string_view name, std::string_view help,
                      std::string_view type);

// One sample line: name, label text (as labelText makes it), a space, the value, a line feed.
void appendSample(std::string& out, std::string_view name, std::string_view labels, double value);

}  // namespace velmo::metrics
