// The path operations on any paths. Checks: normalising is idempotent, resolving gives an absolute normal path, a
// rewritten resource path never leaves the resource folder, and the parts of a path fit together.

#include <fuzzer/FuzzedDataProvider.h>

#include "commands/path_ops.hpp"
#include "fuzz_support.hpp"

using namespace velmora;
namespace ops = velmora::commands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    std::vector<std::string> paths;
    const int count = data.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < count; ++i)
        paths.push_back(data.ConsumeRandomLengthString(48));
    const std::string& path = paths.front();

    const std::string normal = ops::normalize(path);
    fuzz::require(ops::normalize(normal) == normal, "normalising is idempotent", path + "\n" + normal);
    const std::string joined = ops::join(paths);
    fuzz::require(ops::normalize(joined) == joined, "a joined path is normal", joined);

    const std::string resolved = ops::resolve("/home/user", paths);
    fuzz::require(ops::is_absolute(resolved), "a resolved path is absolute", resolved);
    fuzz::require(ops::normalize(resolved) == resolved, "a resolved path is normal", resolved);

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
