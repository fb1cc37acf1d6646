/*
 * Splits a query at '&' and '=' before decoding, so an escaped "%26" or "%3D" stays part of its
 * name or value.
 */
#include "common/url_query.h"

#include "common/percent_decoding.h"

namespace velmo {

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // Advances before the continue statements below, so a skipped pair cannot stall the loop.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;

        const std::size_t eq = pair.find('=');
        const std::string_view rawKey = pair.substr(0, eq);
        // A pair without '=', such as "a", yields the name "a" with an empty value.
        const std::string_view rawValue =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        auto key = percentDecode(rawKey, true);
        auto value = percentDecode(rawValue, true);
        if (!key || !value) continue;
        pairs.emplace_back(std::move(*key), std::move(*value));
    }
    return pairs;
}

}  // namespace velmo
