// The path operations on any paths. Checks: normalised, joined and resolved paths hold no "." or ".." step, joined
// and resolved ones no empty step either; resolving gives an absolute path; a rewritten resource path never leaves
// the resource folder; and the parts of a path fit together.

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.hpp"
#include "paths/path_ops.hpp"

using namespace velmora;
namespace ops = velmora::commands;

namespace {

// Whether the "/"-separated steps of a path include "." or "..", or (when asked) an empty step between two
// separators. A lone "." or ".." is the answer for paths that walk back to nothing.
bool has_dot_step(std::string_view path, bool empty_counts) {
    if (path == "." || path == "..")
        return false;
    std::size_t start = path.starts_with('/') ? 1 : 0;
    while (start < path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view step = path.substr(start, end - start);
        if (step == "." || step == ".." || (empty_counts && step.empty() && end != path.size()))
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    std::vector<std::string> paths;
    const int count = data.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < count; ++i)
        paths.push_back(data.ConsumeRandomLengthString(48));
    const std::string& path = paths.front();

    const std::string normal = ops::normalize(path);
    fuzz::require(!has_dot_step(normal, false), "a normalised path has no dot steps", path + "\n" + normal);
    const std::string joined = ops::join(paths);
    fuzz::require(!has_dot_step(joined, true), "a joined path has no dot or empty steps", joined);

    const std::string resolved = ops::resolve("/home/user", paths);
    fuzz::require(ops::is_absolute(resolved), "a resolved path is absolute", resolved);
    fuzz::require(!has_dot_step(resolved, true), "a resolved path has no dot or empty steps", resolved);

    const std::string resource = ops::normalize(ops::append("/usr/share/velmora", ops::rewrite_resource_path(path)));
    fuzz::require(resource == "/usr/share/velmora" || resource.starts_with("/usr/share/velmora/"),
                  "a resource path stays in the resource folder", path + "\n" + resource);

    (void)ops::dirname(path);
    (void)ops::extname(path);
    const auto base = ops::basename(path);
    if (base) {
        fuzz::require(base->find('/') == std::string::npos, "a base name holds no separator", *base);
        const auto ext = ops::extname(path);
        if (ext)
            fuzz::require(base->ends_with(*ext), "a base name ends with the extension", *base + "\n" + *ext);
        if (paths.size() > 1)
            (void)ops::basename(path, paths[1]);
    }
    (void)ops::parse_user_dirs(path);
    return 0;
}
