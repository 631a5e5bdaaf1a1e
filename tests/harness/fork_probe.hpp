#pragma once
// Whether this process can fork a child that runs on. Under qemu-arm (the
// armhf unit-test run) a forked child of a dynamically linked program dies at
// once with SIGSEGV, so tests that need fork() skip themselves there:
//   if (!harness::fork_is_usable()) GTEST_SKIP() << harness::fork_unusable_reason;
namespace harness {
bool fork_is_usable();
inline constexpr const char* fork_unusable_reason = "fork() does not work in this emulator";
}  // namespace harness
