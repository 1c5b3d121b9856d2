// What the URL Pattern matcher's step budget costs: the time to refuse a pattern that would backtrack for minutes,
// beside the time of the access check's own pattern on a typical page URL. Prints figures; never passes or fails.

#include <cstdio>
#include <string>

#include "url/url_pattern.hpp"

#include "bench_timing.hpp"

using velmora::bench::median_microseconds;

int main() {
    namespace url = velmora::url;
    const auto hostile = url::url_pattern::create(std::string_view("***:*******************+r/"));
    const auto access = url::url_pattern::create(std::string_view("https://app.velmora.example/*"));
    const auto page = url::parse("https://app.velmora.example/app/deep/page.html?x=1#s");
    if (!hostile || !access || !page)
        return 1;
    const std::string hostile_url = "https://app.velmora.example/app";
    bool sink = false;
    const double refuse = median_microseconds(
        21, [&] { sink ^= hostile->test(*page); });
    const double refuse_exec = median_microseconds(
        21, [&] { sink ^= hostile->test(hostile_url).has_value(); });
    const double admit = median_microseconds(100001, [&] { sink ^= access->test(*page); });
    std::printf("hostile pattern, test() on a parsed URL, out of steps: %.0f us (median of 21)\n", refuse);
    std::printf("hostile pattern, test() on the URL's text, out of steps: %.0f us (median of 21)\n", refuse_exec);
    std::printf("access pattern, test() on a parsed URL: %.3f us (median of 100001)\n", admit);
    return sink ? 0 : 0;
}
