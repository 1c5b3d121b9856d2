#include "url/url_pattern_regexp.hpp"

#include <vector>

#include <unicode/uchar.h>
#include <unicode/uset.h>

// Character data from the ICU the host parser already links: the ID_Start and ID_Continue properties (group names)
// and the simple case folding, statuses C and S (the "i" flag).
namespace velmora::url::pattern_detail {

bool is_id_start(char32_t c) {
    return c < 0x80 ? ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
                    : u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START) != 0;
}

bool is_id_continue(char32_t c) {
    if (c < 0x80)
        return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9') || c == '_';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE) != 0;
}

char32_t simple_case_fold(char32_t c) {
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
    if (c > UCHAR_MAX_VALUE)
        return c;
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

std::span<const case_fold_pair> case_fold_pairs() {
    // A code point that folds to another has a case mapping of its own, so only those are tried.
    static const std::vector<case_fold_pair> pairs = [] {
        std::vector<case_fold_pair> found;
        UErrorCode status = U_ZERO_ERROR;
        const USet* changing = u_getBinaryPropertySet(UCHAR_CHANGES_WHEN_CASEMAPPED, &status);
        if (U_FAILURE(status))
            return found;
        for (int32_t i = 0, n = uset_getRangeCount(changing); i < n; ++i) {
            UChar32 first = 0;
            UChar32 last = 0;
            uset_getItem(changing, i, &first, &last, nullptr, 0, &status);
            for (UChar32 c = first; c <= last; ++c)
                if (const char32_t folded = simple_case_fold(static_cast<char32_t>(c)); folded != char32_t(c))
                    found.push_back({static_cast<char32_t>(c), folded});
        }
        return found;
    }();
    return pairs;
}

} // namespace velmora::url::pattern_detail
