#pragma once
// How many CPUs the process may use: the default worker count.
//
//   default_worker_count()   // affinity mask, capped by a control group's CPU quota
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// The CPUs in the affinity mask; when it cannot be read, the online
// processors; at least 1.
std::uint32_t affinity_cpu_count();

// A CPU quota of the process's control group (version 1 "cpu.cfs_quota_us"
// over "cpu.cfs_period_us", version 2 "cpu.max"), raised to the next whole
// number; the smallest along the group and its ancestors. `self_cgroup` and
// `self_mountinfo` are the texts of /proc/self/cgroup and /proc/self/mountinfo;
// `read_file` reads a control-group file (none when it cannot).
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;
std::optional<std::uint32_t> cgroup_cpu_limit(std::string_view self_cgroup,
                                              std::string_view self_mountinfo,
                                              const FileReader& read_file);

// The affinity count, capped by this process's control-group quota.
std::uint32_t default_worker_count();

}  // namespace web
