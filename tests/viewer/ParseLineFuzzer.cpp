// libFuzzer target for the log line parser and the filter's text match (a
// Clang build only: CXX=clang++ cmake -DVIGILO_FUZZ=ON ...). Every field
// ParseLine gives lies inside the line; the sanitizers catch the rest.
#include "LogLineFields.h"
#include "TextMatch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const log_line::LineFields fields = log_line::ParseLine(line);
    for (const std::string_view field : {fields.name, fields.commandLine}) {
        if (!field.empty() && (field.data() < line.data() || field.data() + field.size() > line.data() + line.size())) {
            std::abort();
        }
    }
    const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    log_view::TextMatcher(std::string(line.substr(0, split))).FoundIn(line.substr(split));
    return 0;
}
