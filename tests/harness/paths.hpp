#pragma once
// Where the tests find the project's files and the built service.
namespace harness {
extern const char* const source_dir;
extern const char* const build_dir;
extern const char* const quillon_binary;
}  // namespace harness
