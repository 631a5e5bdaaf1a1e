/*
 * Works out how many CPUs the process may use. It counts the affinity mask with ever larger CPU
 * sets, or falls back to the online processor count, then caps that by a control-group CPU quota.
 * The quota is found by matching each /proc/self/cgroup line to a mount in /proc/self/mountinfo,
 * then reading the quota files of the group and of each ancestor. Files are read only through the
 * reader passed in, so cgroup_cpu_limit can work on given texts; default_worker_count supplies one
 * backed by std::ifstream.
 */
#include "web/cpu_count.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace web {
namespace {

// Empty fields are kept: "a,,b" on ',' gives "a", "", "b", and an empty text gives one empty
// piece; the views point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    while (true) {
        auto at = text.find(sep);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return out;
        text.remove_prefix(at + 1);
    }
}

std::vector<std::string_view> lines(std::string_view text) {
    auto out = split(text, '\n');
    // A trailing newline would leave an empty last piece, so it is dropped: "x\ny\n" gives "x" and
    // "y".
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// mountinfo escapes blanks and backslashes in paths as \ooo.
std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only a backslash with three octal digits after it is decoded; "\134" becomes 1*64+3*8+4
        // = 92, a backslash, and "\040" becomes 32, a blank. Anything else, including a backslash
        // too near the end, is copied as it is.
        if (s[i] == '\\' && s.size() - i >= 4 &&
            std::all_of(s.begin() + i + 1, s.begin() + i + 4, [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::optional<std::int64_t> number(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::uint32_t> ratio(std::int64_t quota, std::int64_t period) {
    if (quota <= 0 || period <= 0) return std::nullopt;
    // Rounds up: quota 150000 over period 100000 gives (150000+99999)/100000 = 2, clamped to
    // UINT32_MAX. A non-positive quota, such as version 1's -1 for no limit, gives nothing.
    std::int64_t n = (quota + period - 1) / period;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(n, UINT32_MAX));
}

std::optional<std::uint32_t> quota_v2(const std::string& dir, const FileReader& read) {
    auto text = read(dir + "/cpu.max");
    if (!text) return std::nullopt;
    // Only the first line counts; it must be exactly two fields, and "max" as the quota means no
    // limit.
    auto fields = split(std::string_view(*text).substr(0, text->find('\n')), ' ');
    if (fields.size() != 2 || fields[0] == "max") return std::nullopt;
    auto quota = number(fields[0]), period = number(fields[1]);
    if (!quota || !period) return std::nullopt;
    return ratio(*quota, *period);
}

std::optional<std::uint32_t> quota_v1(const std::string& dir, const FileReader& read) {
    auto quota_text = read(dir + "/cpu.cfs_quota_us");
    auto period_text = read(dir + "/cpu.cfs_period_us");
    if (!quota_text || !period_text) return std::nullopt;
    auto quota = number(*quota_text), period = number(*period_text);
    if (!quota || !period) return std::nullopt;
    return ratio(*quota, *period);
}

struct Mount {
    std::string root, point;
};

std::optional<Mount> find_mount(std::string_view mountinfo, bool v2) {
    for (std::string_view line : lines(mountinfo)) {
        auto fields = split(line, ' ');
        auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        // Field 3 is the mount's root and field 4 its mount point; after the "-" separator come
        // the file system type and, two further on, the super options where version 1 lists its
        // controllers.
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 2) continue;
        std::string_view type = dash[1];
        if (v2 ? type != "cgroup2" : type != "cgroup") continue;
        if (!v2) {
            // dash[3] must exist: the separator, type, source and options.
            if (fields.end() - dash < 4) continue;
            auto options = split(dash[3], ',');
            if (std::find(options.begin(), options.end(), std::string_view("cpu")) == options.end()) continue;
        }
        // The first matching mount is taken.
        return Mount{unescape(fields[3]), unescape(fields[4])};
    }
    return std::nullopt;
}

}  // namespace

std::uint32_t affinity_cpu_count() {
    // A mask larger than the set makes sched_getaffinity fail with EINVAL, so the size doubles
    // from 1024 up to 65536 CPUs; any other error or a failed allocation falls back to sysconf,
    // and a count below 1 there gives 1.
    for (int cpus = 1024; cpus <= 1 << 16; cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        int rc = sched_getaffinity(0, size, set);
        int count = CPU_COUNT_S(size, set);
        CPU_FREE(set);
        if (rc == 0 && count > 0) return static_cast<std::uint32_t>(count);
        if (rc != 0 && errno != EINVAL) break;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::uint32_t>(online) : 1;
}

std::optional<std::uint32_t> cgroup_cpu_limit(std::string_view self_cgroup,
                                              std::string_view self_mountinfo,
                                              const FileReader& read_file) {
    // Lines are tried in turn; the first that yields a quota decides.
    for (std::string_view line : lines(self_cgroup)) {
        // "hierarchy:controllers:path"; version 2 has hierarchy 0 and no controllers.
        auto first = line.find(':');
        // The second colon is searched after the first; a line with fewer than two colons is
        // skipped.
        auto second = line.find(':', first == std::string_view::npos ? first : first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) continue;
        std::string_view controllers = line.substr(first + 1, second - first - 1);
        std::string path(line.substr(second + 1));
        bool v2 = line.substr(0, first) == "0" && controllers.empty();
        if (!v2) {
            auto list = split(controllers, ',');
            if (std::find(list.begin(), list.end(), std::string_view("cpu")) == list.end()) continue;
        }
        auto mount = find_mount(self_mountinfo, v2);
        if (!mount) continue;
        // The group's path is given from the hierarchy's root; the mount may
        // show only part of the hierarchy.
        std::string relative;
        // Example: mount root "/docker/abc" and group path "/docker/abc/web" give "/web"; a path
        // outside the mount's root cannot be reached through it, so that line is skipped.
        if (mount->root == "/") {
            relative = path == "/" ? "" : path;
        } else if (path == mount->root || path.starts_with(mount->root + "/")) {
            relative = path.substr(mount->root.size());
        } else {
            continue;
        }
        std::optional<std::uint32_t> best;
        // The group and each ancestor up to the mount: the tightest quota holds.
        while (true) {
            // Example: point "/sys/fs/cgroup" and relative "/a/b" read ".../a/b", then ".../a",
            // then the mount point itself, keeping the smallest quota.
            std::string dir = mount->point + relative;
            auto q = v2 ? quota_v2(dir, read_file) : quota_v1(dir, read_file);
            if (q) best = best ? std::min(*best, *q) : *q;
            if (relative.empty()) break;
            relative.erase(relative.rfind('/'));
        }
        // No quota at any level means no limit along this line, and the next line is tried.
        if (best) return best;
    }
    return std::nullopt;
}

std::uint32_t default_worker_count() {
    // A file that cannot be opened or read gives nothing.
    FileReader read = [](const std::string& path) -> std::optional<std::string> {
        std::ifstream in(path);
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad()) return std::nullopt;
        return text.str();
    };
    std::uint32_t count = affinity_cpu_count();
    auto cgroup = read("/proc/self/cgroup");
    auto mountinfo = read("/proc/self/mountinfo");
    // Without either /proc file only the affinity count is used.
    if (cgroup && mountinfo) {
        if (auto limit = cgroup_cpu_limit(*cgroup, *mountinfo, read)) count = std::min(count, *limit);
    }
    return std::max<std::uint32_t>(count, 1);
}

}  // namespace web
